// Remap to a palette the caller gives, in its order: the program's -palette
// run on one image held in memory, watched by the options' progress callback
// before the remap (0) and after it (100).
#include <new>

#include "tintform.h"
#include "base/MessageLog.h"
#include "library/LibraryInternals.h"
#include "strategies/ImageSteps.h"

extern "C" {

int tintform_remap_rows(const tintform_options* o, const void* pixels, int width, int height, size_t stride,
                        int format, const unsigned char* palette, int entries, tintform_result** out) {
  if (out) *out = nullptr;
  if (!o || !out || !palette || entries < 1 || entries > PaletteEntries) return TINTFORM_E_ARGUMENT;
  const library::Rows In{static_cast<const unsigned char*>(pixels), width, height, stride, format};
  if (const int Bad = library::CheckRows(In, o->Settings)) return Bad;
  try {
    Texture Tex;
    library::TakeRows(In, o->Settings, Tex);
    Tex.FinalPalette = Palette{};
    for (int i = 0; i < entries; ++i) {
      const unsigned char* e = palette + 4 * i;
      Tex.FinalPalette[static_cast<size_t>(i)] = PalEntry{e[0], e[1], e[2], e[3]};
    }
    Tex.FinalPaletteSize = entries;
    constexpr int Remapped = 100;
    if (!library::GoOn(*o, 0)) return TINTFORM_E_ABORTED;
    MessageLog Log(LogMode::Collect);
    RunOnceLines Once;
    {
      const LogScope Scope(Log);
      Tex.ShowStats();
      LogPrintf("Remapping to palette..\n");
      RemapImage(o->Settings, Tex, nullptr);
    }
    if (!library::GoOn(*o, Remapped)) return TINTFORM_E_ABORTED;
    int Code = 0;
    *out = library::MakeResult(Tex, Log.TakeText(Once), Code);
    return Code;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

}  // extern "C"
