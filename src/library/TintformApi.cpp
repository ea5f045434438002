// The C interface: the individual-palette steps on pixels held in memory.
//
// The stages read the run settings as process-wide values, so a call installs
// its options' settings first. Calls whose options are equal share the
// installed settings and run at the same time; a call with other options waits
// until the calls before it are done and then installs its own.
#include "tintform.h"

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "driver/Switches.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "TextureClass/TextureClass.h"

namespace {

// A copy of every run setting.
struct SettingsSnapshot {
#define SETTING(Type, Name, Start, Reset) Type Name = Start;
#include "base/SettingsList.h"
#undef SETTING

  static SettingsSnapshot Installed() {
    SettingsSnapshot s;
#define SETTING(Type, Name, Start, Reset) s.Name = ::Name;
#include "base/SettingsList.h"
#undef SETTING
    return s;
  }

  void Install() const {
#define SETTING(Type, Name, Start, Reset) ::Name = Name;
#include "base/SettingsList.h"
#undef SETTING
  }

  bool operator==(const SettingsSnapshot& o) const {
#define SETTING(Type, Name, Start, Reset) \
  if (!(Name == o.Name)) return false;
#include "base/SettingsList.h"
#undef SETTING
    return true;
  }
};

// Guards the installed settings: shared while images are worked on with them,
// exclusive while they are replaced or a switch list is parsed.
std::shared_mutex SettingsLock;

// The program's start state with the switch defaults applied, as a command
// line without switches leaves it.
SettingsSnapshot ProgramDefaults() {
  ResetAllSettings();
  char Program[] = "tintform";
  char* Argv[] = {Program, nullptr};
  MessageLog Discarded(LogMode::Collect);
  const LogScope Scope(Discarded);
  parse_switches(1, Argv);
  return SettingsSnapshot::Installed();
}

// Holds the settings lock shared with Wanted installed.
class InstalledSettings {
 public:
  explicit InstalledSettings(const SettingsSnapshot& Wanted) {
    for (;;) {
      {
        std::shared_lock<std::shared_mutex> Shared(SettingsLock);
        if (SettingsSnapshot::Installed() == Wanted) {
          Lock = std::move(Shared);
          return;
        }
      }
      std::unique_lock<std::shared_mutex> Exclusive(SettingsLock);
      Wanted.Install();
    }
  }

 private:
  std::shared_lock<std::shared_mutex> Lock;
};

constexpr int MaxSide = 1 << 16;  // the readers' largest side

}  // namespace

struct tintform_options {
  SettingsSnapshot Settings;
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
    std::unique_lock<std::shared_mutex> Exclusive(SettingsLock);
    const SettingsSnapshot Saved = SettingsSnapshot::Installed();
    o->Settings = ProgramDefaults();
    Saved.Install();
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

    std::unique_lock<std::shared_mutex> Exclusive(SettingsLock);
    const SettingsSnapshot Saved = SettingsSnapshot::Installed();
    ResetAllSettings();
    MessageLog Discarded(LogMode::Collect);
    int Error;
    {
      const LogScope Scope(Discarded);
      Error = parse_switches(static_cast<int>(Words.size()), Argv.data());
    }
    // A file name has no place in a library call, nor has the usage text.
    if (!Infile.empty() || !Outfile.empty() || ManualRequested) Error = 1;
    if (!Error) o->Settings = SettingsSnapshot::Installed();
    Saved.Install();
    return Error ? TINTFORM_E_OPTIONS : 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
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
    const InstalledSettings Using(o->Settings);
    Texture Tex;
    Tex.TargetColors = GlobalTargetColors;
    Tex.BlackForce = GlobalBlackForce;
    Tex.ImageWidth = width;
    Tex.ImageHeight = height;
    const size_t Pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    Tex.Bit32Map.resize(Pixels);
    for (size_t i = 0; i < Pixels; ++i)
      Tex.Bit32Map[i] = Pixel32{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};

    ImageContext Ctx(LogMode::Collect);
    Ctx.Image = &Tex;
    RunOnceLines Once;
    {
      const LogScope Scope(Ctx.Log);
      Tex.ShowStats();
      QuantizeAndRemapOwnPalette(Ctx);
    }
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
    default: return "unknown error code";
  }
}

}  // extern "C"
