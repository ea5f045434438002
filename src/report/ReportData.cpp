#include "report/ReportData.h"

#include <cstdio>

#include "base/Platform.h"
#include "report/ReportText.h"

namespace report {

namespace {

bool EndsWithNoCase(const std::string& Name, const char* Ending) {
  const std::string e(Ending);
  if (Name.size() < e.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (LowerAscii(Name[Name.size() - e.size() + i]) != e[i]) return false;
  return true;
}

}  // namespace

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

size_t Utf8SequenceLength(const std::string& Text, size_t Pos) {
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
