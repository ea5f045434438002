/*
 * Turns the text a failed step printed into a failure code with a one-line message, tells a
 * report's format from its name, and holds small text helpers for the report. ReadFailure,
 * NamingFailure and WriteFailure each choose a rule table and a fallback code and hand them to
 * ByRules, which takes the first rule whose words occur in the text. StepFailure needs no table,
 * since its caller names the code. PrintedWords makes the message in each case. Nothing here keeps
 * state between calls.
 */
#include "report/ReportData.h"

#include <cstdio>
#include <iterator>

#include "base/Platform.h"
#include "report/ReportText.h"

namespace report {

namespace {

// Lowers the letters of Name but not those of Ending, so Ending has to be passed in lower case.
// The size check keeps the subtraction in the index from wrapping for a short name.
bool EndsWithNoCase(const std::string& Name, const char* Ending) {
  const std::string e(Ending);
  if (Name.size() < e.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (LowerAscii(Name[Name.size() - e.size() + i]) != e[i]) return false;
  return true;
}

struct ReasonRule {
  const char* Words;  // found in what the step printed
  const char* Code;
};

// What a reader prints, first match wins: a reader's message names the fault.
constexpr ReasonRule ReadRules[] = {
    {"Out of memory", "out_of_memory"},       {"] not found", "not_found"},
    {"is not a regular file", "not_a_file"}, {"] is too large", "file_too_large"},
    {"is truncated", "truncated"},            {"over the limit of", "too_many_pixels"},
    {"not supported", "unsupported"},         {"not a supported", "unsupported"},
    {"not a readable PNG", "damaged"},        {"is outside the colour map", "damaged"},
    {"has no positive size", "damaged"},      {"Bad header", "damaged"},
};

constexpr ReasonRule NamingRules[] = {
    {"Cannot overwrite existing file", "exists"},
    {"is an input of this run", "run_input"},
    {"is another output of this run", "run_output"},
    {"true-colour image; not replaced", "true_colour_kept"},
};

// When several rules match, the one earlier in the table gives the code, so the place of a new
// rule matters. Otherwise is the code when none matches.
FailureReason ByRules(const std::string& Printed, const ReasonRule* First, const ReasonRule* Last,
                      const char* Otherwise) {
  for (const ReasonRule* r = First; r != Last; ++r)
    if (Printed.find(r->Words) != std::string::npos) return FailureReason{r->Code, PrintedWords(Printed)};
  return FailureReason{Otherwise, PrintedWords(Printed)};
}

}  // namespace

std::string PrintedWords(const std::string& Printed) {
  std::string words;
  size_t at = 0;
  // The test is <= so that text without a final newline still ends cleanly: at becomes size + 1
  // after the last line. The text " a \r\n\n b" gives "a b".
  while (at <= Printed.size()) {
    size_t end = Printed.find('\n', at);
    if (end == std::string::npos) end = Printed.size();
    size_t a = at, b = end;
    while (a < b && (Printed[a] == ' ' || Printed[a] == '\r' || Printed[a] == '\t')) ++a;
    while (b > a && (Printed[b - 1] == ' ' || Printed[b - 1] == '\r' || Printed[b - 1] == '\t')) --b;
    if (b > a) {
      if (!words.empty()) words += ' ';
      words.append(Printed, a, b - a);
    }
    at = end + 1;
  }
  return words;
}

FailureReason ReadFailure(const std::string& Printed) {
  return ByRules(Printed, std::begin(ReadRules), std::end(ReadRules), "unreadable");
}

FailureReason NamingFailure(const std::string& Printed) {
  return ByRules(Printed, std::begin(NamingRules), std::end(NamingRules), "cannot_create");
}

FailureReason WriteFailure(const std::string& Printed) {
  // A file that took the name while the image was written is kept, as at naming.
  if (Printed.find("Out of memory") != std::string::npos) return FailureReason{"out_of_memory", PrintedWords(Printed)};
  return ByRules(Printed, std::begin(NamingRules), std::end(NamingRules), "write_failed");
}

FailureReason StepFailure(const char* Code, const std::string& Printed) {
  return FailureReason{Code, PrintedWords(Printed)};
}

ReportFormat FormatFromName(const std::string& Name) {
  if (EndsWithNoCase(Name, ".html")) return ReportFormat::Html;
  if (EndsWithNoCase(Name, ".json")) return ReportFormat::Json;
  return ReportFormat::None;
}

const char* EntryZeroName(EntryZero Reason) {
  switch (Reason) {
    case EntryZero::Mask: return "mask";
    case EntryZero::Black: return "black";
    case EntryZero::Transparent: return "transparent";
    default: return "none";
  }
}

// Returns 0 when no well-formed sequence starts at Pos, so a caller walking the text must then
// step on by itself. The bytes E2 82 AC give 3, while E2 82 at the end of the text gives 0.
size_t Utf8SequenceLength(const std::string& Text, size_t Pos) {
  // Reading past the end yields 0, which lies below the bounds of a following byte, so a sequence
  // cut short is refused without a length check of its own.
  const auto byte = [&](size_t i) { return i < Text.size() ? static_cast<unsigned char>(Text[i]) : 0u; };
  const unsigned c = byte(Pos);
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte: no overlong forms, no surrogates
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    const unsigned b = byte(Pos + k);
    const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
  }
  return n;
}

std::string FixedNumber(double Value, int Decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", Decimals, Value);
  return buf;
}

}  // namespace report
