#include "report/ReportHtml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "report/Thumbnails.h"

namespace report {

namespace {

constexpr int SwatchesPerRow = 16;
constexpr int PsnrDecimals = 2;

// A checkerboard behind everything that may be translucent; swatches are 16 px.
// Sizes and line heights are whole pixels, so that thumbnails and swatches
// fall on whole pixels of the screen.
constexpr const char* PageStyle =
    "body{font:13px/18px sans-serif;margin:16px;background:#fff;color:#111}\n"
    "h1{font-size:20px;line-height:28px;margin:0 0 12px}h2{font-size:16px;line-height:24px;margin:24px 0 8px}\n"
    "h3{font-size:14px;line-height:20px;margin:4px 0}p,ol,ul{margin:0 0 8px}\n"
    ".checker{background-color:#fff;background-image:"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%),"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%);"
    "background-size:16px 16px;background-position:0 0,8px 8px}\n"
    "img.thumb{display:block;image-rendering:pixelated}\n"
    ".row{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}\n"
    "figure{margin:0}figcaption{font-size:11px;line-height:16px;color:#555}\n"
    ".image{border-top:1px solid #ddd;padding:8px 0}\n"
    ".failed{color:#a00}\n"
    ".swatches{display:grid;grid-template-columns:repeat(16,16px);grid-auto-rows:16px;width:256px}\n"
    ".swatches span{display:block;width:16px;height:16px}\n"
    ".swatches span.reserved{box-shadow:inset 0 0 0 2px #e0e,inset 0 0 0 3px #fff}\n"
    "table{border-collapse:collapse}td,th{padding:1px 8px 1px 0;text-align:left;vertical-align:top}\n"
    "th{font-weight:normal;color:#555}\n";

std::string Num(long long v) { return std::to_string(v); }

std::string PsnrText(double v) { return v < 0.0 ? "–" : FixedNumber(v, PsnrDecimals) + " dB"; }

std::string PassText(const SamplingPass& p) {
  return Num(p.Depths[0]) + ", " + Num(p.Depths[1]) + ", " + Num(p.Depths[2]) + ", " + Num(p.Depths[3]) +
         " → " + Num(p.Bins) + " bins";
}

std::string PassesText(const std::vector<SamplingPass>& List) {
  if (List.empty()) return "none";
  std::string s;
  for (size_t i = 0; i < List.size(); ++i) s += (i ? "<br>" : "") + PassText(List[i]);
  return s;
}

std::string Row(const char* Label, const std::string& Html) {
  return std::string("<tr><th>") + Label + "</th><td>" + Html + "</td></tr>\n";
}

// Where the page finds each thumbnail: a data URI, or a file in the folder.
class ImageSources {
 public:
  ImageSources(const RunFigures& Run, const std::string& PageName, size_t InlineLimit) {
    if (PageImagesBound(Run) > InlineLimit) {
      Folder = PageFolderName(PageName);
      FolderLink = UrlPath(BareFileName(Folder));
    }
  }

  const std::string& FolderName() const { return Folder; }

  // Appends the thumbnail's source; a file to write in the folder goes to Files.
  void AppendSource(std::string& S, const Thumbnail& T, const std::string& FileName,
                    std::vector<PageFile>& Files) const {
    if (Folder.empty()) {
      S += "data:image/png;base64,";
      AppendBase64(S, T.Png);
      return;
    }
    Files.push_back(PageFile{FileName, &T.Png});
    S += FolderLink + "/" + FileName;
  }

 private:
  // Bytes outside the unreserved set of a URL path written as %XX.
  static std::string UrlPath(const std::string& Name) {
    std::string s;
    for (unsigned char c : Name) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        s += char(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        s += buf;
      }
    }
    return s;
  }

  std::string Folder;
  std::string FolderLink;
};

// One image's part of the page and the files it refers to in the folder.
struct PagePart {
  std::string Text;
  std::vector<PageFile> Files;
};

void AppendThumbFigure(std::string& S, const ImageSources& Sources, const Thumbnail& Figure,
                       const std::string& FileName, const char* Caption, int Scale, std::vector<PageFile>& Files) {
  // A thumbnail still sampled is encoded here, on the thread making its part.
  Thumbnail encoded;
  const bool sampled = IsSampled(Figure);
  if (sampled) {
    encoded.Png = EncodedPng(Figure);
    encoded.Width = Figure.Width;
    encoded.Height = Figure.Height;
  }
  const Thumbnail& T = sampled ? encoded : Figure;
  // A page whose images go to its folder names the figures' own encoded files.
  if (T.Png.empty() || (sampled && !Sources.FolderName().empty())) return;
  const std::string w = Num(T.Width * Scale), h = Num(T.Height * Scale);
  S.reserve(S.size() + T.Png.size() / 3 * 4 + 512);
  S += "<figure><div class=\"checker\" style=\"width:" + w + "px;height:" + h + "px\"><img class=\"thumb\" src=\"";
  Sources.AppendSource(S, T, FileName, Files);
  S += "\" width=\"" + w + "\" height=\"" + h + "\" alt=\"" + Caption + "\"></div><figcaption>" + Caption +
       "</figcaption></figure>\n";
}

void AppendNumber(std::string& S, long long V) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, V).ptr;
  S.append(buf, end);
}

// An entry's alpha as the page's CSS gives it, 0 to 1 with four decimals.
const std::string& AlphaText(unsigned char A) {
  static const std::array<std::string, 256> Texts = [] {
    std::array<std::string, 256> t;
    for (int a = 0; a < 256; ++a) t[size_t(a)] = FixedNumber(a / 255.0, 4);
    return t;
  }();
  return Texts[A];
}

std::string Swatches(const PaletteFigures& P) {
  std::string s = "<div class=\"swatches checker\">";
  s.reserve(P.Entries.size() * 112);
  for (size_t i = 0; i < P.Entries.size(); ++i) {
    const PalEntry& e = P.Entries[i];
    const bool reserved = i == 0 && P.EntryZeroReserved;
    s += reserved ? "<span class=\"reserved\" title=\"" : "<span title=\"";
    AppendNumber(s, long(i));
    const char* separator = ": ";
    for (const unsigned char c : {e.r, e.g, e.b, e.a}) {
      s += separator;
      AppendNumber(s, c);
      separator = ", ";
    }
    s += reserved ? " (reserved)\" style=\"background:rgba(" : "\" style=\"background:rgba(";
    for (const unsigned char c : {e.r, e.g, e.b}) {
      AppendNumber(s, c);
      s += ',';
    }
    s += AlphaText(e.a);
    s += ")\"></span>";
    if ((i + 1) % SwatchesPerRow == 0) s += "\n";
  }
  return s + "</div>\n";
}

std::string PaletteBlock(const PaletteFigures& P) {
  std::string s = "<figure class=\"palette\">" + Swatches(P) + "<figcaption>" + Num(P.Colors) + " colours";
  s += P.EntryZeroReserved ? "; entry 0 reserved (outlined)" : "; entry 0 not reserved";
  return s + "</figcaption></figure>\n";
}

std::string FiguresTable(const ImageFigures& F) {
  std::string t = "<table class=\"figures\">\n";
  t += Row("input size", Num(F.Width) + " × " + Num(F.Height));
  t += Row("source colours", Num(F.SourceColors));
  if (F.Written) t += Row("output size", Num(F.OutputWidth) + " × " + Num(F.OutputHeight));
  if (F.Written) t += Row("entries in use", F.EntriesUsed == NoEntries ? "–" : Num(F.EntriesUsed));
  t += Row("sampling passes", PassesText(F.Passes));
  t += Row("bins", F.Passes.empty() ? "–" : Num(F.Passes.back().Bins));
  t += Row("entry 0", EntryZeroName(F.EntryZeroReason));
  t += Row("PSNR RGBA", PsnrText(F.PsnrRgba));
  t += Row("PSNR over black", PsnrText(F.PsnrOverBlack));
  t += Row("seconds", FixedNumber(F.Seconds, 3));
  if (F.Written) t += Row("status", "written");
  else t += Row("status", "<span class=\"failed\">failed: " + HtmlText(F.Message) + "</span>");
  return t + "</table>\n";
}

PagePart ImageSection(const RunFigures& Run, int Index, const ImageSources& Sources, bool WithPalette) {
  const ImageFigures& f = Run.Images[size_t(Index)];
  const bool output = !f.OutputThumb.Png.empty() || IsSampled(f.OutputThumb);
  const int scale = DisplayScale(output ? f.OutputThumb.Width : f.InputThumb.Width,
                                 output ? f.OutputThumb.Height : f.InputThumb.Height);
  PagePart part;
  std::string& s = part.Text;
  s = "<section class=\"image\" id=\"image" + Num(Index) + "\">\n<h3>" + HtmlText(f.Input);
  if (!f.Output.empty()) s += " → " + HtmlText(f.Output);
  s += "</h3>\n<div class=\"row\">\n";
  AppendThumbFigure(s, Sources, f.InputThumb, "input-" + Num(Index) + ".png", "input", scale, part.Files);
  AppendThumbFigure(s, Sources, f.OutputThumb, "output-" + Num(Index) + ".png", "output", scale, part.Files);
  if (WithPalette && f.PaletteIndex >= 0 && size_t(f.PaletteIndex) < Run.Palettes.size())
    s += PaletteBlock(Run.Palettes[size_t(f.PaletteIndex)]);
  s += FiguresTable(f);
  s += "</div>\n</section>\n";
  return part;
}

// Every image's part, made several at once on the worker pool (its thumbnails
// in Base64, and encoded first if still sampled), each by one thread into its own slot.
std::vector<PagePart> ImageSections(const RunFigures& Run, const ImageSources& Sources, bool WithPalette) {
  std::vector<PagePart> parts(Run.Images.size());
  // The images with the most thumbnail bytes first, so that none of them is
  // left to one thread at the end.
  std::vector<int> order(parts.size());
  std::vector<size_t> bytes(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    order[i] = int(i);
    bytes[i] = EncodedSizeBound(Run.Images[i].InputThumb) + EncodedSizeBound(Run.Images[i].OutputThumb);
  }
  std::stable_sort(order.begin(), order.end(), [&bytes](int a, int b) { return bytes[size_t(a)] > bytes[size_t(b)]; });
  ParallelFor(int(parts.size()), 0, [&](int k) {
    const int i = order[size_t(k)];
    parts[size_t(i)] = ImageSection(Run, i, Sources, WithPalette);
  });
  return parts;
}

// The piece of the page that text is being added to.
std::string& Tail(HtmlPage& Page) {
  if (Page.Pieces.empty()) Page.Pieces.emplace_back();
  return Page.Pieces.back();
}

// Adds an image's part to the page as a piece of its own (its thumbnails make
// most of the page, and are not copied again), its files to the page's list.
void AddPart(PagePart&& Part, HtmlPage& Page) {
  Page.Pieces.push_back(std::move(Part.Text));
  Page.Pieces.emplace_back();
  Page.Files.insert(Page.Files.end(), Part.Files.begin(), Part.Files.end());
}

std::string WorstList(const RunFigures& Run) {
  const std::vector<int> worst = WorstImages(Run, WorstListed);
  std::string s = "<h2>Lowest PSNR</h2>\n";
  if (worst.empty()) return s + "<p>No image was written.</p>\n";
  s += "<ol class=\"worst\">\n";
  for (int i : worst) {
    const ImageFigures& f = Run.Images[size_t(i)];
    s += "<li><a href=\"#image" + Num(i) + "\">" + HtmlText(f.Input) + "</a>: " + PsnrText(f.PsnrRgba) +
         " RGBA, " + PsnrText(f.PsnrOverBlack) + " over black</li>\n";
  }
  return s + "</ol>\n";
}

std::string FailedList(const RunFigures& Run) {
  std::string items;
  for (size_t i = 0; i < Run.Images.size(); ++i) {
    const ImageFigures& f = Run.Images[i];
    if (f.Written) continue;
    items += "<li><a href=\"#image" + Num(long(i)) + "\">" + HtmlText(f.Input) + "</a>: " + HtmlText(f.Message) +
             "</li>\n";
  }
  if (items.empty()) return "";
  return "<h2>Failed</h2>\n<ul class=\"failed\">\n" + items + "</ul>\n";
}

// Common, forced and shared palettes: each palette once, its members under it.
void AddPaletteSections(const RunFigures& Run, std::vector<PagePart>& Parts, HtmlPage& Page) {
  std::vector<char> shown(Run.Images.size(), 0);
  for (size_t p = 0; p < Run.Palettes.size(); ++p) {
    const PaletteFigures& pal = Run.Palettes[p];
    std::string& s = Tail(Page);
    s += "<section class=\"shared\" id=\"palette" + Num(long(p)) + "\">\n<h2>Palette " + Num(long(p) + 1) + ": " +
         Num(long(pal.Members.size())) + (pal.Members.size() == 1 ? " image" : " images") + "</h2>\n";
    s += "<div class=\"row\">\n" + PaletteBlock(pal) + "<table class=\"figures\">\n";
    s += Row("images", Num(long(pal.Members.size())));
    s += Row("sampling passes", PassesText(pal.Passes));
    s += Row("bins", pal.Passes.empty() ? "–" : Num(pal.Passes.back().Bins));
    s += "</table>\n</div>\n";
    for (int m : pal.Members) {
      if (m < 0 || size_t(m) >= Run.Images.size() || shown[size_t(m)]) continue;
      AddPart(std::move(Parts[size_t(m)]), Page);
      shown[size_t(m)] = 1;
    }
    Tail(Page) += "</section>\n";
  }
  if (std::find(shown.begin(), shown.end(), 0) == shown.end()) return;
  Tail(Page) += "<section class=\"shared\">\n<h2>Images without a palette</h2>\n";
  for (size_t i = 0; i < Run.Images.size(); ++i)
    if (!shown[i]) AddPart(std::move(Parts[i]), Page);
  Tail(Page) += "</section>\n";
}

// Runs whose palettes serve several images show each palette once.
bool SharesPalettes(const RunFigures& Run) {
  return Run.Run == "common" || Run.Run == "shared" || Run.Run == "forced";
}

}  // namespace

std::string HtmlText(const std::string& Text) {
  std::string s;
  for (size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    const size_t n = Utf8SequenceLength(Text, i);
    if (c == '&') s += "&amp;";
    else if (c == '<') s += "&lt;";
    else if (c == '>') s += "&gt;";
    else if (c == '"') s += "&quot;";
    else if (c < 0x20 || c == 0x7F || n == 0) {
      s += "&#xFFFD;";  // control bytes and bytes that are no UTF-8
    } else {
      s.append(Text, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return s;
}

void AppendBase64(std::string& S, const std::vector<unsigned char>& Bytes) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t start = S.size();
  S.resize(start + (Bytes.size() + 2) / 3 * 4, '=');
  char* out = S.data() + start;
  size_t i = 0;
  for (; i + 3 <= Bytes.size(); i += 3, out += 4) {
    const unsigned v = unsigned(Bytes[i]) << 16 | unsigned(Bytes[i + 1]) << 8 | Bytes[i + 2];
    out[0] = Digits[v >> 18];
    out[1] = Digits[(v >> 12) & 63];
    out[2] = Digits[(v >> 6) & 63];
    out[3] = Digits[v & 63];
  }
  if (i < Bytes.size()) {
    const bool two = i + 1 < Bytes.size();
    const unsigned v = unsigned(Bytes[i]) << 16 | (two ? unsigned(Bytes[i + 1]) << 8 : 0u);
    out[0] = Digits[v >> 18];
    out[1] = Digits[(v >> 12) & 63];
    if (two) out[2] = Digits[(v >> 6) & 63];
  }
}

std::string Base64(const std::vector<unsigned char>& Bytes) {
  std::string s;
  AppendBase64(s, Bytes);
  return s;
}

size_t PageImagesBound(const RunFigures& Run) {
  size_t total = 0;
  for (const ImageFigures& f : Run.Images) total += EncodedSizeBound(f.InputThumb) + EncodedSizeBound(f.OutputThumb);
  return total;
}

std::string PageFolderName(const std::string& PageName) {
  const size_t n = PageName.size();
  const bool html = FormatFromName(PageName) == ReportFormat::Html;
  return (html ? PageName.substr(0, n - 5) : PageName) + "_files";
}

std::vector<int> WorstImages(const RunFigures& Run, int Count) {
  std::vector<int> order;
  for (size_t i = 0; i < Run.Images.size(); ++i)
    if (Run.Images[i].PsnrRgba >= 0.0) order.push_back(int(i));
  std::stable_sort(order.begin(), order.end(), [&Run](int a, int b) {
    return Run.Images[size_t(a)].PsnrRgba < Run.Images[size_t(b)].PsnrRgba;
  });
  if (order.size() > size_t(std::max(Count, 0))) order.resize(size_t(std::max(Count, 0)));
  return order;
}

HtmlPage ReportHtml(const RunFigures& Run, const std::string& PageName, size_t InlineLimit) {
  HtmlPage page;
  const ImageSources sources(Run, PageName, InlineLimit);
  page.Folder = sources.FolderName();
  const bool shared = SharesPalettes(Run);
  std::vector<PagePart> parts = ImageSections(Run, sources, !shared);
  std::string& s = Tail(page);
  s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  s += "<title>" + std::string(ProgramName) + " report: " + HtmlText(Run.Run) + " run</title>\n";
  s += "<style>\n" + std::string(PageStyle) + "</style>\n</head>\n<body>\n";
  s += "<h1>" + std::string(ProgramName) + " " + ProgramVersion() + " report: " + HtmlText(Run.Run) + " run</h1>\n";
  std::string args;
  for (const std::string& a : Run.Arguments) args += (args.empty() ? "" : " ") + HtmlText(a);
  s += "<p class=\"arguments\">Arguments: <code>" + args + "</code></p>\n";
  s += "<p class=\"counts\">" + Num(long(Run.Images.size())) + " images, " + Num(long(Run.Palettes.size())) +
       " palettes</p>\n";
  s += WorstList(Run);
  s += FailedList(Run);
  if (!shared) {
    s += "<h2>Images</h2>\n";
    for (PagePart& p : parts) AddPart(std::move(p), page);
  } else {
    AddPaletteSections(Run, parts, page);
  }
  Tail(page) += "</body>\n</html>\n";
  return page;
}

std::string HtmlPage::Text() const {
  size_t size = 0;
  for (const std::string& p : Pieces) size += p.size();
  std::string text;
  text.reserve(size);
  for (const std::string& p : Pieces) text += p;
  return text;
}

}  // namespace report
