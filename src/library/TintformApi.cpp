// The C interface: the individual-palette steps on pixels held in memory.
//
// Each options object holds its run settings by value and a call hands them
// to the image's context, which every stage reads: calls share nothing, so
// any number of them run at once, whatever their options.
#include "tintform.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "driver/Switches.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

// The program's start state with the switch defaults applied, as a command
// line without switches leaves it.
RunSettings ProgramDefaults() {
  RunSettings Defaults;
  char Program[] = "tintform";
  char* Argv[] = {Program, nullptr};
  MessageLog Discarded(LogMode::Collect);
  const LogScope Scope(Discarded);
  parse_switches(Defaults, 1, Argv);
  return Defaults;
}

constexpr int MaxSide = 1 << 16;  // the readers' largest side

}  // namespace

struct tintform_options {
  RunSettings Settings;
  tintform_progress_fn Progress = nullptr;  // none: the calls are not watched
  void* ProgressUser = nullptr;
};

struct tintform_result {
  std::vector<PalEntry> Palette;  // the entries in use
  std::vector<unsigned char> Indices;
  int Width = 0;
  int Height = 0;
  std::string Log;
};

extern "C" {

tintform_options* tintform_options_new(void) {
  try {
    tintform_options* o = new tintform_options;
    o->Settings = ProgramDefaults();
    return o;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int tintform_options_parse(tintform_options* o, int argc, const char* const* argv) {
  if (!o || argc < 0 || (argc > 0 && !argv)) return TINTFORM_E_ARGUMENT;
  try {
    std::vector<std::string> Words{"tintform"};
    for (int i = 0; i < argc; ++i) {
      if (!argv[i]) return TINTFORM_E_ARGUMENT;
      Words.emplace_back(argv[i]);
    }
    std::vector<char*> Argv;
    for (std::string& w : Words) Argv.push_back(w.data());
    Argv.push_back(nullptr);

    RunSettings Parsed;
    MessageLog Discarded(LogMode::Collect);
    int Error;
    {
      const LogScope Scope(Discarded);
      Error = parse_switches(Parsed, static_cast<int>(Words.size()), Argv.data());
    }
    // A file name has no place in a library call, nor has the usage text.
    if (!Parsed.Infile.empty() || !Parsed.Outfile.empty() || Parsed.ManualRequested) Error = 1;
    if (!Error) o->Settings = std::move(Parsed);
    return Error ? TINTFORM_E_OPTIONS : 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

void tintform_options_set_progress(tintform_options* o, tintform_progress_fn progress, void* user) {
  if (!o) return;
  o->Progress = progress;
  o->ProgressUser = user;
}

void tintform_options_free(tintform_options* o) { delete o; }

int tintform_quantize(const tintform_options* o, const unsigned char* rgba, int width, int height,
                      tintform_result** out) {
  if (out) *out = nullptr;
  // Sizes beyond the readers' caps, or above the options' -maxpixels, are refused.
  if (!o || !rgba || !out || width < 1 || height < 1 || width > MaxSide || height > MaxSide ||
      static_cast<long long>(width) * height > o->Settings.MaxInputPixels)
    return TINTFORM_E_ARGUMENT;
  try {
    const RunSettings& Settings = o->Settings;
    Texture Tex;
    Tex.TargetColors = Settings.GlobalTargetColors;
    Tex.BlackForce = Settings.GlobalBlackForce;
    Tex.ImageWidth = width;
    Tex.ImageHeight = height;
    const size_t Pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    Tex.Bit32Map.resize(Pixels);
    for (size_t i = 0; i < Pixels; ++i)
      Tex.Bit32Map[i] = Pixel32{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};

    ImageContext Ctx(Settings, LogMode::Collect);
    Ctx.Image = &Tex;
    if (o->Progress)
      Ctx.Progress = [o](int Percent) { return o->Progress(Percent, o->ProgressUser) == 0; };
    RunOnceLines Once;
    bool Finished;
    {
      const LogScope Scope(Ctx.Log);
      Tex.ShowStats();
      Finished = QuantizeAndRemapOwnPalette(Ctx);
    }
    if (!Finished) return TINTFORM_E_ABORTED;
    const size_t OutPixels = static_cast<size_t>(Tex.OutWidth) * static_cast<size_t>(Tex.OutHeight);
    if (Tex.OutWidth < 1 || Tex.OutHeight < 1 || Tex.Bit8Map.size() != OutPixels)
      return TINTFORM_E_FAILED;

    tintform_result* r = new tintform_result;
    r->Palette.assign(Tex.FinalPalette.begin(), Tex.FinalPalette.begin() + Tex.FinalPaletteSize);
    r->Indices = std::move(Tex.Bit8Map);
    r->Width = Tex.OutWidth;
    r->Height = Tex.OutHeight;
    r->Log = Ctx.Log.TakeText(Once);
    *out = r;
    return 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

int tintform_result_palette(const tintform_result* r, unsigned char rgba[1024]) {
  if (!r || !rgba) return 0;
  std::memset(rgba, 0, 1024);
  for (size_t i = 0; i < r->Palette.size(); ++i) {
    rgba[4 * i] = r->Palette[i].r;
    rgba[4 * i + 1] = r->Palette[i].g;
    rgba[4 * i + 2] = r->Palette[i].b;
    rgba[4 * i + 3] = r->Palette[i].a;
  }
  return static_cast<int>(r->Palette.size());
}

const unsigned char* tintform_result_indices(const tintform_result* r, int* width, int* height) {
  if (width) *width = r ? r->Width : 0;
  if (height) *height = r ? r->Height : 0;
  return r ? r->Indices.data() : nullptr;
}

const char* tintform_result_log(const tintform_result* r) { return r ? r->Log.c_str() : ""; }

void tintform_result_free(tintform_result* r) { delete r; }

const char* tintform_strerror(int code) {
  switch (code) {
    case 0: return "success";
    case TINTFORM_E_ARGUMENT: return "invalid argument";
    case TINTFORM_E_OPTIONS: return "invalid switch or value";
    case TINTFORM_E_OUT_OF_MEMORY: return "out of memory";
    case TINTFORM_E_FAILED: return "the image could not be quantized";
    case TINTFORM_E_ABORTED: return "stopped by the progress callback";
    default: return "unknown error code";
  }
}

}  // extern "C"
