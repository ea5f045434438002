/*
 * Turns the figures of a run into JSON text by joining strings. The program, the arguments and the
 * summary go out as one piece; the images and the palettes follow item by item, so that a long
 * list is not held at once. ReportJsonPieces sets the order and hands each piece to a callback,
 * which ends the writing by returning false; ReportJson gathers the same pieces into one string.
 * Figures that mark a missing value, such as a negative PSNR, become null, and names and messages
 * pass through JsonString.
 */
#include "report/ReportJson.h"

#include <charconv>
#include <cstdio>

#include "base/Version.h"
#include "report/ReportText.h"
#include "report/Summary.h"

namespace report {

namespace {

constexpr int PsnrDecimals = 3;
constexpr int SecondsDecimals = 4;

std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v);
  return buf;
}

std::string Number(long long v) { return std::to_string(v); }

// A negative figure stands for no PSNR; 0.0 is a real one and is written as a number.
std::string PsnrValue(double v) { return v < 0.0 ? "null" : FixedNumber(v, PsnrDecimals); }

std::string Passes(const std::vector<SamplingPass>& List) {
  std::string s = "[";
  for (size_t i = 0; i < List.size(); ++i) {
    const SamplingPass& p = List[i];
    if (i) s += ", ";
    // Image positions count from 0, so only a negative FirstLeftOut becomes null, while a Room of
    // 0 does too.
    s += "{\"depths\": [" + Number(p.Depths[0]) + ", " + Number(p.Depths[1]) + ", " +
         Number(p.Depths[2]) + ", " + Number(p.Depths[3]) + "], \"bins\": " + Number(p.Bins) +
         ", \"room\": " + (p.Room > 0 ? Number(p.Room) : std::string("null")) +
         ", \"images_left_out\": " + Number(p.ImagesLeftOut) +
         ", \"first_left_out\": " + (p.FirstLeftOut < 0 ? std::string("null") : Number(p.FirstLeftOut)) + "}";
  }
  return s + "]";
}

// The object ends without a comma or line break: PutList adds them, since only it knows whether
// another item follows.
std::string Image(const ImageFigures& F) {
  std::string s = "    {";
  s += "\"input\": " + JsonString(F.Input);
  s += ", \"width\": " + Number(F.Width) + ", \"height\": " + Number(F.Height);
  s += ", \"source_colors\": " + Number(F.SourceColors);
  s += ", \"output\": " + (F.Output.empty() ? std::string("null") : JsonString(F.Output));
  s += ", \"output_width\": " + Number(F.OutputWidth) + ", \"output_height\": " + Number(F.OutputHeight);
  s += ", \"entries_used\": " + (F.EntriesUsed == NoEntries ? std::string("null") : Number(F.EntriesUsed));
  s += ", \"passes\": " + Passes(F.Passes);
  s += ", \"presample_passes\": " + Passes(F.PreSamplePasses);
  s += ", \"entry0\": " + JsonString(EntryZeroName(F.EntryZeroReason));
  s += ", \"psnr_rgba\": " + PsnrValue(F.PsnrRgba);
  s += ", \"psnr_over_black\": " + PsnrValue(F.PsnrOverBlack);
  s += ", \"seconds\": " + FixedNumber(F.Seconds, SecondsDecimals);
  // An image that was not processed is "failed" here too; its reason tells it apart, as the counts
  // in the summary do.
  s += ", \"status\": " + JsonString(F.Written ? "written" : "failed");
  s += ", \"reason\": " + (F.Written ? std::string("null") : JsonString(F.Reason));
  s += ", \"message\": " + (F.Written ? std::string("null") : JsonString(F.Message));
  s += ", \"palette\": " + (F.PaletteIndex < 0 ? std::string("null") : Number(F.PaletteIndex));
  s += ", \"read\": " + std::string(F.Read ? "true" : "false");
  // Three outcomes: without a PSNR the answer is null, whatever Exact holds.
  s += ", \"exact\": " + std::string(F.PsnrRgba < 0.0 ? "null" : F.Exact ? "true" : "false");
  s += ", \"output_bytes\": " + (F.OutputBytes < 0 ? std::string("null") : Number(F.OutputBytes));
  return s + "}";
}

std::string Palette(const PaletteFigures& P) {
  std::string s = "    {\"entries\": [";
  for (size_t i = 0; i < P.Entries.size(); ++i) {
    const PalEntry& e = P.Entries[i];
    // Written straight into the text: a run of own palettes has thousands of entries.
    char buf[32];
    // The longest entry, ", [255, 255, 255, 255]", takes 22 bytes, so buf has room for each one
    // and to_chars cannot run out of it.
    char* at = buf;
    if (i) *at++ = ',', *at++ = ' ';
    *at++ = '[';
    // Empty before the first channel and ", " after it, so no comma follows the bracket.
    const char* separator = "";
    for (const unsigned char c : {e.r, e.g, e.b, e.a}) {
      for (; *separator; ++separator) *at++ = *separator;
      at = std::to_chars(at, buf + sizeof buf, c).ptr;
      separator = ", ";
    }
    *at++ = ']';
    // Nothing here writes an ending zero, so the text is taken up to at.
    s.append(buf, at);
  }
  s += "], \"members\": [";
  for (size_t i = 0; i < P.Members.size(); ++i) s += (i ? ", " : "") + Number(P.Members[i]);
  s += "], \"colors\": " + Number(P.Colors);
  s += ", \"entry0_reserved\": " + std::string(P.EntryZeroReserved ? "true" : "false");
  s += ", \"passes\": " + Passes(P.Passes);
  return s + "}";
}

std::string Spread(const PsnrSpread& S) {
  // Without this, a set that has no PSNR would show zeros that look like measured figures.
  if (S.Count == 0) return "null";
  return "{\"count\": " + Number(S.Count) + ", \"worst\": " + PsnrValue(S.Worst) + ", \"p10\": " + PsnrValue(S.Low) +
         ", \"median\": " + PsnrValue(S.Median) + ", \"p90\": " + PsnrValue(S.High) + ", \"best\": " + PsnrValue(S.Best) + "}";
}

std::string IndexOrNull(int I) { return I < 0 ? std::string("null") : Number(I); }

std::string SummaryObject(const RunFigures& Run) {
  const RunSummary sum = Summarize(Run);
  std::string s = "{\"images\": " + Number(sum.Images) + ", \"written\": " + Number(sum.Written) +
                  ", \"failed\": " + Number(sum.Failed) + ", \"not_processed\": " + Number(sum.NotProcessed);
  s += ", \"seconds\": " + FixedNumber(Run.Seconds, SecondsDecimals);
  s += ", \"output_bytes\": " + Number(sum.OutputBytes);
  s += ",\n    \"psnr_rgba\": " + Spread(sum.Psnr);
  s += ",\n    \"palettes\": [";
  // A palette's number is its place in this list, which Summarize fills in the order of
  // Run.Palettes.
  for (size_t p = 0; p < sum.Palettes.size(); ++p) {
    const PaletteSummary& ps = sum.Palettes[p];
    s += std::string(p ? ",\n      " : "\n      ") + "{\"palette\": " + Number(long(p)) + ", \"members\": " + Number(ps.Members) +
         ", \"written\": " + Number(ps.Written) + ", \"psnr_rgba\": " + Spread(ps.Psnr) +
         ", \"worst_image\": " + IndexOrNull(ps.WorstImage) + "}";
  }
  // An empty list stays "[]" on one line; otherwise the bracket goes on a line below the last
  // item.
  s += sum.Palettes.empty() ? "]" : "\n    ]";
  s += ",\n    \"warnings\": [";
  for (size_t w = 0; w < sum.Warnings.size(); ++w) {
    const RunWarning& rw = sum.Warnings[w];
    s += std::string(w ? ",\n      " : "\n      ") + "{\"code\": " + JsonString(rw.Code) + ", \"palette\": " + IndexOrNull(rw.Palette) +
         ", \"image\": " + IndexOrNull(rw.Image) + ", \"text\": " + JsonString(rw.Text) + "}";
  }
  s += sum.Warnings.empty() ? "]" : "\n    ]";
  return s + "}";
}

// A list of items, one piece each; After follows the list in its last piece.
template <class T, class F>
bool PutList(const std::vector<T>& Items, F Write, const char* After, const std::function<bool(const std::string&)>& Put) {
  if (Items.empty()) return Put(std::string("[]") + After);
  if (!Put("[\n")) return false;
  // The last item carries the closing bracket and After in its own piece. Two images thus take
  // three calls of Put: the opening bracket, the first image with a comma, the second with the
  // bracket. The first refusal ends the loop.
  for (size_t i = 0; i < Items.size(); ++i)
    if (!Put(Write(Items[i]) + (i + 1 < Items.size() ? ",\n" : "\n") + (i + 1 < Items.size() ? "" : std::string("  ]") + After)))
      return false;
  return true;
}

}  // namespace

std::string JsonString(const std::string& Text) {
  std::string s = "\"";
  for (size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    const size_t n = Utf8SequenceLength(Text, i);
    // Tested before the copy below, as both characters are well-formed UTF-8 by themselves and
    // would otherwise go out unescaped and break the literal.
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      s += Hex4(c);
    } else {
      // A whole sequence is copied and skipped at once; going on to ++i would lose the byte after
      // it.
      s.append(Text, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return s + "\"";
}

const char* ProgramVersion() { return TintformVersion; }

bool ReportJsonPieces(const RunFigures& Run, const std::function<bool(const std::string&)>& Put) {
  std::string s = "{\n";
  s += "  \"program\": " + JsonString(ProgramName) + ",\n";
  s += "  \"version\": " + JsonString(ProgramVersion()) + ",\n";
  s += "  \"arguments\": [";
  for (size_t i = 0; i < Run.Arguments.size(); ++i) s += (i ? ", " : "") + JsonString(Run.Arguments[i]);
  s += "],\n";
  s += "  \"run\": " + JsonString(Run.Run) + ",\n";
  s += "  \"summary\": " + SummaryObject(Run) + ",\n";
  s += "  \"images\": ";
  // The && chain keeps the order and makes no further piece once Put has refused one. The text
  // after each list differs because "palettes" is the last field and must have no comma behind it.
  return Put(s) && PutList(Run.Images, Image, ",\n", Put) && Put("  \"palettes\": ") &&
         PutList(Run.Palettes, Palette, "\n", Put) && Put("}\n");
}

std::string ReportJson(const RunFigures& Run) {
  std::string s;
  // This callback accepts each piece, so the result has nothing to tell.
  ReportJsonPieces(Run, [&s](const std::string& Piece) {
    s += Piece;
    return true;
  });
  return s;
}

}  // namespace report
