// Batches: images taken one after another into records held in memory, one
// common palette or a few clustered ones made by the program's own batch code
// (through BatchRecords and caller-held DecodedImages), then each image
// remapped to its palette.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tintform.h"
#include "base/MessageLog.h"
#include "base/Settings.h"
#include "library/LibraryInternals.h"
#include "strategies/DecodedImages.h"
#include "strategies/ImageSteps.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"

struct tintform_batch {
  RunSettings Settings;  // the options' settings when the batch was made
  RunSettings RunWith;   // those of the run it makes (-common or -autocommon K)
  std::vector<Texture> Records;
  bool Ran = false;
  std::vector<std::unique_ptr<tintform_result>> Results;  // per image, after the run
  std::vector<int> PaletteOf;                             // per image
  std::vector<std::vector<PalEntry>> Palettes;
  std::string Log;
  tintform_progress_fn Progress = nullptr;  // the options' watcher, if any
  void* ProgressUser = nullptr;

  // Tells the watcher the share of the run done; false when it asks to stop.
  bool GoOn(int Percent) const { return !Progress || Progress(Percent, ProgressUser) == 0; }
};

namespace {

// The settings of the run Palettes asks for: -common, or -autocommon K.
RunSettings RunOf(const RunSettings& From, int Palettes) {
  RunSettings s = From;
  s.CommonColors = Palettes == 1 ? 1 : 0;
  s.AutoCommon = Palettes == 1 ? 0 : Palettes;
  s.Clustering = Palettes == 1 ? 0 : 1;
  s.CommonError = 0.0f;
  s.ForcedPalette = 0;
  s.WritePalette = 0;
  s.ReportName.clear();
  return s;
}

// The records at Members remapped to Palette on the worker pool, each with the
// lines the program prints for it, as its -common run remaps them.
void RemapMembers(tintform_batch& b, const std::vector<int>& Members, const Texture& Palette, int PaletteIndex,
                  const char* Line, std::vector<int>& Failed) {
  WorkImagesInQueueOrder(b.RunWith, nullptr, static_cast<int>(Members.size()), [&](int Index, ImageContext& Ctx, ImageTurns&) {
    const int Image = Members[static_cast<size_t>(Index)];
    Texture& Tex = b.Records[static_cast<size_t>(Image)];
    Ctx.Image = &Tex;
    Tex.FinalPalette = Palette.FinalPalette;
    Tex.FinalPaletteSize = Palette.FinalPaletteSize;
    LogPrintf(Line, EscapeControls(Tex.InFileName, false).c_str());
    if (Tex.ReadFromCaller) Tex.ReadTextureFile();  // the caller's rows, read for the remap
    Tex.ReleaseScaled();  // scaled afresh, as the program's read for the remap does
    Tex.ShowStats();
    LogPrintf("Remapping to palette...\n");
    RemapImage(*Ctx.Settings, Tex, nullptr);
    int Code = 0;
    b.Results[static_cast<size_t>(Image)].reset(library::MakeResult(Tex, std::string(), Code));
    if (Code) Failed[static_cast<size_t>(Image)] = Code;
    b.PaletteOf[static_cast<size_t>(Image)] = PaletteIndex;
    Tex.SleepTexture();
  });
}

std::vector<PalEntry> EntriesOf(const Texture& Palette) {
  return std::vector<PalEntry>(Palette.FinalPalette.begin(),
                               Palette.FinalPalette.begin() + std::clamp(Palette.FinalPaletteSize, 0, PaletteEntries));
}

int RunBatch(tintform_batch& b, int Palettes) {
  int Count = static_cast<int>(b.Records.size());
  // The run reads only these settings and works on the batch's own records
  // and clustering: batches share nothing, and none waits for another.
  b.RunWith = RunOf(b.Settings, Palettes);
  b.Results.clear();
  b.Results.resize(b.Records.size());
  b.PaletteOf.assign(b.Records.size(), -1);
  std::vector<int> Failed(b.Records.size(), 0);
  MessageLog Log(LogMode::Collect);
  RunOnceLines Once;
  DecodedImages Held = DecodedImages::HeldByCaller();
  const BatchRecords Records{b.Records, Count};
  bool Made = true;
  bool Stopped = !b.GoOn(0);
  // The common palette counts half the run, its remap the other half; the
  // shared run counts each image remapped.
  constexpr int CommonPaletteMade = 50;
  int Remapped = 0;
  {
    const LogScope Scope(Log);
    if (!Stopped && Palettes == 1) {
      std::vector<char> Missed(b.Records.size(), 0);
      const Texture Master = MakeCommonPalette(b.RunWith, Records, Held, Missed, nullptr);
      b.Palettes.push_back(EntriesOf(Master));
      Stopped = !b.GoOn(CommonPaletteMade);
      std::vector<int> All;
      for (int i = 0; i < Count; ++i) All.push_back(i);
      if (!Stopped) RemapMembers(b, All, Master, 0, "Remapping file to common palette:  %s\n", Failed);
    } else if (!Stopped) {
      bool Aborted = false;
      Made = MakeSharedPalettes(
          b.RunWith, Records, Held,
          [&](const std::vector<int>& Members, Texture& Master, const std::vector<char>&) {
            b.Palettes.push_back(EntriesOf(Master));
            RemapMembers(b, Members, Master, static_cast<int>(b.Palettes.size()) - 1, "Remapping file:  %s\n",
                         Failed);
            Remapped += static_cast<int>(Members.size());
            // The last cluster's share is told once the run is done.
            Stopped = Remapped < Count && !b.GoOn(static_cast<int>(100LL * Remapped / Count));
            return !Stopped;
          },
          Aborted, nullptr);
    }
  }
  if (!Stopped && !b.GoOn(100)) Stopped = true;
  if (Stopped) {
    b.Results.clear();
    b.PaletteOf.assign(b.Records.size(), -1);
    b.Palettes.clear();
    b.Log = Log.TakeText(Once);
    return TINTFORM_E_ABORTED;
  }
  b.Log = Log.TakeText(Once);
  if (!Made) return TINTFORM_E_FAILED;
  for (int Code : Failed)
    if (Code) return Code;
  return 0;
}

}  // namespace

extern "C" {

tintform_batch* tintform_batch_new(const tintform_options* o) {
  if (!o) return nullptr;
  try {
    tintform_batch* b = new tintform_batch;
    b->Settings = o->Settings;
    b->Progress = o->Progress;
    b->ProgressUser = o->ProgressUser;
    return b;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // extern "C"

namespace {

// A copied image is held decoded, as a batch run keeps an image it has read; a
// borrowed one is read from the caller's rows whenever the run reads it.
int AddImage(tintform_batch* b, const void* pixels, int width, int height, size_t stride, int format, bool Borrowed) {
  if (!b || b->Ran) return TINTFORM_E_ARGUMENT;
  const library::Rows In{static_cast<const unsigned char*>(pixels), width, height, stride, format};
  if (const int Bad = library::CheckRows(In, b->Settings)) return Bad;
  try {
    Texture Tex;
    if (Borrowed) {
      const RunSettings* Settings = &b->Settings;
      Tex.ReadFromCaller = [In, Settings](Texture& T) {
        library::TakeRows(In, *Settings, T);
        return true;
      };
      library::TakeSizes(In, b->Settings, Tex);
    } else {
      library::TakeRows(In, b->Settings, Tex);
      Tex.KeptDecoded = true;
    }
    Tex.InFileName = "image " + std::to_string(b->Records.size());
    b->Records.push_back(std::move(Tex));
    return 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

int tintform_batch_add(tintform_batch* b, const void* pixels, int width, int height, size_t stride, int format) {
  return AddImage(b, pixels, width, height, stride, format, false);
}

int tintform_batch_add_borrowed(tintform_batch* b, const void* pixels, int width, int height, size_t stride,
                                int format) {
  return AddImage(b, pixels, width, height, stride, format, true);
}

int tintform_batch_run(tintform_batch* b, int palettes) {
  if (!b || b->Ran || b->Records.empty() || palettes < 1) return TINTFORM_E_ARGUMENT;
  b->Ran = true;
  try {
    return RunBatch(*b, palettes);
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

int tintform_batch_images(const tintform_batch* b) { return b ? static_cast<int>(b->Records.size()) : 0; }

int tintform_batch_palettes(const tintform_batch* b) { return b ? static_cast<int>(b->Palettes.size()) : 0; }

int tintform_batch_palette(const tintform_batch* b, int k, unsigned char rgba[1024]) {
  if (!b || !rgba || k < 0 || static_cast<size_t>(k) >= b->Palettes.size()) return 0;
  std::fill(rgba, rgba + 1024, 0);
  const std::vector<PalEntry>& p = b->Palettes[static_cast<size_t>(k)];
  for (size_t i = 0; i < p.size(); ++i) {
    rgba[4 * i] = p[i].r;
    rgba[4 * i + 1] = p[i].g;
    rgba[4 * i + 2] = p[i].b;
    rgba[4 * i + 3] = p[i].a;
  }
  return static_cast<int>(p.size());
}

int tintform_batch_palette_of(const tintform_batch* b, int image) {
  if (!b || image < 0 || static_cast<size_t>(image) >= b->PaletteOf.size()) return -1;
  return b->PaletteOf[static_cast<size_t>(image)];
}

const tintform_result* tintform_batch_result(const tintform_batch* b, int image) {
  if (!b || image < 0 || static_cast<size_t>(image) >= b->Results.size()) return nullptr;
  return b->Results[static_cast<size_t>(image)].get();
}

const char* tintform_batch_log(const tintform_batch* b) { return b ? b->Log.c_str() : ""; }

void tintform_batch_free(tintform_batch* b) { delete b; }

}  // extern "C"
