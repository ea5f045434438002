#include "report/Recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "base/ProgramSettings.h"
#include "report/KeptRoom.h"
#include "report/Psnr.h"
#include "report/ReportHtml.h"
#include "report/ReportJson.h"
#include "report/Thumbnails.h"

namespace report {

namespace {

std::unique_ptr<Recorder> ActiveRecorder;

uint32_t Packed(const Pixel32& p) {
  return uint32_t(p.r) << 24 | uint32_t(p.g) << 16 | uint32_t(p.b) << 8 | p.a;
}

constexpr const char* NotProcessed = "not processed";
constexpr int ColourSetStartBits = 10;
constexpr int ColourSetFirstMaxBits = 15;
constexpr int ColourSetMaxGrowBits = 4;  // at most sixteen times the room at once
constexpr uint32_t ColourHashFactor = 0x9E3779B1u;  // 2^32 divided by the golden ratio, odd
constexpr size_t ManyColoursSamples = 4096;
constexpr size_t ManyColoursMinPixels = size_t(1) << 17;  // a set of fewer stays within the caches
constexpr size_t OpaqueColourWords = (size_t(1) << 24) / 64;

bool WrittenWithoutAlpha() {
  // The writer's own order of preference: BMP, PCX, TGA, PNG.
  return !BmpOut && PcxOut;
}

bool HasMaskColour(const Texture& Tex) { return Tex.MaskFlag || ColMask || PinkMask; }

bool WriteFile(const std::string& Name, const void* Data, size_t Count) {
  OutputFile file;
  if (!file.Open(Name)) return false;
  if (!file.Write(Data, Count)) return false;
  return file.Commit();
}

bool WritePieces(const std::string& Name, const std::vector<std::string>& Pieces) {
  OutputFile file;
  if (!file.Open(Name)) return false;
  for (const std::string& p : Pieces)
    if (!p.empty() && !file.Write(p.data(), p.size())) return false;
  return file.Commit();
}

// Makes the folder unless it is there; Made tells that this call made it.
bool MakeFolder(const std::string& Name, bool& Made) {
  Made = false;
  struct stat st;
  if (::stat(Name.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  Made = ::mkdir(Name.c_str(), 0777) == 0;
  return Made;
}

// The written 8-bit map: its size, the entries it uses and its thumbnail
// (when Thumbnails, left sampled when Sampled); false when the record holds no whole map.
bool MeasureMap(const Texture& Tex, const Palette& Written, bool Thumbnails, bool Sampled, ImageFigures& F) {
  const size_t pixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  if (pixels == 0 || Tex.Bit8Map.size() < pixels) return false;
  F.OutputWidth = Tex.OutWidth;
  F.OutputHeight = Tex.OutHeight;
  F.EntriesUsed = CountDistinctIndices(Tex.Bit8Map);
  if (Thumbnails && Sampled) F.OutputThumb = SampledIndexedThumbnail(Tex.Bit8Map.data(), Tex.OutWidth, Tex.OutHeight, Written);
  else if (Thumbnails) F.OutputThumb = MakeIndexedThumbnail(Tex.Bit8Map.data(), Tex.OutWidth, Tex.OutHeight, Written);
  return true;
}

}  // namespace

// The last failure line a writer printed on this thread.
thread_local std::string WriterLine;

Recorder::Recorder(std::string Name, std::vector<std::string> Arguments) : ReportName(std::move(Name)) {
  Run.Arguments = std::move(Arguments);
}

void Recorder::StartRun(const char* RunName, const std::vector<Texture>& Queue, int Count) {
  Run.Run = RunName;
  const size_t n = std::min(size_t(std::max(Count, 0)), Queue.size());
  QueuePosition.clear();
  Run.Images.assign(n, ImageFigures{});
  for (size_t i = 0; i < n; ++i) {
    QueuePosition[Queue[i].IDnumber] = int(i);
    Run.Images[i].Input = Queue[i].InFileName;
    Run.Images[i].Message = NotProcessed;
  }
  Run.Palettes.clear();
  OwnPalette.clear();
  Started.assign(n, {});
  Premeasured.clear();
  Premeasured.resize(n);
  OwnPsnr.assign(n, 0);
  KeptInput.clear();
  KeptInput.resize(n);
  Clocked.assign(n, 0);
  PendingPasses.clear();
}

int Recorder::IndexOf(const Texture& Tex) const {
  const auto it = QueuePosition.find(Tex.IDnumber);
  return it == QueuePosition.end() ? -1 : it->second;
}

void Recorder::Begin(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  Started[size_t(i)] = std::chrono::steady_clock::now();
  Clocked[size_t(i)] = 1;
}

void Recorder::StopClock(int Index) {
  if (!Clocked[size_t(Index)]) return;
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - Started[size_t(Index)];
  Run.Images[size_t(Index)].Seconds += d.count();
  Clocked[size_t(Index)] = 0;
}

void Recorder::Pause(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i >= 0) StopClock(i);
}

void Recorder::Pass(const Texture* Image, bool PreSample, int Red, int Green, int Blue, int Alpha, int Bins) {
  const SamplingPass pass{{Red, Green, Blue, Alpha}, Bins};
  const int i = Image ? IndexOf(*Image) : -1;
  if (i >= 0) {
    ImageFigures& f = Run.Images[size_t(i)];
    (PreSample ? f.PreSamplePasses : f.Passes).push_back(pass);
    return;
  }
  std::lock_guard<std::mutex> hold(Lock);
  PendingPasses.push_back(pass);
}

void Recorder::NoteFailureLine(const std::string& Line) { WriterLine = Line; }

int Recorder::AddPalette(const Texture& Owner, bool EntryZeroReserved, const std::vector<int>& Members,
                         std::vector<SamplingPass> Passes) {
  PaletteFigures p;
  p.Entries.assign(Owner.FinalPalette.begin(), Owner.FinalPalette.end());
  p.Colors = std::clamp(Owner.FinalPaletteSize, 0, PaletteEntries);
  p.EntryZeroReserved = EntryZeroReserved;
  p.Members = Members;
  p.Passes = std::move(Passes);
  const int index = int(Run.Palettes.size());
  for (int m : Members) {
    if (m < 0 || size_t(m) >= Run.Images.size()) continue;
    ImageFigures& f = Run.Images[size_t(m)];
    f.PaletteIndex = index;
    if (!p.Passes.empty()) f.Passes = p.Passes;
  }
  Run.Palettes.push_back(std::move(p));
  return index;
}

void Recorder::AddOwnPalette(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(Lock);
  AddPalette(Tex, QuantizedEntryZeroReserved(Tex), {i}, {});
  OwnPalette.resize(Run.Palettes.size(), 0);
  OwnPalette.back() = 1;
}

void Recorder::AddSmoothedPalette(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(Lock);
  AddPalette(Tex, false, {i}, {});
  OwnPalette.resize(Run.Palettes.size(), 0);
  OwnPalette.back() = 1;
}

void Recorder::PutOwnPalettesInQueueOrder() {
  OwnPalette.resize(Run.Palettes.size(), 0);
  if (std::find(OwnPalette.begin(), OwnPalette.end(), 1) == OwnPalette.end()) return;
  // Images worked on several threads at once quantize their palettes in any
  // order; the report lists them in the order of their images.
  std::vector<int> order(Run.Palettes.size());
  for (size_t p = 0; p < order.size(); ++p) order[p] = int(p);
  const auto key = [this](int p) {
    const PaletteFigures& pal = Run.Palettes[size_t(p)];
    return OwnPalette[size_t(p)] && !pal.Members.empty() ? pal.Members[0] : p;
  };
  std::stable_sort(order.begin(), order.end(), [&key](int a, int b) { return key(a) < key(b); });
  std::vector<int> newIndex(order.size());
  std::vector<PaletteFigures> sorted;
  for (size_t k = 0; k < order.size(); ++k) {
    newIndex[size_t(order[k])] = int(k);
    sorted.push_back(std::move(Run.Palettes[size_t(order[k])]));
  }
  Run.Palettes = std::move(sorted);
  for (ImageFigures& f : Run.Images)
    if (f.PaletteIndex >= 0 && size_t(f.PaletteIndex) < newIndex.size()) f.PaletteIndex = newIndex[size_t(f.PaletteIndex)];
  OwnPalette.assign(Run.Palettes.size(), 0);
}

void Recorder::AddSharedPalette(const Texture& Owner, const std::vector<Texture>& Queue,
                                const std::vector<int>& Positions) {
  std::vector<int> members;
  for (int k : Positions)
    if (k >= 0 && size_t(k) < Queue.size() && IndexOf(Queue[size_t(k)]) >= 0) members.push_back(IndexOf(Queue[size_t(k)]));
  std::lock_guard<std::mutex> hold(Lock);
  std::vector<SamplingPass> passes;
  passes.swap(PendingPasses);
  // A palette taken from an 8-bit file keeps all its entries as they are.
  const bool reserved = Owner.InputPaletteSize == 0 && QuantizedEntryZeroReserved(Owner);
  AddPalette(Owner, reserved, members, std::move(passes));
}

void Recorder::Finish(const Texture& Tex, bool Written, const std::string& FailureLine) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  bool reserved = false;
  bool remapped = false;  // remapped to a palette of the run, not made into a map
  {
    std::lock_guard<std::mutex> hold(Lock);
    StopClock(i);
    const int p = Run.Images[size_t(i)].PaletteIndex;
    if (p >= 0 && size_t(p) < Run.Palettes.size()) {
      PaletteFigures& pal = Run.Palettes[size_t(p)];
      reserved = pal.EntryZeroReserved;
      remapped = true;
      // The entries as written: the alpha display options change the palette during remapping.
      const Palette written = WrittenPalette(Tex);
      if (Written) pal.Entries.assign(written.begin(), written.end());
    }
  }
  // Measured outside the lock: images finishing on several threads measure at
  // once. A written image was measured when it was remapped.
  ImageFigures m;
  std::unique_ptr<ImageFigures>& early = Premeasured[size_t(i)];
  if (Written && early) {
    m = std::move(*early);
  } else if (early) {
    // Not written after all: only the input's figures stand (a clean mask's
    // record no longer holds the input as read).
    m.Width = early->Width;
    m.Height = early->Height;
    m.SourceColors = early->SourceColors;
    m.InputThumb = std::move(early->InputThumb);
  } else {
    MeasureImage(Tex, Written, reserved, FormatFromName(ReportName) == ReportFormat::Html, m);
  }
  early.reset();
  KeptInput[size_t(i)] = std::vector<Pixel32>();
  std::lock_guard<std::mutex> hold(Lock);
  ImageFigures& f = Run.Images[size_t(i)];
  f.Width = m.Width;
  f.Height = m.Height;
  f.SourceColors = m.SourceColors;
  f.Output = std::move(m.Output);
  f.OutputWidth = m.OutputWidth;
  f.OutputHeight = m.OutputHeight;
  f.EntriesUsed = m.EntriesUsed;
  f.EntryZeroReason = m.EntryZeroReason;
  const bool psnr = remapped || (Written && OwnPsnr[size_t(i)]);
  f.PsnrRgba = psnr ? m.PsnrRgba : NoPsnr;
  f.PsnrOverBlack = psnr ? m.PsnrOverBlack : NoPsnr;
  f.InputThumb = std::move(m.InputThumb);
  f.OutputThumb = std::move(m.OutputThumb);
  f.Written = Written;
  f.Message = Written ? std::string() : FailureLine.empty() ? WriterLine : FailureLine;
  WriterLine.clear();
  while (!f.Message.empty() && (f.Message.back() == '\n' || f.Message.back() == ' ')) f.Message.pop_back();
  while (!f.Message.empty() && f.Message.front() == ' ') f.Message.erase(0, 1);
}

void Recorder::Remapped(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  bool reserved = false;
  {
    std::lock_guard<std::mutex> hold(Lock);
    const int p = Run.Images[size_t(i)].PaletteIndex;
    reserved = p >= 0 && size_t(p) < Run.Palettes.size() && Run.Palettes[size_t(p)].EntryZeroReserved;
  }
  auto m = std::make_unique<ImageFigures>();
  const bool thumbs = FormatFromName(ReportName) == ReportFormat::Html;
  MeasureImage(Tex, true, reserved, thumbs, *m, thumbs && HoldSampled(Tex));
  Premeasured[size_t(i)] = std::move(m);
}

void Recorder::BeforeWrite(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i >= 0 && !Premeasured[size_t(i)]) Remapped(Tex);
}

void Recorder::PictureMapped(const Texture& Tex, const Texture& Picture) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  const bool thumbs = FormatFromName(ReportName) == ReportFormat::Html;
  auto m = std::make_unique<ImageFigures>();
  MeasureImage(Tex, false, false, thumbs, *m);  // the input only
  if (!MeasureMap(Picture, WrittenPalette(Picture), thumbs, false, *m)) return;
  m->Output = Tex.OutFileName;
  Premeasured[size_t(i)] = std::move(m);
}

void Recorder::KeepInput(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i >= 0) KeptInput[size_t(i)] = Tex.Bit32Map;
}

void Recorder::Cleaned(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::vector<Pixel32> input = std::move(KeptInput[size_t(i)]);
  KeptInput[size_t(i)] = std::vector<Pixel32>();
  const size_t pixels = size_t(std::max(Tex.ImageWidth, 0)) * size_t(std::max(Tex.ImageHeight, 0));
  if (pixels == 0 || input.size() < pixels || Tex.Bit32Map.size() < pixels) return;
  auto m = std::make_unique<ImageFigures>();
  MeasureTrueColour(input.data(), Tex.Bit32Map.data(), Tex.ImageWidth, Tex.ImageHeight, Tex.OutFileName,
                    FormatFromName(ReportName) == ReportFormat::Html, *m);
  Premeasured[size_t(i)] = std::move(m);
  OwnPsnr[size_t(i)] = 1;
}

bool Recorder::HoldSampled(const Texture& Tex) {
  const size_t bytes = SampledThumbnailBytes(std::max(Tex.OutWidth, Tex.ImageWidth), std::max(Tex.OutHeight, Tex.ImageHeight));
  if (SampledBytes.fetch_add(bytes) + bytes <= SampledThumbnailLimit) return true;
  SampledBytes.fetch_sub(bytes);
  return false;
}

void Recorder::EncodeSampledThumbnails() {
  // The largest first, so that no large one is left to a thread alone at the end.
  std::vector<Thumbnail*> thumbs;
  for (ImageFigures& f : Run.Images)
    for (Thumbnail* t : {&f.InputThumb, &f.OutputThumb})
      if (IsSampled(*t)) thumbs.push_back(t);
  const auto bytes = [](const Thumbnail* t) { return t->Colours.size() * sizeof(Pixel32) + t->Indices.size(); };
  std::stable_sort(thumbs.begin(), thumbs.end(), [&bytes](const Thumbnail* a, const Thumbnail* b) { return bytes(a) > bytes(b); });
  ParallelFor(int(thumbs.size()), 0, [&thumbs](int i) { EncodeThumbnail(*thumbs[size_t(i)]); });
  SampledBytes = 0;
}

bool Recorder::Write() {
  PutOwnPalettesInQueueOrder();
  bool ok = false;
  try {
    if (FormatFromName(ReportName) == ReportFormat::Json) {
      const std::string text = ReportJson(Run);
      ok = WriteFile(ReportName, text.data(), text.size());
    } else {
      // Encoded before the page is made, in jobs of one thumbnail each (finer
      // than the page's parts, so the threads end together), and so that the
      // page knows their real sizes for the folder decision.
      EncodeSampledThumbnails();
      ok = WriteReportPage(Run, ReportName);
    }
  } catch (const std::bad_alloc&) {
    std::printf("Out of memory.\n");
  }
  if (ok) std::printf(" Report written to %s \n", ReportName.c_str());
  else std::printf(" Could not write report %s \n", ReportName.c_str());
  return ok;
}

bool WriteReportPage(const RunFigures& Run, const std::string& Name, size_t InlineLimit) {
  const HtmlPage page = ReportHtml(Run, Name, InlineLimit);
  if (page.Folder.empty()) return WritePieces(Name, page.Pieces);
  bool made = false;
  if (!MakeFolder(page.Folder, made)) return false;
  std::vector<std::string> written;
  bool ok = true;
  for (const PageFile& f : page.Files) {
    const std::string file = page.Folder + "/" + f.Name;
    ok = WriteFile(file, f.Bytes->data(), f.Bytes->size());
    if (!ok) break;
    written.push_back(file);
  }
  ok = ok && WritePieces(Name, page.Pieces);
  if (ok) return true;
  // A page that cannot be written takes back the images written for it, and
  // the folder when it was made for them: a failed report leaves nothing behind.
  for (const std::string& file : written) ::unlink(file.c_str());
  if (made) ::rmdir(page.Folder.c_str());
  return false;
}

const char* RunName() {
  // The dispatch's order: the first run whose setting is on.
  if (PalSmooth) return "smoothing";
  if (Synthesis) return "selftest";
  if (BumpMake) return "bump";
  if (StreamMake) return "stream";
  if (ForcedPalette) return "forced";
  if (CommonColors) return "common";
  if (Trans > 0.0f) return "transparency";
  if (CreateOutMask) return "cleanmask";
  if (Clustering) return "shared";
  return "individual";
}

Recorder* Active() { return ActiveRecorder.get(); }

void StartRecorder(const std::string& Name, int argc, char** argv) {
  if (Name.empty()) {
    ActiveRecorder.reset();
    return;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ActiveRecorder = std::make_unique<Recorder>(Name, std::move(args));
}

void StopRecorder() { ActiveRecorder.reset(); }

std::vector<int> WholeQueue(int Count) {
  std::vector<int> members;
  for (int i = 0; i < Count; ++i) members.push_back(i);
  return members;
}

std::string FormatLine(const char* Format, const std::string& Name) {
  const int n = std::snprintf(nullptr, 0, Format, Name.c_str());
  if (n <= 0) return std::string();
  std::string line(size_t(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), Format, Name.c_str());
  line.resize(size_t(n));
  return line;
}

bool QuantizedEntryZeroReserved(const Texture& Owner) {
  return Owner.BlackForce || Owner.FinalPaletteSize < PaletteEntries;
}

Palette WrittenPalette(const Texture& Tex) {
  Palette p = Tex.FinalPalette;
  if (WrittenWithoutAlpha())
    for (PalEntry& e : p) e.a = 255;
  return p;
}

std::vector<Pixel32> WrittenPixels(const Texture& Tex) {
  std::vector<Pixel32> out(Tex.Bit8Map.size());
  const Palette p = WrittenPalette(Tex);
  for (size_t i = 0; i < out.size(); ++i) {
    const PalEntry& e = p[Tex.Bit8Map[i]];
    out[i] = Pixel32{e.r, e.g, e.b, e.a};
  }
  return out;
}

namespace {

// Tables each thread keeps from one image to the next (see KeptRoom.h).
struct CountingRoom {
  std::vector<uint32_t> Slots, OldSlots;
  std::vector<uint32_t> Start, Next;
  std::vector<uint16_t> Lower;
  std::vector<char> Seen;  // all clear between uses
  std::vector<uint64_t> OpaqueBits;  // all clear between uses
  std::vector<Pixel32> Others;
};

thread_local CountingRoom Room;

long long CountByHashing(const Pixel32* Pixels, size_t Count) {
  // A set of packed colours by open addressing, kept at most half full; 0
  // marks a free slot, so the colour 0 is counted apart. A pixel like the one
  // before it (most of a texture's flat parts) is not looked up again.
  std::vector<uint32_t>& slots = Room.Slots;
  // Room for a colour in eight pixels to begin with, within limits; it grows as needed.
  int bits = ColourSetStartBits;
  while (bits < ColourSetFirstMaxBits && (size_t(1) << bits) * 8 < Count) ++bits;
  slots.assign(size_t(1) << bits, 0);
  uint32_t mask = uint32_t((size_t(1) << bits) - 1);
  int shift = 32 - bits;
  size_t distinct = 0;
  bool zero = false;
  const auto insert = [&](uint32_t k) {
    for (uint32_t s = (k * ColourHashFactor) >> shift;; s = (s + 1) & mask) {
      if (slots[s] == k) return false;
      if (slots[s] == 0) {
        slots[s] = k;
        return true;
      }
    }
  };
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t k = Packed(Pixels[i]);
    if (i > 0 && k == Packed(Pixels[i - 1])) continue;
    if (k == 0) {
      zero = true;
      continue;
    }
    if (!insert(k)) continue;
    if (++distinct * 2 <= slots.size()) continue;
    // More room: at least twice as much, and room for twice the colours the
    // pixels so far foretell, so that an image of many colours grows the set
    // once or twice instead of at every doubling. The colours are placed
    // again by their longer hash.
    const size_t foretold = std::min(Count, distinct * (Count / (i + 1) + 1));
    int grow = 1;
    while (grow < ColourSetMaxGrowBits && (slots.size() << grow) < 2 * foretold) ++grow;
    std::vector<uint32_t>& old = Room.OldSlots;
    old.swap(slots);
    slots.assign(old.size() << grow, 0);
    mask = uint32_t(slots.size() - 1);
    shift -= grow;
    for (uint32_t v : old)
      if (v != 0) insert(v);
  }
  GiveBackIfLarge(slots);
  GiveBackIfLarge(Room.OldSlots);
  return (long long)distinct + (zero ? 1 : 0);
}

long long CountByGrouping(const Pixel32* Pixels, size_t Count) {
  // The colours grouped by their upper 16 bits in one counting pass (linear,
  // unlike a comparison sort); within a group the distinct lower halves are
  // told apart by a table of all 65536 values, cleared again after it.
  constexpr size_t Halves = size_t(1) << 16;
  std::vector<uint32_t>& start = Room.Start;
  start.assign(Halves + 1, 0);
  for (size_t i = 0; i < Count; ++i) ++start[(Packed(Pixels[i]) >> 16) + 1];
  for (size_t h = 1; h <= Halves; ++h) start[h] += start[h - 1];
  std::vector<uint16_t>& lower = Room.Lower;
  lower.resize(Count);
  std::vector<uint32_t>& next = Room.Next;
  next.assign(start.begin(), start.end() - 1);
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t k = Packed(Pixels[i]);
    lower[next[k >> 16]++] = uint16_t(k & 0xFFFF);
  }
  std::vector<char>& seen = Room.Seen;
  seen.resize(Halves, 0);
  long long distinct = 0;
  for (size_t h = 0; h < Halves; ++h) {
    const uint16_t* first = lower.data() + start[h];
    const uint16_t* last = lower.data() + start[h + 1];
    for (const uint16_t* v = first; v != last; ++v) {
      distinct += !seen[*v];
      seen[*v] = 1;
    }
    for (const uint16_t* v = first; v != last; ++v) seen[*v] = 0;
  }
  GiveBackIfLarge(lower);
  return distinct;
}

long long CountByBitmap(const Pixel32* Pixels, size_t Count) {
  // Opaque colours as bits of a map of all 2^24 of them (2 MiB), which an
  // image of tens of thousands of colours reaches faster than a set or a
  // grouping of them; the pixels that are not opaque are counted apart.
  std::vector<uint64_t>& bits = Room.OpaqueBits;
  bits.resize(OpaqueColourWords, 0);
  uint64_t* const map = bits.data();
  size_t distinct = 0, others = 0;
  for (size_t i = 0; i < Count; ++i) {
    const Pixel32 p = Pixels[i];
    if (p.a != 255) {
      ++others;
      continue;
    }
    const uint32_t k = Packed(p) >> 8;  // the colour without its alpha
    const uint64_t word = map[k >> 6], bit = uint64_t(1) << (k & 63);
    distinct += (word & bit) == 0;
    map[k >> 6] = word | bit;
  }
  std::fill(bits.begin(), bits.end(), 0);  // clear again before anything can throw
  if (others == 0) return (long long)distinct;
  std::vector<Pixel32>& rest = Room.Others;
  rest.clear();
  for (size_t i = 0; i < Count; ++i)
    if (Pixels[i].a != 255) rest.push_back(Pixels[i]);
  const long long restColours = CountByHashing(rest.data(), rest.size());
  GiveBackIfLarge(rest);
  return (long long)distinct + restColours;
}

enum class ColourCounting { Set, Grouping, OpaqueBitmap };

// How to count the image's colours. An image that seems to have tens of
// thousands of them (nine in ten samples of their own colour mean some 20,000
// or more) has too many for a set that stays in the caches: an opaque one is
// counted in the map of opaque colours, another by grouping them.
ColourCounting HowToCount(const Pixel32* Pixels, size_t Count) {
  if (Count < ManyColoursMinPixels) return ColourCounting::Set;
  std::vector<uint32_t> keys;
  const size_t step = Count / ManyColoursSamples;
  for (size_t i = 0; i < Count; i += step) keys.push_back(Packed(Pixels[i]));
  const bool opaque = std::all_of(keys.begin(), keys.end(), [](uint32_t k) { return (k & 255) == 255; });
  std::sort(keys.begin(), keys.end());
  const size_t distinct = size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
  if (distinct * 10 <= keys.size() * 9) return ColourCounting::Set;
  return opaque ? ColourCounting::OpaqueBitmap : ColourCounting::Grouping;
}

}  // namespace

long long CountDistinctColours(const Pixel32* Pixels, size_t Count) {
  switch (HowToCount(Pixels, Count)) {
    case ColourCounting::OpaqueBitmap: return CountByBitmap(Pixels, Count);
    case ColourCounting::Grouping: return CountByGrouping(Pixels, Count);
    default: return CountByHashing(Pixels, Count);
  }
}

int CountDistinctIndices(const std::vector<unsigned char>& Indices) {
  std::array<char, PaletteEntries> seen{};
  for (unsigned char i : Indices) seen[i] = 1;
  return int(std::count(seen.begin(), seen.end(), 1));
}

void MeasureImage(const Texture& Tex, bool Written, bool PaletteReservesEntryZero, bool Thumbnails,
                  ImageFigures& F, bool Sampled) {
  const size_t inputPixels = size_t(std::max(Tex.ImageWidth, 0)) * size_t(std::max(Tex.ImageHeight, 0));
  if (inputPixels > 0 && Tex.Bit32Map.size() >= inputPixels) {
    F.Width = Tex.ImageWidth;
    F.Height = Tex.ImageHeight;
    F.SourceColors = CountDistinctColours(Tex.Bit32Map.data(), inputPixels);
  }
  const size_t outPixels = size_t(std::max(Tex.OutWidth, 0)) * size_t(std::max(Tex.OutHeight, 0));
  // The input at the output's size: the image itself when the sizes agree (the
  // scaled copy has the colours of its fully transparent pixels cleared), else
  // the scaled copy the remapping worked from.
  const Pixel32* reference = nullptr;
  if (outPixels > 0 && F.Width == Tex.OutWidth && F.Height == Tex.OutHeight) reference = Tex.Bit32Map.data();
  else if (outPixels > 0 && Tex.TempMap.size() == outPixels && Tex.TempWidth == Tex.OutWidth) reference = Tex.TempMap.data();
  const bool haveReference = reference != nullptr;
  const auto thumbnail = Sampled ? SampledThumbnail : MakeThumbnail;
  if (Thumbnails && haveReference) F.InputThumb = thumbnail(reference, Tex.OutWidth, Tex.OutHeight);
  else if (Thumbnails && F.Width > 0) F.InputThumb = thumbnail(Tex.Bit32Map.data(), F.Width, F.Height);
  if (!Written) return;
  const Palette written = WrittenPalette(Tex);
  if (!MeasureMap(Tex, written, Thumbnails, Sampled, F)) return;
  F.Output = Tex.OutFileName;
  if (haveReference) {
    const PsnrFigures p = ComputePsnr(reference, Tex.Bit8Map.data(), written, outPixels);
    F.PsnrRgba = p.Rgba;
    F.PsnrOverBlack = p.OverBlack;
  }
  if (!PaletteReservesEntryZero) F.EntryZeroReason = EntryZero::None;
  else if (HasMaskColour(Tex)) F.EntryZeroReason = EntryZero::Mask;
  else if (haveReference && std::any_of(reference, reference + outPixels, [](const Pixel32& p) { return p.a == 0; }))
    F.EntryZeroReason = EntryZero::Transparent;
  else F.EntryZeroReason = EntryZero::Black;
}

void MeasureTrueColour(const Pixel32* Input, const Pixel32* Output, int Width, int Height,
                       const std::string& OutputName, bool Thumbnails, ImageFigures& F) {
  const size_t pixels = size_t(std::max(Width, 0)) * size_t(std::max(Height, 0));
  if (pixels == 0) return;
  F.Width = F.OutputWidth = Width;
  F.Height = F.OutputHeight = Height;
  F.SourceColors = CountDistinctColours(Input, pixels);
  F.Output = OutputName;
  F.EntriesUsed = NoEntries;
  F.EntryZeroReason = EntryZero::None;
  const PsnrFigures p = ComputePsnr(Input, Output, pixels);
  F.PsnrRgba = p.Rgba;
  F.PsnrOverBlack = p.OverBlack;
  if (!Thumbnails) return;
  F.InputThumb = MakeThumbnail(Input, Width, Height);
  F.OutputThumb = MakeThumbnail(Output, Width, Height);
}

}  // namespace report
