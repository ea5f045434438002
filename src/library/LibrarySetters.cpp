// Typed setters beside the switch parser: each changes what the options ask
// for as its switch does, and the settings that follow are made again, as if
// the switch came last on the command line.
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "tintform.h"
#include "driver/Switches.h"
#include "library/LibraryInternals.h"

namespace {

// Records the reason in o->Error and hands back the code, so a setter can refuse in one return
// statement. The settings stay as they were.
int Refuse(tintform_options* o, const char* Switch, const std::string& Why) {
  o->Error = std::string("switch ") + Switch + ": " + Why;
  return TINTFORM_E_OPTIONS;
}

// The shared path of the setters: Apply works on a copy of Requested, so running out of memory
// inside it leaves the options untouched. The error text is cleared only once the new settings are
// in place.
template <class F>
int Change(tintform_options* o, F Apply) {
  try {
    RunSettings Requested = o->Requested;
    Apply(Requested);
    // Settings is made anew from Requested here, so a value written straight to Settings would be
    // lost at the next change.
    library::SetRequested(*o, std::move(Requested));
    o->Error.clear();
    return 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

bool Within(int v, int Lo, int Hi) { return v >= Lo && v <= Hi; }

std::string OutsideText(int v, int Lo, int Hi) {
  return "value " + std::to_string(v) + " is outside [" + std::to_string(Lo) + ".." + std::to_string(Hi) + "]";
}

// An integer switch in Lo..Hi.
int SetInRange(tintform_options* o, const char* Switch, int v, int Lo, int Hi, int RunSettings::*Row) {
  if (!o) return TINTFORM_E_ARGUMENT;
  // The range is checked before Change runs, so a refused value never reaches the settings.
  if (!Within(v, Lo, Hi)) return Refuse(o, Switch, OutsideText(v, Lo, Hi));
  return Change(o, [&](RunSettings& s) { s.*Row = v; });
}

// The mask rows as the switch defaults leave them: no mask colour, no detection.
void ClearMask(RunSettings& s) {
  // The values come from a fresh object rather than literals, so a cleared mask follows whatever
  // SetSwitchDefaults sets.
  RunSettings d;
  d.SetSwitchDefaults();
  s.ColMask = d.ColMask;
  s.PinkMask = d.PinkMask;
  s.PinkScreen = d.PinkScreen;
  s.MaskCheckRequested = d.MaskCheckRequested;
  s.MaskMagic = d.MaskMagic;
  s.MaskMagicSpecified = d.MaskMagicSpecified;
  s.MaskColorR = d.MaskColorR;
  s.MaskColorG = d.MaskColorG;
  s.MaskColorB = d.MaskColorB;
}

}  // namespace

extern "C" {

int tintform_options_set_colors(tintform_options* o, int colors) {
  return SetInRange(o, "-colors", colors, 1, PaletteEntries, &RunSettings::GlobalTargetColors);
}

int tintform_options_set_mask(tintform_options* o, int mode, int r, int g, int b) {
  if (!o) return TINTFORM_E_ARGUMENT;
  // The mask switches themselves, applied to a cleared mask.
  std::vector<std::string> Words{"tintform"};
  switch (mode) {
    case TINTFORM_MASK_NONE:
      // Nothing needs parsing here: clearing the mask rows is the whole change, and r, g and b are
      // ignored.
      return Change(o, [](RunSettings& s) { ClearMask(s); });
    case TINTFORM_MASK_COLOR:
      // The components are checked in this mode alone; the other modes do not read them.
      for (int c : {r, g, b})
        if (!Within(c, 0, 255)) return Refuse(o, "-colmask", OutsideText(c, 0, 255));
      // The switch takes its values as blue, green, red: r = 255, g = 0, b = 128 becomes "-colmask
      // 128 0 255".
      Words.insert(Words.end(), {"-colmask", std::to_string(b), std::to_string(g), std::to_string(r)});
      break;
    case TINTFORM_MASK_PINK:
      Words.push_back("-pinkmask");
      break;
    case TINTFORM_MASK_GREY:
      Words.push_back("-greymask");
      break;
    case TINTFORM_MASK_PINKSCREEN:
      Words.push_back("-pinkscreen");
      break;
    default:
      return Refuse(o, "-colmask", "mask mode " + std::to_string(mode) + " is none of TINTFORM_MASK_*");
  }
  // The mask is cleared first because the switches only add to what is there; otherwise a pink
  // mask from an earlier call could remain beside a new mask colour.
  return Change(o, [&](RunSettings& s) {
    ClearMask(s);
    // These pointers lead into the strings of Words, which outlive them because Change runs this
    // function before it returns.
    std::vector<char*> Argv;
    for (std::string& w : Words) Argv.push_back(w.data());
    ApplySwitchWords(s, static_cast<int>(Argv.size()), Argv.data());
  });
}

int tintform_options_set_reserve_entry0(tintform_options* o, int reserve) {
  return SetInRange(o, "-black", reserve, 0, 1, &RunSettings::GlobalBlackForce);
}

int tintform_options_set_colorspace(tintform_options* o, int space) {
  // The value picks only the switch named in an error; a value outside the range is reported under
  // -rgb.
  return SetInRange(o, space == TINTFORM_COLORSPACE_YCBCR ? "-ycc" : "-rgb", space, TINTFORM_COLORSPACE_RGB,
                    TINTFORM_COLORSPACE_YCBCR, &RunSettings::ColorSpace);
}

int tintform_options_set_best(tintform_options* o, int effort) {
  // The range check relies on NORMAL being the lowest of the effort constants and FAST the
  // highest.
  return SetInRange(o, effort == TINTFORM_EFFORT_FAST ? "-fast" : "-best", effort, TINTFORM_EFFORT_NORMAL,
                    TINTFORM_EFFORT_FAST, &RunSettings::BestQuant);
}

int tintform_options_set_refine(tintform_options* o, int passes) {
  return SetInRange(o, "-refine", passes, 0, 100, &RunSettings::RefinePasses);
}

int tintform_options_set_dither(tintform_options* o, int strength) {
  return SetInRange(o, "-dither", strength, 0, 100, &RunSettings::DitherSetting);
}

int tintform_options_set_scale(tintform_options* o, float x, float y) {
  if (!o) return TINTFORM_E_ARGUMENT;
  // The finite test is needed beside the comparison: NaN < 0 is false, so NaN would pass the
  // second test alone.
  for (float f : {x, y})
    if (!std::isfinite(f) || f < 0.0f) return Refuse(o, "-scale", "factor " + std::to_string(f) + " is not a finite number of at least 0");
  return Change(o, [&](RunSettings& s) {
    s.ScaleX = x;
    // A y of 0 means the same factor as x: (0.5, 0) stores 0.5 twice, while (0.5, 2) is stored as
    // given.
    s.ScaleY = y == 0.0f ? x : y;
  });
}

int tintform_options_set_perceptual(tintform_options* o, int on) {
  return SetInRange(o, "-perceptual", on, 0, 1, &RunSettings::Perceptual);
}

}  // extern "C"
