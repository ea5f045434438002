/*
 * Collects the figures of a run's images while they are worked on, then writes them to the reports
 * named at construction. StartRun comes first: it gives each queued image a slot, which later
 * calls find by the image's id. Remapped, Cleaned and PictureMapped measure an image early and
 * leave the result in Premeasured, where Finish picks it up and joins it with the palette, the
 * time and the failure reason. Palettes, pending passes and noted reasons change under Lock, since
 * images may finish on several threads. Write comes last: it orders the palettes, encodes the
 * thumbnails still sampled and produces the files.
 */
#include "report/Recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/MessageLog.h"
#include "base/Platform.h"
#include "base/WorkerPool.h"
#include "base/ProgramSettings.h"
#include "report/ImageMeasures.h"
#include "report/ReportFiles.h"
#include "report/ReportHtml.h"
#include "report/ReportJson.h"
#include "report/Thumbnails.h"

namespace report {

namespace {

// Gives -1, not 0, for an empty name, a missing file or anything but a regular file, so that an
// unknown size differs from an empty file.
long long FileBytes(const std::string& Name) {
  struct stat st;
  if (Name.empty() || ::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (long long)st.st_size;
}

constexpr const char* NotProcessed = "not processed";

}  // namespace

// Run keeps a pointer to this object's own Pictures, so it must not be used after the Recorder is
// gone. One HTML name among the reports is enough to set Page, which decides in StartRun whether
// thumbnails are made at all.
Recorder::Recorder(std::vector<std::string> Names, std::vector<std::string> Arguments)
    : ReportNames(std::move(Names)) {
  Run.Arguments = std::move(Arguments);
  Run.Pictures = &Pictures;
  for (const std::string& name : ReportNames) Page = Page || FormatFromName(name) == ReportFormat::Html;
}

// Resets everything kept per image and sizes it to n slots, so that later calls can write their
// own slot without growing a vector other threads use. Count is held between 0 and the queue's
// length: 5 for a queue of 3 gives 3 slots. Each image starts as not processed, which stands in
// the report unless Finish replaces it.
void Recorder::StartRun(const char* RunName, const std::vector<Texture>& Queue, int Count) {
  Run.Run = RunName;
  Run.BinsLimit = BinsLimit;
  RunStarted = std::chrono::steady_clock::now();
  const size_t n = std::min(size_t(std::max(Count, 0)), Queue.size());
  QueuePosition.clear();
  Run.Images.assign(n, ImageFigures{});
  // The compact page of a large run shows the outputs' thumbnails alone.
  Kinds = !Page ? Thumbs::None : CompactPage(Run) ? Thumbs::Output : Thumbs::All;
  for (size_t i = 0; i < n; ++i) {
    // Were an id to occur twice, the later position would win.
    QueuePosition[Queue[i].IDnumber] = int(i);
    Run.Images[i].Input = Queue[i].InFileName;
    Run.Images[i].Reason = NotProcessedCode;
    Run.Images[i].Message = NotProcessed;
  }
  Noted.assign(n, FailureReason{});
  Run.Palettes.clear();
  OwnPalette.clear();
  Started.assign(n, {});
  // The slots are unique pointers, which cannot be copied, so assign would not compile here.
  Premeasured.clear();
  Premeasured.resize(n);
  OwnPsnr.assign(n, 0);
  KeptInput.clear();
  KeptInput.resize(n);
  Clocked.assign(n, 0);
  PendingPasses.clear();
}

// -1 stands for an image that is not part of the run; callers test for it before indexing.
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

// Adds the span since Begin to the image's seconds, so work in several stretches sums up: 1.5 s, a
// Pause, then 0.5 s gives 2.0. Clearing Clocked makes a second stop add nothing, as when Finish
// follows a Pause.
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

// A pass for an image of the run goes straight into that image's list. Without one it waits in
// PendingPasses until AddSharedPalette takes it, and PreSample then plays no part.
void Recorder::Pass(const Texture* Image, bool PreSample, int Red, int Green, int Blue, int Alpha, int Bins, int Room,
                    int ImagesLeftOut, int FirstLeftOutSerial) {
  // The serial is turned into a queue position, -1 when it belongs to no image of the run.
  const auto first = QueuePosition.find(FirstLeftOutSerial);
  const SamplingPass pass{{Red, Green, Blue, Alpha}, Bins, Room, ImagesLeftOut,
                          first == QueuePosition.end() ? -1 : first->second};
  const int i = Image ? IndexOf(*Image) : -1;
  if (i >= 0) {
    ImageFigures& f = Run.Images[size_t(i)];
    (PreSample ? f.PreSamplePasses : f.Passes).push_back(pass);
    return;
  }
  std::lock_guard<std::mutex> hold(Lock);
  PendingPasses.push_back(pass);
}

// Kept aside until Finish, which uses it only if the image was not written and Finish was given no
// reason code of its own.
void Recorder::Failed(const Texture& Tex, FailureReason Why) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(Lock);
  Noted[size_t(i)] = std::move(Why);
}

// The caller holds Lock, since this changes both the palette list and the images' figures. Members
// are positions in Run.Images; one out of range gets no figures but stays in the palette's member
// list.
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
    // An empty list leaves the image's passes alone: those of an image with its own palette were
    // already recorded by Pass.
    if (!p.Passes.empty()) f.Passes = p.Passes;
  }
  Run.Palettes.push_back(std::move(p));
  return index;
}

// Flags the palette as belonging to one image, so that PutOwnPalettesInQueueOrder may move it. The
// flags can lag behind the palettes, because AddSharedPalette adds none: the resize fills the gap
// with 0 before the last is set to 1.
void Recorder::AddOwnPalette(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(Lock);
  AddPalette(Tex, QuantizedEntryZeroReserved(Tex), {i}, {});
  OwnPalette.resize(Run.Palettes.size(), 0);
  OwnPalette.back() = 1;
}

// Works as AddOwnPalette does, except that entry 0 is recorded as not reserved.
void Recorder::AddSmoothedPalette(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  std::lock_guard<std::mutex> hold(Lock);
  AddPalette(Tex, false, {i}, {});
  OwnPalette.resize(Run.Palettes.size(), 0);
  OwnPalette.back() = 1;
}

// Sorts the palettes and then renumbers the images' references to them. Takes no lock, so it has
// to run after the images' threads are done.
void Recorder::PutOwnPalettesInQueueOrder() {
  OwnPalette.resize(Run.Palettes.size(), 0);
  if (std::find(OwnPalette.begin(), OwnPalette.end(), 1) == OwnPalette.end()) return;
  // Images worked on several threads at once quantize their palettes in any
  // order; the report lists them in the order of their images.
  std::vector<int> order(Run.Palettes.size());
  for (size_t p = 0; p < order.size(); ++p) order[p] = int(p);
  // An image's own palette sorts by its image's position, any other by its present index. Own
  // palettes added for images 2, 0, 1 have the keys 2, 0, 1, so the order becomes 1, 2, 0.
  const auto key = [this](int p) {
    const PaletteFigures& pal = Run.Palettes[size_t(p)];
    return OwnPalette[size_t(p)] && !pal.Members.empty() ? pal.Members[0] : p;
  };
  std::stable_sort(order.begin(), order.end(), [&key](int a, int b) { return key(a) < key(b); });
  std::vector<int> newIndex(order.size());
  std::vector<PaletteFigures> sorted;
  for (size_t k = 0; k < order.size(); ++k) {
    // Maps old index to new, the inverse of order: in that example old palette 0 becomes 2, which
    // is what image 2 must now refer to.
    newIndex[size_t(order[k])] = int(k);
    sorted.push_back(std::move(Run.Palettes[size_t(order[k])]));
  }
  Run.Palettes = std::move(sorted);
  for (ImageFigures& f : Run.Images)
    if (f.PaletteIndex >= 0 && size_t(f.PaletteIndex) < newIndex.size()) f.PaletteIndex = newIndex[size_t(f.PaletteIndex)];
  // With the flags cleared, another call returns early instead of sorting again.
  OwnPalette.assign(Run.Palettes.size(), 0);
}

// Positions index Queue, while the palette's members are positions in the run, so each goes
// through its image's id; those outside the queue or the run are dropped.
void Recorder::AddSharedPalette(const Texture& Owner, const std::vector<Texture>& Queue,
                                const std::vector<int>& Positions) {
  std::vector<int> members;
  for (int k : Positions)
    if (k >= 0 && size_t(k) < Queue.size() && IndexOf(Queue[size_t(k)]) >= 0) members.push_back(IndexOf(Queue[size_t(k)]));
  std::lock_guard<std::mutex> hold(Lock);
  std::vector<SamplingPass> passes;
  // The swap also empties PendingPasses, so the next shared palette does not inherit these passes.
  passes.swap(PendingPasses);
  // A palette taken from an 8-bit file keeps all its entries as they are.
  const bool reserved = Owner.InputPaletteSize == 0 && QuantizedEntryZeroReserved(Owner);
  AddPalette(Owner, reserved, members, std::move(passes));
}

// Works in three steps: under Lock it stops the clock and reads the palette, without Lock it takes
// or makes the measurements, and under Lock again it fills in the image's figures.
void Recorder::Finish(const Texture& Tex, bool Written, const FailureReason& Why) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  bool reserved = false;
  bool remapped = false;  // remapped to a palette of the run, not made into a map
  {
    std::lock_guard<std::mutex> hold(Lock);
    StopClock(i);
    const int p = Run.Images[size_t(i)].PaletteIndex;
    if (p >= 0 && size_t(p) < Run.Palettes.size()) {
      // This reference is good only while Lock is held: another thread adding a palette can move
      // the whole list.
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
    m.Read = early->Read;
    m.InputThumb = std::move(early->InputThumb);
  } else {
    MeasureImage(Tex, Written, reserved, Kinds, m);
  }
  early.reset();
  // Assigning a new vector frees the pixels at once, where clear would keep the memory until the
  // run ends.
  KeptInput[size_t(i)] = std::vector<Pixel32>();
  std::lock_guard<std::mutex> hold(Lock);
  // Copied field by field because the slot already holds what m lacks: the input's name, the
  // seconds, the passes and the palette index.
  ImageFigures& f = Run.Images[size_t(i)];
  f.Width = m.Width;
  f.Height = m.Height;
  f.SourceColors = m.SourceColors;
  f.Output = std::move(m.Output);
  f.OutputWidth = m.OutputWidth;
  f.OutputHeight = m.OutputHeight;
  f.EntriesUsed = m.EntriesUsed;
  f.EntryZeroReason = m.EntryZeroReason;
  // PSNR is reported for an image remapped to a palette of the run, or for a written one that
  // Cleaned measured; for others the measured values are replaced by NoPsnr.
  const bool psnr = remapped || (Written && OwnPsnr[size_t(i)]);
  f.PsnrRgba = psnr ? m.PsnrRgba : NoPsnr;
  f.PsnrOverBlack = psnr ? m.PsnrOverBlack : NoPsnr;
  f.Exact = psnr && m.Exact;
  f.InputThumb = std::move(m.InputThumb);
  f.OutputThumb = std::move(m.OutputThumb);
  f.DiffThumb = std::move(m.DiffThumb);
  f.InputFull = Written ? m.InputFull : StoredPicture{};
  f.OutputFull = Written ? m.OutputFull : StoredPicture{};
  f.Used = m.Used;
  f.Read = m.Read;
  f.Written = Written;
  f.OutputBytes = Written ? FileBytes(f.Output) : -1;
  // The reason passed in wins if it has a code, then the one noted by Failed; if neither has a
  // code, the report says "failed".
  const FailureReason& why = Written || !Why.Code.empty() ? Why : Noted[size_t(i)];
  f.Reason = Written ? std::string() : why.Code.empty() ? std::string("failed") : why.Code;
  f.Message = Written ? std::string() : why.Message;
  Noted[size_t(i)] = FailureReason{};
}

// Measures the image as if written and leaves the result for Finish, which drops the output's part
// if the write then fails. Lock is held only to look up the palette, so that several images can be
// measured at once.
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
  // The compact page's thumbnails are encoded at once: small, and many.
  MeasureImage(Tex, true, reserved, Kinds, *m, Kinds == Thumbs::All && HoldSampled(Tex));
  StoreFullSize(Tex, *m);
  Premeasured[size_t(i)] = std::move(m);
}

// The two pictures are kept as a pair: if either cannot be stored, both places are emptied, so the
// page never gets one without the other.
void Recorder::StoreFullSize(const Texture& Tex, ImageFigures& F) {
  if (Kinds != Thumbs::All || !WantsFullSize(Tex)) return;
  std::vector<unsigned char> input, output;
  if (!FullSizePictures(Tex, input, output)) return;
  F.InputFull = Pictures.Put(input);
  F.OutputFull = Pictures.Put(output);
  if (F.InputFull.Bytes == 0 || F.OutputFull.Bytes == 0) F.InputFull = F.OutputFull = StoredPicture{};
}

// Measures only when nothing is waiting, so that the results of Remapped, Cleaned or PictureMapped
// are not overwritten.
void Recorder::BeforeWrite(const Texture& Tex) {
  const int i = IndexOf(Tex);
  if (i >= 0 && !Premeasured[size_t(i)]) Remapped(Tex);
}

// Takes the input's figures from Tex and the output's from Picture, a separate record holding the
// map. If that holds no whole map, nothing is stored and Finish measures Tex itself.
void Recorder::PictureMapped(const Texture& Tex, const Texture& Picture) {
  const int i = IndexOf(Tex);
  if (i < 0) return;
  auto m = std::make_unique<ImageFigures>();
  MeasureImage(Tex, false, false, Kinds, *m);  // the input only
  if (!MeasureMap(Picture, WrittenPalette(Picture), Kinds != Thumbs::None, false, *m)) return;
  m->Output = Tex.OutFileName;
  Premeasured[size_t(i)] = std::move(m);
}

// Copies the pixels, because Cleaned compares them with what Bit32Map holds by then.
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
  // Both buffers must cover the whole image before their pointers are handed on. Otherwise nothing
  // is premeasured, and Finish falls back to MeasureImage.
  if (pixels == 0 || input.size() < pixels || Tex.Bit32Map.size() < pixels) return;
  auto m = std::make_unique<ImageFigures>();
  MeasureTrueColour(input.data(), Tex.Bit32Map.data(), Tex.ImageWidth, Tex.ImageHeight, Tex.OutFileName,
                    Kinds, *m);
  Premeasured[size_t(i)] = std::move(m);
  // Such an image may have no palette in the run, so this flag is what lets Finish report its
  // PSNR.
  OwnPsnr[size_t(i)] = 1;
}

// Claims room for an image's sampled thumbnails before checking, so that two threads cannot both
// take the last of it. With a limit of 100 and 90 held, a claim of 20 reaches 110, is given back
// and returns false; the thumbnails are then encoded at once.
bool Recorder::HoldSampled(const Texture& Tex) {
  const size_t bytes = SampledThumbnailBytes(std::max(Tex.OutWidth, Tex.ImageWidth), std::max(Tex.OutHeight, Tex.ImageHeight));
  if (SampledBytes.fetch_add(bytes) + bytes <= SampledThumbnailLimit) return true;
  SampledBytes.fetch_sub(bytes);
  return false;
}

void Recorder::EncodeSampledThumbnails() {
  // The largest first, so that no large one is left to a thread alone at the end.
  std::vector<Thumbnail*> thumbs;
  // The list points into Run.Images, which must not be resized until the encoding ends.
  for (ImageFigures& f : Run.Images)
    for (Thumbnail* t : {&f.InputThumb, &f.OutputThumb, &f.DiffThumb})
      if (IsSampled(*t)) thumbs.push_back(t);
  const auto bytes = [](const Thumbnail* t) { return t->Colours.size() * sizeof(Pixel32) + t->Indices.size(); };
  std::stable_sort(thumbs.begin(), thumbs.end(), [&bytes](const Thumbnail* a, const Thumbnail* b) { return bytes(a) > bytes(b); });
  ParallelFor(int(thumbs.size()), 0, [&thumbs](int i) { EncodeThumbnail(*thumbs[size_t(i)]); });
  // None are held sampled any more, so the whole allowance is free again.
  SampledBytes = 0;
}

// Tries every report even after one has failed, and returns true only if all were written.
bool Recorder::Write() {
  PutOwnPalettesInQueueOrder();
  // Taken before any report is made, so the run's time leaves out the encoding and writing below.
  Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - RunStarted).count();
  bool all = true;
  bool encoded = false;
  for (const std::string& name : ReportNames) {
    bool ok = false;
    (void)TakeOutputFailureReason();  // a reason an earlier file left is not this report's
    try {
      if (FormatFromName(name) == ReportFormat::Json) {
        ok = WriteReportJson(Run, name);
      } else {
        // Encoded before the page is made, in jobs of one thumbnail each (finer
        // than the page's parts, so the threads end together), and so that the
        // page knows their real sizes for the folder decision.
        if (!encoded) EncodeSampledThumbnails();
        // Set only after the encoding has returned: if it runs out of memory, the next page tries
        // again.
        encoded = true;
        ok = WriteReportPage(Run, name);
      }
    } catch (const std::bad_alloc&) {
      std::printf("Out of memory.\n");
    }
    if (ok) {
      std::printf(" Report written to %s \n", EscapeControls(name, false).c_str());
    } else {
      std::printf(" Could not write report %s \n", EscapeControls(name, false).c_str());
      // The reason is an errno value; 0 means that none was recorded, and no line is printed.
      if (const int reason = TakeOutputFailureReason()) std::printf(" Reason: %s \n", std::strerror(reason));
    }
    all = all && ok;
  }
  return all;
}

// Several settings may be on together: with CommonColors and Clustering both set, the name is
// "common".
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

// Returns null when no report is asked for, so callers must test the pointer. The arguments start
// at 1, leaving out the program's name.
std::unique_ptr<Recorder> MakeRecorder(const std::vector<std::string>& Names, int argc, char** argv) {
  if (Names.empty()) return nullptr;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return std::make_unique<Recorder>(Names, std::move(args));
}

// The positions 0 to Count - 1: 3 gives 0, 1, 2, and zero or less gives an empty list.
std::vector<int> WholeQueue(int Count) {
  std::vector<int> members;
  for (int i = 0; i < Count; ++i) members.push_back(i);
  return members;
}

// Formats twice: the first call only measures, the second writes. Format may take one string
// argument at most. "Read %s" with "a.png" measures 10, so 11 bytes are made to fit the closing
// zero, which the last resize removes. An error or an empty result gives an empty string.
std::string FormatLine(const char* Format, const std::string& Name) {
  const int n = std::snprintf(nullptr, 0, Format, Name.c_str());
  if (n <= 0) return std::string();
  std::string line(size_t(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), Format, Name.c_str());
  line.resize(size_t(n));
  return line;
}

}  // namespace report
