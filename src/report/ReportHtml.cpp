/*
 * Builds the report's web page from the run's figures, as pieces of text and a list of image files
 * to go beside it. ReportHtml first settles whether thumbnails are embedded or linked, draws the
 * palettes, makes the images' sections in parallel, and then strings the parts together in page
 * order. A run with many images gets a compact page, with table rows in place of sections. The
 * file list points at bytes held by the run's figures or by the page, so both must live until the
 * files are written.
 */
#include "report/ReportHtml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "report/Summary.h"
#include "report/Thumbnails.h"

namespace report {

namespace {

// The layout of palettes and of the entries-in-use picture: 16 rows of 16 cells hold the 256
// entries, so entry 37 is in row 2, column 5, counted from 0.
constexpr int SwatchesPerRow = 16;
constexpr int PsnrDecimals = 2;

// A checkerboard behind everything that may be translucent; palette cells are
// 16 px. Sizes and line heights are whole pixels, so that thumbnails and
// palettes fall on whole pixels of the screen. The background choice is a set
// of radio buttons before the page's body, so it works without the script.
constexpr const char* PageStyle =
    "body{font:13px/18px sans-serif;margin:16px;background:#fff;color:#111}\n"
    "h1{font-size:20px;line-height:28px;margin:0 0 12px}h2{font-size:16px;line-height:24px;margin:24px 0 8px}\n"
    "h3{font-size:14px;line-height:20px;margin:4px 0}p,ol,ul{margin:0 0 8px}\n"
    ".checker{background-color:#fff;background-image:"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%),"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%);"
    "background-size:16px 16px;background-position:0 0,8px 8px}\n"
    "#bg-dark:checked~main .checker{background-color:#333;background-image:"
    "linear-gradient(45deg,#555 25%,transparent 25%,transparent 75%,#555 75%),"
    "linear-gradient(45deg,#555 25%,transparent 25%,transparent 75%,#555 75%)}\n"
    "#bg-black:checked~main .checker,#bg-alpha:checked~main .checker{background:#000}\n"
    "#bg-white:checked~main .checker{background:#fff}\n"
    "#bg-alpha:checked~main img.thumb,#bg-alpha:checked~main img.pal{filter:brightness(0) invert(1)}\n"
    "input.bg{margin:0 4px 0 12px}label{margin-right:4px}\n"
    "img.thumb,img.pal,img.used{display:block;image-rendering:pixelated}\n"
    ".row{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}\n"
    "figure{margin:0}figcaption{font-size:11px;line-height:16px;color:#555}\n"
    ".image{border-top:1px solid #ddd;padding:8px 0}\n"
    ".failed,.warnings{color:#a00}\n"
    "table{border-collapse:collapse}td,th{padding:1px 8px 1px 0;text-align:left;vertical-align:top}\n"
    "th{font-weight:normal;color:#555}table.images th{cursor:pointer}table.images td.n{text-align:right}\n"
    "#view{display:none;position:fixed;inset:0;background:rgba(0,0,0,.85);overflow:auto;padding:16px}\n"
    "#view.open{display:flex;gap:16px;align-items:flex-start}#view img{image-rendering:pixelated}\n"
    "svg text{font:10px sans-serif;fill:#555}\n";

// Sorting the images table by a column, the background from the address
// (#bg-dark and so on), and a click on a thumbnail (or the address #viewN)
// showing image N 1:1: its full-size pictures, or for an image within the
// thumbnails' limit the thumbnails themselves at their own size.
constexpr const char* PageScript =
    "(function(){\n"
    "var h=location.hash.match(/^#bg-(\\w+)$/);if(h){var r=document.getElementById('bg-'+h[1]);if(r)r.checked=true;}\n"
    "document.querySelectorAll('table.images th').forEach(function(th,col){th.addEventListener('click',function(){\n"
    "var body=th.closest('table').tBodies[0],rows=Array.from(body.rows),up=th.dataset.up!=='1';th.dataset.up=up?'1':'0';\n"
    "rows.sort(function(a,b){var x=a.cells[col].dataset.v,y=b.cells[col].dataset.v,nx=parseFloat(x),ny=parseFloat(y);\n"
    "var c=isNaN(nx)||isNaN(ny)?String(x).localeCompare(String(y)):nx-ny;return up?c:-c;});\n"
    "rows.forEach(function(r){body.appendChild(r);});});});\n"
    "var view=document.getElementById('view');\n"
    "view.addEventListener('click',function(){view.className='';view.textContent='';});\n"
    "function show(section){view.textContent='';var all=Array.from(section.querySelectorAll('img.thumb'));\n"
    "var full=all.filter(function(t){return t.dataset.full;});(full.length?full:all).forEach(function(t){\n"
    "var c=document.createElement('img');c.title=t.alt;c.className='checker';\n"
    "if(t.dataset.full){c.src=t.dataset.full;}else{c.src=t.src;c.width=t.naturalWidth;c.height=t.naturalHeight;}\n"
    "view.appendChild(c);});view.className='open';}\n"
    "document.querySelectorAll('section.image img.thumb').forEach(function(img){img.addEventListener('click',function(e){\n"
    "e.preventDefault();show(img.closest('section'));});});\n"
    "var v=location.hash.match(/^#view(\\d+)$/);if(v){var s=document.getElementById('image'+v[1]);if(s)show(s);}\n"
    "})();\n";

// Each pair is an id ending and its label. The ids become "bg-dark" and so on, which the selectors
// in PageStyle and the address match in PageScript rely on, so a renamed entry has to be renamed
// in the style too.
constexpr const char* Backgrounds[][2] = {{"light", "light checker"}, {"dark", "dark checker"}, {"black", "black"},
                                          {"white", "white"}, {"alpha", "alpha alone"}};

std::string Num(long long v) { return std::to_string(v); }

// A negative value stands for no PSNR (NoPsnr is -1) and is shown as a dash.
std::string PsnrText(double v) { return v < 0.0 ? "–" : FixedNumber(v, PsnrDecimals) + " dB"; }

// Exact has a meaning just with a PSNR, so the missing figure is dealt with before it is looked
// at.
std::string PsnrOf(const ImageFigures& F) {
  if (F.PsnrRgba < 0.0) return "–";
  return PsnrText(F.PsnrRgba) + (F.Exact ? " (exact)" : "");
}

// Depths 5, 6, 5, 0 with 900 bins give "5, 6, 5, 0 → 900 bins". If 3 images were left out from
// position 12, " (table full from #12 on: 3 images left out)" follows in red. The result is markup
// and must not be escaped again.
std::string PassText(const SamplingPass& p) {
  std::string s = Num(p.Depths[0]) + ", " + Num(p.Depths[1]) + ", " + Num(p.Depths[2]) + ", " + Num(p.Depths[3]) +
                  " → " + Num(p.Bins) + " bins";
  if (p.ImagesLeftOut == 0) return s;
  s += " <span class=\"failed\">(table full";
  if (p.FirstLeftOut >= 0) s += " from #" + Num(p.FirstLeftOut) + " on";
  return s + ": " + Num(p.ImagesLeftOut) + (p.ImagesLeftOut == 1 ? " image" : " images") + " left out)</span>";
}

std::string PassesText(const std::vector<SamplingPass>& List) {
  if (List.empty()) return "none";
  std::string s;
  for (size_t i = 0; i < List.size(); ++i) s += (i ? "<br>" : "") + PassText(List[i]);
  return s;
}

// Html goes in as it is, so text that came from names or messages must have been through HtmlText
// before it gets here.
std::string Row(const char* Label, const std::string& Html) {
  return std::string("<tr><th>") + Label + "</th><td>" + Html + "</td></tr>\n";
}

// Bytes outside the unreserved set of a URL path (and its slashes) written as %XX.
std::string UrlPathOf(const std::string& Name, bool KeepSlashes) {
  std::string s;
  // The loop variable is unsigned so that bytes from 0x80 up print as two hex digits: a signed
  // char would be widened to a negative number and not fit the buffer.
  for (unsigned char c : Name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (KeepSlashes && c == '/')) {
      s += char(c);
    } else {
      // Room for the percent sign, two digits and the closing zero: a blank becomes "%20".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      s += buf;
    }
  }
  return s;
}

// Where the page finds each thumbnail: a data URI, or a file in the folder.
class ImageSources {
 public:
  ImageSources(const RunFigures& Run, const std::string& PageName, size_t InlineLimit, std::string Prefix)
      : FilePrefix(std::move(Prefix)) {
    // The choice is made once for the whole page, from a bound on its size rather than the size
    // itself, because sections are written before the real size is known. Folder stays empty for a
    // page that embeds its thumbnails.
    if (PageBytesBound(Run) > InlineLimit) Folder = PageFolderName(PageName);
    // Set even when thumbnails are embedded, since full-size pictures are linked from the folder
    // in either case. The link holds the bare folder name, as the folder lies beside the page, and
    // a slash in it would be escaped.
    FolderLink = UrlPathOf(BareFileName(PageFolderName(PageName)), false);
  }

  // The folder of the thumbnails, "" when they are embedded.
  const std::string& FolderName() const { return Folder; }

  // A full-size picture's link: always a file in the folder (too large to embed).
  std::string FullLink(const StoredPicture& Picture, const std::string& FileName, std::vector<PageFile>& Files) const {
    // The null byte pointer tells the writer to fetch the picture from the run's store by its
    // Stored place, so the full-size bytes need not be in memory while the page is made.
    Files.push_back(PageFile{FilePrefix + FileName, nullptr, Picture});
    return FolderLink + "/" + UrlPathOf(FilePrefix + FileName, false);
  }

  // Appends the thumbnail's source; a file to write in the folder goes to Files.
  void AppendSource(std::string& S, const Thumbnail& T, const std::string& FileName,
                    std::vector<PageFile>& Files) const {
    // T.Png itself is passed on, not a copy, because in folder mode its address ends up in the
    // file list.
    AppendSource(S, T.Png, FileName, Files);
  }
  void AppendSource(std::string& S, const std::vector<unsigned char>& Png, const std::string& FileName,
                    std::vector<PageFile>& Files) const {
    if (Folder.empty()) {
      S += "data:image/png;base64,";
      AppendBase64(S, Png);
      return;
    }
    // Keeps the address of Png, not its bytes: the vector must stay where it is, unchanged, until
    // the files have been written. A local vector may be passed only when the page embeds its
    // images.
    Files.push_back(PageFile{FilePrefix + FileName, &Png});
    S += FolderLink + "/" + UrlPathOf(FilePrefix + FileName, false);
  }

 private:
  std::string FilePrefix;
  std::string Folder;
  std::string FolderLink;
};

// One image's part of the page and the files it refers to in the folder.
struct PagePart {
  std::string Text;
  std::vector<PageFile> Files;
};

// What every part of the page needs to know.
struct PageContext {
  // These are references to things ReportHtml holds for the time of its call, shared by all
  // threads making sections, which only read them.
  const RunFigures& Run;
  const ImageSources& Sources;
  const std::vector<std::vector<unsigned char>>& PaletteImages;  // per palette
  std::string PageFolder;  // the folder the page is in, for links to written files
  bool Shared = false;     // palettes serve several images: each is shown once
};

// The file's absolute path with every link resolved, "" when it cannot be found.
std::string CanonicalPath(const std::string& Name) {
  // With a null buffer realpath allocates the result itself, which is why it is freed below.
  char* full = ::realpath(Name.c_str(), nullptr);
  if (!full) return std::string();
  std::string s(full);
  std::free(full);
  return s;
}

// A link from the page to a written file: relative to the page's folder when
// both can be found, else as the run named it.
std::string FileLink(const PageContext& Ctx, const std::string& File) {
  // A page named without a folder is in the current one, and realpath needs a name for it.
  std::string from = Ctx.PageFolder.empty() ? std::string(".") : Ctx.PageFolder;
  std::string a = CanonicalPath(from);
  const std::string b = CanonicalPath(File);
  if (a.empty() || b.empty()) return UrlPathOf(File, true);
  // The closing slash makes the comparison below stop at whole folder names. For a page in
  // "/data/rep" and the file "/data/report/x.png" the paths agree up to "/data/rep", but the last
  // shared slash is the one after "/data".
  if (a.back() != '/') a += '/';
  size_t common = 0;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '/') common = i + 1;
  // One step up for each folder of the page's path below the shared part. In the example above
  // "rep/" is left, which gives "../report/x.png".
  std::string up;
  for (size_t i = common; i < a.size(); ++i)
    if (a[i] == '/') up += "../";
  return UrlPathOf(up + b.substr(common), true);
}

// A thumbnail with its caption; Link: where a click leads without the script,
// Full: the picture at its true size (none: the thumbnail is the image itself).
void AppendThumbFigure(std::string& S, const PageContext& Ctx, const Thumbnail& Figure, const std::string& FileName,
                       const char* Caption, int Scale, const std::string& Link, std::vector<PageFile>& Files,
                       const std::string& Full = "") {
  // A thumbnail still sampled is encoded here, on the thread making its part.
  Thumbnail encoded;
  // Tested once and kept, because it decides both where the PNG comes from and whether its address
  // may go into the file list.
  const bool sampled = IsSampled(Figure);
  if (sampled) {
    encoded.Png = EncodedPng(Figure);
    encoded.Width = Figure.Width;
    encoded.Height = Figure.Height;
  }
  // encoded ends with this call, so a thumbnail encoded here may be copied into the text as Base64
  // but not named as a file. The check below therefore leaves it out on a page that uses a folder.
  const Thumbnail& T = sampled ? encoded : Figure;
  // A page whose images go to its folder names the figures' own encoded files.
  if (T.Png.empty() || (sampled && !Ctx.Sources.FolderName().empty())) return;
  const std::string w = Num(T.Width * Scale), h = Num(T.Height * Scale);
  // Base64 takes 4 characters for 3 bytes, and 512 leaves room for the markup around it, so that
  // the string seldom has to move a large thumbnail while growing.
  S.reserve(S.size() + T.Png.size() / 3 * 4 + 512);
  S += "<figure><div class=\"checker\" style=\"width:" + w + "px;height:" + h + "px\">";
  if (!Link.empty()) S += "<a href=\"" + HtmlText(Link) + "\">";
  S += "<img class=\"thumb\" src=\"";
  Ctx.Sources.AppendSource(S, T, FileName, Files);
  S += "\" width=\"" + w + "\" height=\"" + h + "\" alt=\"" + Caption + "\"";
  if (!Full.empty()) S += " data-full=\"" + HtmlText(Full) + "\"";
  S += ">";
  if (!Link.empty()) S += "</a>";
  S += "</div><figcaption>" + std::string(Caption);
  if (!Full.empty()) S += " · <a class=\"full\" href=\"" + HtmlText(Full) + "\">1:1</a>";
  S += "</figcaption></figure>\n";
}

constexpr int PaletteCell = 4;  // image pixels per entry side in the palette image
// The alpha of 255 keeps the ring visible even when entry 0 itself is fully transparent.
constexpr Pixel32 ReservedMark{255, 0, 255, 255};
constexpr Pixel32 FillerLight{200, 200, 200, 255}, FillerDark{120, 120, 120, 255};

// The palette as one image, 16 x 16 cells: an entry from the run in its colour
// (translucent ones over the checkerboard), the reserved entry 0 in a magenta
// ring, and the entries that only fill the table as a fine grey checker.
std::vector<unsigned char> PaletteImage(const PaletteFigures& P) {
  // 16 cells of 4 pixels make a side of 64; the page shows it at 256, which gives each entry 16
  // screen pixels.
  constexpr int side = SwatchesPerRow * PaletteCell;
  std::vector<Pixel32> px(size_t(side) * side);
  for (int i = 0; i < PaletteEntries; ++i) {
    // The top left corner of the entry's cell: entry 37 has column 5 and row 2, so its cell starts
    // at x 20, y 8.
    const int cx = (i % SwatchesPerRow) * PaletteCell, cy = (i / SwatchesPerRow) * PaletteCell;
    // An entry counts as real when the run made it and the table holds it. The second test,
    // repeated for e below, keeps a palette with fewer than 256 stored entries from being read
    // past its end.
    const bool real = i < P.Colors && size_t(i) < P.Entries.size();
    const PalEntry e = size_t(i) < P.Entries.size() ? P.Entries[size_t(i)] : PalEntry{};
    for (int y = 0; y < PaletteCell; ++y)
      for (int x = 0; x < PaletteCell; ++x) {
        // The outermost pixels of the cell. With cells of 4 pixels the ring leaves the middle 2 x
        // 2 for the entry's own colour.
        const bool ring = x == 0 || y == 0 || x == PaletteCell - 1 || y == PaletteCell - 1;
        Pixel32 c{e.r, e.g, e.b, e.a};
        if (!real) c = (x + y) % 2 ? FillerDark : FillerLight;
        else if (i == 0 && P.EntryZeroReserved && ring) c = ReservedMark;
        px[size_t(cy + y) * side + size_t(cx + x)] = c;
      }
  }
  return EncodeRgbaPng(px, side, side);
}

// The entries an image uses, as a 16 x 16 image in the palette's layout:
// black for an entry in use, light grey for one not.
std::vector<unsigned char> UsedImage(const ImageFigures& F) {
  // One pixel for each entry, so the vector's 256 pixels fill the 16 x 16 image exactly; the page
  // enlarges it to 64 x 64.
  std::vector<Pixel32> px(PaletteEntries);
  for (int i = 0; i < PaletteEntries; ++i) px[size_t(i)] = F.Used[size_t(i)] ? Pixel32{17, 17, 17, 255} : Pixel32{221, 221, 221, 255};
  return EncodeRgbaPng(px, SwatchesPerRow, SwatchesPerRow);
}

// Index must be valid both in the run's palettes and in Ctx.PaletteImages. A compact page without
// shared palettes draws no palette images, and makes no calls to this.
std::string PaletteBlock(const PageContext& Ctx, int Index, std::vector<PageFile>& Files) {
  const PaletteFigures& P = Ctx.Run.Palettes[size_t(Index)];
  std::string s = "<figure class=\"palette\"><div class=\"checker\" style=\"width:256px;height:256px\"><img class=\"pal\" src=\"";
  // The file name depends on the palette alone, so a palette shown beside several images adds the
  // same name several times; ReportHtml thins these out at the end.
  Ctx.Sources.AppendSource(s, Ctx.PaletteImages[size_t(Index)], "palette-" + Num(Index) + ".png", Files);
  s += "\" width=\"256\" height=\"256\" alt=\"palette " + Num(Index) + "\"></div><figcaption>" + Num(P.Colors) +
       " colours";
  if (P.Colors < PaletteEntries) s += ", " + Num(PaletteEntries - P.Colors) + " filling the table (grey checker)";
  s += P.EntryZeroReserved ? "; entry 0 reserved (magenta ring)" : "; entry 0 not reserved";
  s += "</figcaption><details><summary>entries</summary><pre class=\"entries\">";
  // Lists the entries the run made and leaves out the filling, with the vector's size as a second
  // bound.
  for (int i = 0; i < P.Colors && size_t(i) < P.Entries.size(); ++i) {
    const PalEntry& e = P.Entries[size_t(i)];
    s += Num(i) + ": " + Num(e.r) + ", " + Num(e.g) + ", " + Num(e.b) + ", " + Num(e.a) + "\n";
  }
  return s + "</pre></details></figure>\n";
}

// Both parts are escaped here, so callers put the result straight into the markup. A failure
// without words shows its code alone.
std::string FailureText(const ImageFigures& F) {
  return HtmlText(F.Reason) + (F.Message.empty() ? "" : ": " + HtmlText(F.Message));
}

std::string FiguresTable(const PageContext& Ctx, const ImageFigures& F) {
  std::string t = "<table class=\"figures\">\n";
  // Without a read input the sizes and colour count were not measured, so one row says so instead
  // of showing zeros.
  if (F.Read) {
    t += Row("input size", Num(F.Width) + " × " + Num(F.Height));
    t += Row("source colours", Num(F.SourceColors));
  } else {
    t += Row("input", "not read");
  }
  if (F.Written) {
    // The output may differ in size from the input, so it has a row of its own.
    t += Row("output size", Num(F.OutputWidth) + " × " + Num(F.OutputHeight));
    t += Row("entries in use", F.EntriesUsed == NoEntries ? "–" : Num(F.EntriesUsed));
    if (F.OutputBytes >= 0) t += Row("file", "<a href=\"" + HtmlText(FileLink(Ctx, F.Output)) + "\">" + Num(F.OutputBytes) + " bytes</a>");
  }
  // With shared palettes the passes belong to the palette and are shown once in its section.
  if (!Ctx.Shared) t += Row("sampling passes", PassesText(F.Passes));
  if (!F.PreSamplePasses.empty()) t += Row("own passes", PassesText(F.PreSamplePasses));
  if (F.Written) t += Row("entry 0", EntryZeroName(F.EntryZeroReason));
  if (F.PsnrRgba >= 0.0) {
    t += Row("PSNR RGBA", PsnrOf(F));
    t += Row("PSNR over black", PsnrText(F.PsnrOverBlack));
  }
  t += Row("seconds", FixedNumber(F.Seconds, 3));
  if (F.Written) t += Row("status", "written");
  else t += Row("status", "<span class=\"failed\">failed: " + FailureText(F) + "</span>");
  return t + "</table>\n";
}

// Whether a browser shows a file of this name's ending.
bool BrowserShows(const std::string& Name, bool Input) {
  // Looks for the last dot or slash, whichever comes later. In "out.d/image" that is the slash, so
  // the dot of the folder is not taken for the start of an ending.
  const size_t dot = Name.find_last_of("./");
  if (dot == std::string::npos || Name[dot] != '.') return false;
  std::string ext = Name.substr(dot + 1);
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "png" || ext == "bmp") return true;
  return Input && (ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp");
}

// The pictures the 1:1 view shows of an image larger than its thumbnails:
// its full-size copies, or for one too large for them the files themselves
// where a browser shows them; none for an image its thumbnails show whole.
void FullViews(const PageContext& Ctx, const ImageFigures& F, int Index, std::string& Input, std::string& Output,
               std::vector<PageFile>& Files) {
  // Input and Output are left as the caller gave them, which is empty, when there is nothing
  // larger to show; AppendThumbFigure then writes no 1:1 link.
  if (!F.Written) return;
  // The stored copies are used as a pair, so the view compares two pictures that were both kept
  // for it. With either one missing the files on disk are tried instead.
  if (F.InputFull.Bytes > 0 && F.OutputFull.Bytes > 0) {
    Input = Ctx.Sources.FullLink(F.InputFull, "full-input-" + Num(Index) + ".png", Files);
    Output = Ctx.Sources.FullLink(F.OutputFull, "full-output-" + Num(Index) + ".png", Files);
    return;
  }
  // Such an image is shown whole by its thumbnails, and the page's script takes those when no
  // thumbnail has a full picture.
  if (std::max(F.OutputWidth, F.OutputHeight) <= ThumbnailLongestSide) return;
  if (F.Read && BrowserShows(F.Input, true)) Input = FileLink(Ctx, F.Input);
  if (BrowserShows(F.Output, false)) Output = FileLink(Ctx, F.Output);
}

PagePart ImageSection(const PageContext& Ctx, int Index) {
  const ImageFigures& f = Ctx.Run.Images[size_t(Index)];
  // An output thumbnail exists either as PNG or still as sampled pixels; testing the PNG alone
  // would miss the second kind.
  const bool output = !f.OutputThumb.Png.empty() || IsSampled(f.OutputThumb);
  // One scale for all thumbnails of the image, taken from the output's size, or from the input's
  // when there is no output, so that they are enlarged alike and can be compared side by side.
  const int scale = DisplayScale(output ? f.OutputThumb.Width : f.InputThumb.Width,
                                 output ? f.OutputThumb.Height : f.InputThumb.Height);
  PagePart part;
  std::string& s = part.Text;
  s = "<section class=\"image\" id=\"image" + Num(Index) + "\">\n<h3>#" + Num(Index) + " " + HtmlText(f.Input);
  if (!f.Output.empty()) s += " → " + HtmlText(f.Output);
  s += "</h3>\n<div class=\"row\">\n";
  // Just a written output gets a link, since a failed image may have an output name without a file
  // behind it.
  const std::string link = f.Written ? FileLink(Ctx, f.Output) : std::string();
  std::string fullInput, fullOutput;
  // Has to come before the thumbnails, which carry these links in their markup.
  FullViews(Ctx, f, Index, fullInput, fullOutput, part.Files);
  AppendThumbFigure(s, Ctx, f.InputThumb, "input-" + Num(Index) + ".png", "input", scale, "", part.Files, fullInput);
  AppendThumbFigure(s, Ctx, f.OutputThumb, "output-" + Num(Index) + ".png", "output", scale, link, part.Files,
                    fullOutput);
  if (f.Written && f.PsnrRgba >= 0.0 && (IsSampled(f.DiffThumb) || !f.DiffThumb.Png.empty()))
    AppendThumbFigure(s, Ctx, f.DiffThumb, "difference-" + Num(Index) + ".png", "difference", scale, "", part.Files);
  else if (f.Written && f.Exact)
    s += "<figure class=\"nodiff\"><figcaption>difference: none</figcaption></figure>\n";
  const int p = f.PaletteIndex;
  // Position -1 stands for no palette, so both ends are checked before the index is used.
  const bool palette = p >= 0 && size_t(p) < Ctx.Run.Palettes.size();
  if (!Ctx.Shared && palette) s += PaletteBlock(Ctx, p, part.Files);
  if (f.Written && palette && f.EntriesUsed != NoEntries) {
    part.Files.reserve(part.Files.size() + 1);
    s += "<figure class=\"used\"><img class=\"used\" src=\"data:image/png;base64,";
    // Embedded even on a page that uses a folder, so this picture needs no file, and the local
    // vector may end with the statement.
    AppendBase64(s, UsedImage(f));
    s += "\" width=\"64\" height=\"64\" alt=\"entries in use\"><figcaption>entries in use (black)</figcaption></figure>\n";
  }
  s += FiguresTable(Ctx, f);
  s += "</div>\n</section>\n";
  return part;
}

// Every image's part, made several at once on the worker pool (its thumbnails
// in Base64, and encoded first if still sampled), each by one thread into its own slot.
std::vector<PagePart> ImageSections(const PageContext& Ctx) {
  const RunFigures& Run = Ctx.Run;
  // One slot for each image, made before the threads start. Each thread writes its own slots and
  // the vector does not grow meanwhile, so no lock is needed.
  std::vector<PagePart> parts(Run.Images.size());
  // The images with the most thumbnail bytes first, so that none of them is
  // left to one thread at the end.
  std::vector<int> order(parts.size());
  std::vector<size_t> bytes(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    order[i] = int(i);
    const ImageFigures& f = Run.Images[i];
    // A bound on the encoded size serves as the measure of work, because a thumbnail that is still
    // sampled has no PNG length yet.
    bytes[i] = EncodedSizeBound(f.InputThumb) + EncodedSizeBound(f.OutputThumb) + EncodedSizeBound(f.DiffThumb);
  }
  // Stable, so images with equal bounds keep their queue order. With bounds of 10, 50 and 10 the
  // order becomes 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&bytes](int a, int b) { return bytes[size_t(a)] > bytes[size_t(b)]; });
  ParallelFor(int(parts.size()), 0, [&](int k) {
    const int i = order[size_t(k)];
    // Stored under the image's queue position and not under k, so the page's order does not depend
    // on the order of the work.
    parts[size_t(i)] = ImageSection(Ctx, i);
  });
  return parts;
}

// The piece of the page that text is being added to.
std::string& Tail(HtmlPage& Page) {
  // The first use makes the first piece. A reference returned from here lasts until another piece
  // is added, as that may move the strings.
  if (Page.Pieces.empty()) Page.Pieces.emplace_back();
  return Page.Pieces.back();
}

// Adds an image's part to the page as a piece of its own (its thumbnails make
// most of the page, and are not copied again), its files to the page's list.
void AddPart(PagePart&& Part, HtmlPage& Page) {
  // Adding pieces ends the validity of references taken from Tail, so callers must ask for the
  // tail again after this call.
  Page.Pieces.push_back(std::move(Part.Text));
  // An empty piece follows, so that text added later through Tail does not grow the image's large
  // string and make it move.
  Page.Pieces.emplace_back();
  Page.Files.insert(Page.Files.end(), Part.Files.begin(), Part.Files.end());
}

// The compact page has no image sections to jump to, so the name then stands without a link.
std::string ImageLink(const RunFigures& Run, int I, bool Detailed) {
  const std::string name = HtmlText(Run.Images[size_t(I)].Input);
  return Detailed ? "<a href=\"#image" + Num(I) + "\">" + name + "</a>" : name;
}

std::string WorstList(const RunFigures& Run, bool Detailed) {
  const std::vector<int> worst = WorstImages(Run, WorstListed);
  std::string s = "<h2 id=\"lowest\">Lowest PSNR</h2>\n";
  if (worst.empty()) return s + "<p>No image was written.</p>\n";
  s += "<ol class=\"worst\">\n";
  for (int i : worst) {
    const ImageFigures& f = Run.Images[size_t(i)];
    s += "<li>" + ImageLink(Run, i, Detailed) + ": " + PsnrText(f.PsnrRgba) + " RGBA, " +
         PsnrText(f.PsnrOverBlack) + " over black</li>\n";
  }
  return s + "</ol>\n";
}

std::string FailedList(const RunFigures& Run, bool Detailed) {
  std::string items;
  for (size_t i = 0; i < Run.Images.size(); ++i) {
    const ImageFigures& f = Run.Images[i];
    // Covers images that failed and those the run did not reach, as both are unwritten; their
    // reason tells them apart.
    if (f.Written) continue;
    items += "<li>" + ImageLink(Run, int(i), Detailed) + ": " + FailureText(f) + "</li>\n";
  }
  // Without failures the heading is left out as well, so a clean run has no empty section.
  if (items.empty()) return "";
  return "<h2 id=\"failed\">Failed</h2>\n<ul class=\"failed\">\n" + items + "</ul>\n";
}

// The plot itself is 480 - 36 = 444 wide and 140 - 18 = 122 high; the rest, at the left and below,
// is for the labels.
constexpr int ChartWidth = 480, ChartHeight = 140, ChartLeft = 36, ChartBottom = 18;
constexpr double HistogramBinDb = 2.0;
constexpr int HistogramMostBins = 50;
// Colours of the palettes' points in the order chart, in turn.
constexpr const char* PaletteColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

// The RGBA PSNR of the images that have one, as bars of 2 dB (wider when the
// figures spread over more than 50 of them).
std::string PsnrHistogram(const RunFigures& Run, const RunSummary& Sum) {
  if (Sum.Psnr.Count == 0) return "";
  double width = HistogramBinDb;
  // Starts at a multiple of the bar width so that the limits are round: a worst figure of 21.3
  // with bars of 2 dB starts at 20.
  double low = std::floor(Sum.Psnr.Worst / width) * width;
  // Doubles the width until the bars fit, and aligns the start anew each time. Figures from 10 to
  // 130 would need 60 steps of 2 dB, so the width becomes 4, the start 8, and 31 bars cover the
  // range.
  while ((Sum.Psnr.Best - low) / width >= HistogramMostBins) {
    width *= 2.0;
    low = std::floor(Sum.Psnr.Worst / width) * width;
  }
  // The added one gives the best figure a bar even when it falls on a limit: from 20 to 48 in
  // steps of 2 there are 15 bars, the last starting at 48. The clamp below keeps rounding from
  // leading outside them.
  const int bins = int((Sum.Psnr.Best - low) / width) + 1;
  std::vector<int> counts(size_t(bins), 0);
  for (const ImageFigures& f : Run.Images)
    if (f.PsnrRgba >= 0.0) ++counts[size_t(std::clamp(int((f.PsnrRgba - low) / width), 0, bins - 1))];
  const int most = *std::max_element(counts.begin(), counts.end());
  const double barWidth = double(ChartWidth - ChartLeft) / bins;
  const int plot = ChartHeight - ChartBottom;
  std::string s = "<figure class=\"chart\"><svg class=\"histogram\" width=\"" + Num(ChartWidth) + "\" height=\"" +
                  Num(ChartHeight) + "\" viewBox=\"0 0 " + Num(ChartWidth) + " " + Num(ChartHeight) + "\">\n";
  for (int b = 0; b < bins; ++b) {
    if (counts[size_t(b)] == 0) continue;
    // The fullest bar gets plot - 4 = 118 pixels, the others their share. One image against 500
    // would round to 0, so the height is at least 1 and a filled bar can be seen.
    const int h = std::max(1, int(std::lround(double(counts[size_t(b)]) * (plot - 4) / most)));
    s += "<rect x=\"" + FixedNumber(ChartLeft + b * barWidth, 1) + "\" y=\"" + Num(plot - h) + "\" width=\"" +
         FixedNumber(std::max(1.0, barWidth - 1.0), 1) + "\" height=\"" + Num(h) + "\" fill=\"#3a6fd8\"><title>" +
         FixedNumber(low + b * width, 0) + "–" + FixedNumber(low + (b + 1) * width, 0) + " dB: " + Num(counts[size_t(b)]) +
         "</title></rect>\n";
  }
  s += "<line x1=\"" + Num(ChartLeft) + "\" y1=\"" + Num(plot) + "\" x2=\"" + Num(ChartWidth) + "\" y2=\"" + Num(plot) +
       "\" stroke=\"#555\"/>\n";
  s += "<text x=\"" + Num(ChartLeft) + "\" y=\"" + Num(ChartHeight - 4) + "\">" + FixedNumber(low, 0) + " dB</text>\n";
  s += "<text x=\"" + Num(ChartWidth - 40) + "\" y=\"" + Num(ChartHeight - 4) + "\">" + FixedNumber(low + bins * width, 0) +
       " dB</text>\n<text x=\"0\" y=\"10\">" + Num(most) + "</text>\n";
  return s + "</svg><figcaption>RGBA PSNR of the images: how many in each " + FixedNumber(width, 0) +
         " dB</figcaption></figure>\n";
}

// The RGBA PSNR of each image against its place in the queue (the order the
// common and shared runs sample them in), one colour per palette in turn.
std::string PsnrByOrder(const RunFigures& Run, const RunSummary& Sum) {
  // A single figure shows no course over the queue, so the chart starts at two.
  if (Sum.Psnr.Count < 2) return "";
  // The axis runs between whole tens: figures from 31.5 to 47.2 give 30 and 50.
  const double top = std::ceil(Sum.Psnr.Best / 10.0) * 10.0, bottom = std::floor(Sum.Psnr.Worst / 10.0) * 10.0;
  // When every figure is the same multiple of ten, top and bottom coincide; the least span of 10
  // keeps the division for y from being by zero.
  const double span = std::max(top - bottom, 10.0);
  const int plot = ChartHeight - ChartBottom;
  // Spreads all queue positions over the width, whether or not they have a figure: 101 images are
  // 440 / 100 = 4.4 pixels apart. An image without a PSNR leaves a gap, so the others stay at
  // their true places.
  const double step = double(ChartWidth - ChartLeft - 4) / double(std::max<size_t>(Run.Images.size() - 1, 1));
  std::string s = "<figure class=\"chart\"><svg class=\"order\" width=\"" + Num(ChartWidth) + "\" height=\"" +
                  Num(ChartHeight) + "\" viewBox=\"0 0 " + Num(ChartWidth) + " " + Num(ChartHeight) + "\">\n";
  for (size_t i = 0; i < Run.Images.size(); ++i) {
    const ImageFigures& f = Run.Images[i];
    if (f.PsnrRgba < 0.0) continue;
    // SVG counts y downwards, so the distance is taken from the top. On an axis from 30 to 50, 40
    // dB lies at 2 + 10 * 118 / 20 = 61, half way down.
    const double y = 2 + (top - f.PsnrRgba) * (plot - 4) / span;
    // An image without a palette (-1) takes the first colour, since a negative remainder would
    // index before the table. After 8 palettes the colours start again, so palette 8 looks like
    // palette 0.
    const int p = std::max(f.PaletteIndex, 0) % int(std::size(PaletteColours));
    s += "<circle cx=\"" + FixedNumber(ChartLeft + 2 + double(i) * step, 1) + "\" cy=\"" + FixedNumber(y, 1) +
         "\" r=\"2\" fill=\"" + PaletteColours[p] + "\"/>\n";
  }
  s += "<line x1=\"" + Num(ChartLeft) + "\" y1=\"" + Num(plot) + "\" x2=\"" + Num(ChartWidth) + "\" y2=\"" + Num(plot) +
       "\" stroke=\"#555\"/>\n";
  s += "<text x=\"0\" y=\"10\">" + FixedNumber(top, 0) + " dB</text><text x=\"0\" y=\"" + Num(plot) + "\">" +
       FixedNumber(bottom, 0) + " dB</text>\n<text x=\"" + Num(ChartLeft) + "\" y=\"" + Num(ChartHeight - 4) +
       "\">first</text><text x=\"" + Num(ChartWidth - 30) + "\" y=\"" + Num(ChartHeight - 4) + "\">last</text>\n";
  return s + "</svg><figcaption>RGBA PSNR by place in the queue (the sampling order), coloured by palette</figcaption></figure>\n";
}

std::string SpreadText(const PsnrSpread& S) {
  if (S.Count == 0) return "–";
  return "worst " + PsnrText(S.Worst) + ", 10 % " + PsnrText(S.Low) + ", median " + PsnrText(S.Median) + ", 90 % " +
         PsnrText(S.High) + ", best " + PsnrText(S.Best);
}

std::string SummarySection(const RunFigures& Run, const RunSummary& Sum, bool Detailed) {
  std::string s = "<section id=\"summary\">\n<p class=\"counts\">" + Num(Sum.Images) + " images: " + Num(Sum.Written) +
                  " written, " + Num(Sum.Failed) + " failed";
  if (Sum.NotProcessed > 0) s += ", " + Num(Sum.NotProcessed) + " not reached";
  s += "; " + Num(long(Run.Palettes.size())) + (Run.Palettes.size() == 1 ? " palette" : " palettes") + "; " +
       FixedNumber(Run.Seconds, 2) + " s; " + Num(Sum.OutputBytes) + " bytes written</p>\n";
  s += "<p class=\"spread\">RGBA PSNR: " + SpreadText(Sum.Psnr) + "</p>\n";
  if (!Sum.Warnings.empty()) {
    s += "<h2 id=\"warnings\">Warnings</h2>\n<ul class=\"warnings\">\n";
    for (const RunWarning& w : Sum.Warnings) {
      s += "<li>" + HtmlText(w.Text);
      if (Detailed && w.Image >= 0) s += " <a href=\"#image" + Num(w.Image) + "\">image</a>";
      // An individual run has its palettes inside the image sections, without anchors of their
      // own, so it gets no palette link.
      if (Detailed && w.Palette >= 0 && Run.Run != "individual") s += " <a href=\"#palette" + Num(w.Palette) + "\">palette</a>";
      s += "</li>\n";
    }
    s += "</ul>\n";
  }
  s += "<div class=\"row\">\n" + PsnrHistogram(Run, Sum) + PsnrByOrder(Run, Sum) + "</div>\n</section>\n";
  return s;
}

// The palettes of a shared run as a table of contents: members, median and worst PSNR.
std::string PaletteContents(const RunFigures& Run, const RunSummary& Sum) {
  std::string s = "<h2 id=\"palettes\">Palettes</h2>\n<table class=\"contents\">\n<thead><tr><th>palette</th><th>images</th>"
                  "<th>written</th><th>median</th><th>worst</th></tr></thead>\n<tbody>\n";
  for (size_t p = 0; p < Sum.Palettes.size(); ++p) {
    const PaletteSummary& ps = Sum.Palettes[p];
    // The number links to the id that AddPaletteSections gives the palette's section; the two
    // forms must stay the same.
    s += "<tr><td><a href=\"#palette" + Num(long(p)) + "\">Palette " + Num(long(p)) + "</a></td><td>" + Num(ps.Members) +
         "</td><td>" + Num(ps.Written) + "</td><td>" + (ps.Psnr.Count ? PsnrText(ps.Psnr.Median) : "–") + "</td><td>";
    if (ps.WorstImage >= 0) s += PsnrText(ps.Psnr.Worst) + " " + ImageLink(Run, ps.WorstImage, true);
    else s += "–";
    s += "</td></tr>\n";
  }
  return s + "</tbody></table>\n";
}

// Sort is the value the script compares, held in data-v and escaped here; Html is what the reader
// sees and must already be escaped. The script compares as numbers when both values start as
// numbers, else as text.
std::string Cell(const std::string& Sort, const std::string& Html, bool Number = false) {
  return std::string("<td") + (Number ? " class=\"n\"" : "") + " data-v=\"" + HtmlText(Sort) + "\">" + Html + "</td>";
}

// Every image in one row, in queue order (sortable by its columns with the
// script); in the compact page its small output thumbnail too.
void AddImagesTable(const PageContext& Ctx, bool Detailed, HtmlPage& Page) {
  const RunFigures& Run = Ctx.Run;
  // Good for the whole loop because nothing in it adds a piece; image files go to another list.
  std::string& s = Tail(Page);
  s += "<h2 id=\"images\">Images</h2>\n<table class=\"images\">\n<thead><tr><th>#</th><th>input</th><th>palette</th>"
       "<th>PSNR RGBA</th><th>over black</th><th>entries</th><th>status</th>";
  s += Detailed ? "</tr></thead>\n<tbody>\n" : "<th>output</th></tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < Run.Images.size(); ++i) {
    const ImageFigures& f = Run.Images[i];
    std::string row = "<tr>" + Cell(Num(long(i)), Num(long(i)), true) + Cell(f.Input, ImageLink(Run, int(i), Detailed));
    // The dash is for the reader, while -1 puts images without a palette before palette 0 when
    // sorted upwards.
    row += Cell(f.PaletteIndex < 0 ? "-1" : Num(f.PaletteIndex), f.PaletteIndex < 0 ? "–" : Num(f.PaletteIndex), true);
    // The 0.001 lifts an exact output just above an inexact one with the same PSNR when sorting:
    // 99 becomes 99.001. The text shown comes from PsnrOf and is not changed by it.
    row += Cell(f.PsnrRgba < 0.0 ? "-1" : FixedNumber(f.PsnrRgba + (f.Exact ? 0.001 : 0.0), 3), PsnrOf(f), true);
    row += Cell(f.PsnrOverBlack < 0.0 ? "-1" : FixedNumber(f.PsnrOverBlack, 3), PsnrText(f.PsnrOverBlack), true);
    row += Cell(Num(f.Written ? f.EntriesUsed : -1), f.Written && f.EntriesUsed != NoEntries ? Num(f.EntriesUsed) : "–", true);
    const std::string status = f.Written ? "written" : f.Reason;
    row += Cell(status, f.Written ? std::string("written") : "<span class=\"failed\">" + FailureText(f) + "</span>");
    if (!Detailed) {
      row += "<td>";
      const Thumbnail& t = f.OutputThumb;
      if (f.Written && !t.Png.empty()) {
        // Whole-number enlargement keeps the pixels square and sharp. The division gives 0 for a
        // thumbnail larger than the limit, so the scale is at least 1, and the 1 inside the inner
        // maximum guards against a thumbnail without a size.
        const int scale = std::max(1, CompactThumbnailSide / std::max({t.Width, t.Height, 1}));
        const int w = std::min(t.Width * scale, CompactThumbnailSide), h = std::min(t.Height * scale, CompactThumbnailSide);
        row += "<a href=\"" + HtmlText(FileLink(Ctx, f.Output)) + "\"><img class=\"thumb checker\" src=\"";
        PagePart files;
        Ctx.Sources.AppendSource(row, t, "output-" + Num(long(i)) + ".png", files.Files);
        Page.Files.insert(Page.Files.end(), files.Files.begin(), files.Files.end());
        row += "\" width=\"" + Num(w) + "\" height=\"" + Num(h) + "\" alt=\"output\"></a>";
      }
      row += "</td>";
    }
    s += row + "</tr>\n";
  }
  s += "</tbody></table>\n";
}

// Common, forced and shared palettes: each palette once, with its passes, its members under it.
void AddPaletteSections(const PageContext& Ctx, std::vector<PagePart>& Parts, HtmlPage& Page) {
  const RunFigures& Run = Ctx.Run;
  // Marks the images placed so far. A part's text is moved out when it is placed, so placing it a
  // second time would add an empty one.
  std::vector<char> shown(Run.Images.size(), 0);
  for (size_t p = 0; p < Run.Palettes.size(); ++p) {
    const PaletteFigures& pal = Run.Palettes[p];
    std::vector<PageFile> files;
    // Taken anew for every palette and not used after the members' parts are added below, as those
    // add pieces and may move this string.
    std::string& s = Tail(Page);
    s += "<section class=\"shared\" id=\"palette" + Num(long(p)) + "\">\n<h2>Palette " + Num(long(p)) + ": " +
         Num(long(pal.Members.size())) + (pal.Members.size() == 1 ? " image" : " images") + "</h2>\n";
    s += "<div class=\"row\">\n" + PaletteBlock(Ctx, int(p), files) + "<table class=\"figures\">\n";
    s += Row("images", Num(long(pal.Members.size())));
    s += Row("sampling passes", PassesText(pal.Passes));
    // The last pass is the one whose bins the palette was built from, as the retries before it
    // were given up.
    s += Row("bins", pal.Passes.empty() ? "–" : Num(pal.Passes.back().Bins));
    s += "</table>\n</div>\n";
    Page.Files.insert(Page.Files.end(), files.begin(), files.end());
    for (int m : pal.Members) {
      // A member outside the queue is passed over, and an image listed under two palettes appears
      // under the first.
      if (m < 0 || size_t(m) >= Run.Images.size() || shown[size_t(m)]) continue;
      AddPart(std::move(Parts[size_t(m)]), Page);
      shown[size_t(m)] = 1;
    }
    Tail(Page) += "</section>\n";
  }
  // Nothing is left over when every image was a member of some palette, and then the closing
  // section is not written; the same holds for a run without images.
  if (std::find(shown.begin(), shown.end(), 0) == shown.end()) return;
  Tail(Page) += "<section class=\"shared\">\n<h2>Images without a palette</h2>\n";
  for (size_t i = 0; i < Run.Images.size(); ++i)
    if (!shown[i]) AddPart(std::move(Parts[i]), Page);
  Tail(Page) += "</section>\n";
}

// Runs whose palettes serve several images show each palette once.
bool SharesPalettes(const RunFigures& Run) {
  // These names must match those the run gives itself. For any other name the palettes are shown
  // with each image.
  return Run.Run == "common" || Run.Run == "shared" || Run.Run == "forced";
}

}  // namespace

// Serves for element text and for attribute values in double quotes. The single quote is not
// escaped, so the result must not go into an attribute written with single quotes.
std::string HtmlText(const std::string& Text) {
  std::string s;
  for (size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    // The length of the whole character, so that a multi-byte one is copied in one go and not
    // taken apart; 0 marks a byte that starts no valid character.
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
    // Steps over one byte after an escaped or replaced one. A character cut short, such as E2 82
    // at the end, therefore yields two replacement marks, and reading picks up again at the next
    // valid byte.
    ++i;
  }
  return s;
}

void AppendBase64(std::string& S, const std::vector<unsigned char>& Bytes) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t start = S.size();
  // The full length is set at once and filled with '=', so the padding is in place before any
  // digit is written: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  S.resize(start + (Bytes.size() + 2) / 3 * 4, '=');
  char* out = S.data() + start;
  size_t i = 0;
  for (; i + 3 <= Bytes.size(); i += 3, out += 4) {
    // Three bytes form 24 bits, read out as four digits of 6 bits. The bytes 77, 97, 110 give 19,
    // 22, 5, 46, which is "TWFu".
    const unsigned v = unsigned(Bytes[i]) << 16 | unsigned(Bytes[i + 1]) << 8 | Bytes[i + 2];
    out[0] = Digits[v >> 18];
    out[1] = Digits[(v >> 12) & 63];
    out[2] = Digits[(v >> 6) & 63];
    out[3] = Digits[v & 63];
  }
  // One or two bytes are left. One byte gives two digits and leaves "==", two bytes give three
  // digits and leave a single '='; a length divisible by three skips this.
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
  for (const ImageFigures& f : Run.Images)
    total += EncodedSizeBound(f.InputThumb) + EncodedSizeBound(f.OutputThumb) + EncodedSizeBound(f.DiffThumb);
  return total;
}

std::string PageFolderName(const std::string& PageName) {
  const size_t n = PageName.size();
  const bool html = FormatFromName(PageName) == ReportFormat::Html;
  // The 5 is the length of ".html", which FormatFromName has found in any letter case:
  // "out/run.HTML" gives "out/run_files". A name with another ending is kept whole before
  // "_files".
  return (html ? PageName.substr(0, n - 5) : PageName) + "_files";
}

std::vector<int> WorstImages(const RunFigures& Run, int Count) {
  std::vector<int> order;
  for (size_t i = 0; i < Run.Images.size(); ++i)
    if (Run.Images[i].PsnrRgba >= 0.0) order.push_back(int(i));
  // Stable, so images with the same PSNR are listed in queue order and the list comes out the same
  // each time.
  std::stable_sort(order.begin(), order.end(), [&Run](int a, int b) {
    return Run.Images[size_t(a)].PsnrRgba < Run.Images[size_t(b)].PsnrRgba;
  });
  // A negative Count is taken as 0, since converted to size_t it would become huge and cut nothing
  // off.
  if (order.size() > size_t(std::max(Count, 0))) order.resize(size_t(std::max(Count, 0)));
  return order;
}

bool CompactPage(const RunFigures& Run) { return Run.Images.size() > CompactFromImages; }

// Estimates the page with all its images embedded, to compare with the inline limit before
// anything is written. For 10 images of 30000 thumbnail bytes each and one palette, a detailed
// page gives 308192 / 3 * 4 = 410920, plus 40960, 640 and 65536 for text, which is 518056.
size_t PageBytesBound(const RunFigures& Run) {
  const bool compact = CompactPage(Run);
  constexpr size_t TextPerImage = 4096, CompactTextPerImage = 640, PalettePart = 8192;
  size_t images = 0;
  for (const ImageFigures& f : Run.Images) {
    images += EncodedSizeBound(f.OutputThumb);
    // The compact page shows outputs alone, so the other two thumbnails do not count towards its
    // size.
    if (!compact) images += EncodedSizeBound(f.InputThumb) + EncodedSizeBound(f.DiffThumb);
  }
  // A compact page without shared palettes draws none. ReportHtml decides by the same condition,
  // and the two should be changed together.
  const size_t palettes = compact && !SharesPalettes(Run) ? 0 : Run.Palettes.size();
  const size_t text = Run.Images.size() * (compact ? CompactTextPerImage : TextPerImage);
  return (images + palettes * PalettePart) / 3 * 4 + text + Run.Images.size() * 64 + 65536;
}

HtmlPage ReportHtml(const RunFigures& Run, const std::string& PageName, size_t InlineLimit,
                    const std::string& FilePrefix) {
  HtmlPage page;
  // Comes before any section is made, because it settles whether sources are data or links;
  // page.Folder follows it.
  const ImageSources sources(Run, PageName, InlineLimit, FilePrefix);
  page.Folder = sources.FolderName();
  const bool shared = SharesPalettes(Run);
  const bool detailed = !CompactPage(Run);
  const bool palettes = detailed || shared;
  // Sized once, before the threads fill it and before sections take addresses of its elements for
  // the file list. Resizing it later would leave those addresses dangling.
  page.Images.resize(palettes ? Run.Palettes.size() : 0);
  ParallelFor(int(page.Images.size()), 0, [&](int p) { page.Images[size_t(p)] = PaletteImage(Run.Palettes[size_t(p)]); });
  const size_t slash = PageName.find_last_of('/');
  // The folder part keeps its closing slash, so a page directly under the root gets "/" and not an
  // empty name, which would stand for the current folder.
  const PageContext ctx{Run, sources, page.Images, slash == std::string::npos ? std::string() : PageName.substr(0, slash + 1),
                        shared};
  std::vector<PagePart> parts;
  // Needs the palette images finished above, since each section may embed its palette. On a
  // compact page parts stays empty.
  if (detailed) parts = ImageSections(ctx);
  const RunSummary sum = Summarize(Run);
  // Refers to the first piece and is used down to the images table; after that, parts may add
  // pieces and the text goes through Tail.
  std::string& s = Tail(page);
  s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  s += "<title>" + std::string(ProgramName) + " report: " + HtmlText(Run.Run) + " run</title>\n";
  s += "<style>\n" + std::string(PageStyle) + "</style>\n</head>\n<body>\n";
  s += "<h1>" + std::string(ProgramName) + " " + ProgramVersion() + " report: " + HtmlText(Run.Run) + " run</h1>\n";
  std::string args;
  for (const std::string& a : Run.Arguments) {
    if (!args.empty()) args += ' ';
    args += HtmlText(a);
  }
  s += "<p class=\"arguments\">Arguments: <code>" + args + "</code></p>\n";
  s += "Background:";
  for (size_t k = 0; k < std::size(Backgrounds); ++k)
    s += std::string("<input class=\"bg\" type=\"radio\" name=\"bg\" id=\"bg-") + Backgrounds[k][0] + "\"" +
         (k == 0 ? " checked" : "") + "><label for=\"bg-" + Backgrounds[k][0] + "\">" + Backgrounds[k][1] + "</label>";
  s += "\n<main>\n";
  s += "<nav class=\"contents\"><a href=\"#summary\">Summary</a> · <a href=\"#lowest\">Lowest PSNR</a>";
  // The link appears when FailedList has something to list, so it does not point at a missing
  // heading.
  if (sum.Failed + sum.NotProcessed > 0) s += " · <a href=\"#failed\">Failed</a>";
  if (shared) s += " · <a href=\"#palettes\">Palettes</a>";
  s += " · <a href=\"#images\">Images</a></nav>\n";
  s += SummarySection(Run, sum, detailed);
  s += WorstList(Run, detailed);
  s += FailedList(Run, detailed);
  if (shared) s += PaletteContents(Run, sum);
  if (!detailed) s += "<p class=\"compact\">" + Num(long(Run.Images.size())) +
                      " images: the compact page lists each in a row; the JSON report holds every figure.</p>\n";
  AddImagesTable(ctx, detailed, page);
  if (shared && (detailed || Run.Palettes.size() <= CompactFromImages)) {
    // AddPaletteSections looks parts up by queue position, so the compact page passes an empty
    // part for every image, which leaves the palettes' own blocks and figures.
    std::vector<PagePart> none(Run.Images.size());
    AddPaletteSections(ctx, detailed ? parts : none, page);
  } else if (detailed) {
    for (PagePart& p : parts) AddPart(std::move(p), page);
  }
  // A palette shown with each of its images is one file in the folder.
  std::vector<PageFile> once;
  // Files are written several at once, so a name listed twice could be written by two threads at
  // the same time. The first entry of a name is kept, and the order stays as it was.
  for (const PageFile& f : page.Files)
    if (std::none_of(once.begin(), once.end(), [&f](const PageFile& o) { return o.Name == f.Name; })) once.push_back(f);
  page.Files = std::move(once);
  // Full-size pictures are files beside a page that embeds its thumbnails too.
  if (page.Folder.empty() && !page.Files.empty()) page.Folder = PageFolderName(PageName);
  // The script comes last because it looks up the view, the tables and the thumbnails as soon as
  // it runs, so they must be on the page before it.
  Tail(page) += "</main>\n<div id=\"view\"></div>\n<script>\n" + std::string(PageScript) + "</script>\n</body>\n</html>\n";
  return page;
}

std::string HtmlPage::Text() const {
  // Adds up the sizes first so that the joined text is allocated once; the pieces themselves are
  // left as they are.
  size_t size = 0;
  for (const std::string& p : Pieces) size += p.size();
  std::string text;
  text.reserve(size);
  for (const std::string& p : Pieces) text += p;
  return text;
}

}  // namespace report
