// The command line: switches into run settings, and the usage text.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sampling/ColorBins.h"
#include "driver/Driver.h"
#include "driver/Platform.h"
#include "driver/Settings.h"

namespace {

// '/' introduces switches as '-' does, but on this system it also begins every
// absolute path: an argument with a second '/' or that names an existing file
// or folder is a name.
bool IsSwitch(const char* arg) {
  if (arg[0] == '-' || arg[0] == '=') return true;
  if (arg[0] != '/') return false;
  struct stat st;
  return std::strchr(arg + 1, '/') == nullptr && ::stat(arg, &st) != 0;
}

// Walks the arguments; every value read goes through it so that a switch at the
// end of the line is a command error rather than a read past argv.
struct ArgWalk {
  int argc;
  char** argv;
  int next;  // index of the next unread argument
  int error = 0;

  const char* TakeValue() {
    if (next >= argc) {
      error = 1;
      return nullptr;
    }
    return argv[next++];
  }

  // Leading digits as "%d" reads them, but a number beyond the int range
  // saturates (so range checks refuse it) instead of wrapping to a small value.
  static bool ReadInt(const char* v, int& out) {
    if (!v) return false;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (end == v) return false;
    out = static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
    return true;
  }

  bool TakeInt(int& out) {
    if (!ReadInt(TakeValue(), out)) {
      error = 1;
      return false;
    }
    return true;
  }

  // A number that is not finite (nan, inf, or too large for a float) cannot be
  // clamped or used as a factor, so it is refused like one that does not convert.
  static bool ReadFloat(const char* v, float& out) {
    if (!v) return false;
    char* end = nullptr;
    float f = std::strtof(v, &end);
    if (end == v || !std::isfinite(f)) return false;
    out = f;
    return true;
  }

  bool TakeFloat(float& out) {
    if (!ReadFloat(TakeValue(), out)) {
      error = 1;
      return false;
    }
    return true;
  }

  // An integer in Lo..Hi; outside it is a command error and the setting stays.
  void IntInRange(int& setting, int Lo, int Hi) {
    int v;
    if (!TakeInt(v)) return;
    if (v < Lo || v > Hi) {
      error = 1;
      return;
    }
    setting = v;
  }

  bool ClampedFloat(float& setting, float Lo, float Hi) {
    float v;
    if (!TakeFloat(v)) return false;
    if (v < Lo) v = Lo;
    if (v > Hi) v = Hi;
    setting = v;
    return true;
  }

  bool Name(std::string& setting) {
    const char* v = TakeValue();
    if (v) setting = v;
    return v != nullptr;
  }

  // Two factors X Y: a second value of 0 repeats the first; one that is missing
  // or unconvertible also repeats it and is a command error.
  void FactorPair(float& X, float& Y) {
    const char* first = TakeValue();
    const char* second = TakeValue();
    float x;
    if (!ReadFloat(first, x) || x < 0.0f) {
      error = 1;
      return;
    }
    X = x;
    float y;
    if (!ReadFloat(second, y)) {
      Y = X;
      error = 1;
    } else if (y < 0.0f) {
      error = 1;
    } else {
      Y = (y == 0.0f) ? X : y;
    }
  }

  // Four characters, one per channel; each digit is its value, anything else 0,
  // then clamped to Lo..Hi.
  void Depths(unsigned char& R, unsigned char& G, unsigned char& B, unsigned char& A, int Lo, int Hi) {
    const char* v = TakeValue();
    if (!v) return;
    char c[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    int got = std::sscanf(v, "%c%c%c%c", &c[0][0], &c[1][0], &c[2][0], &c[3][0]);
    if (got < 4) error = 1;
    unsigned char* out[4] = {&R, &G, &B, &A};
    for (int i = 0; i < 4; ++i) {
      int d = std::atoi(c[i]);
      if (d < Lo) d = Lo;
      if (d > Hi) d = Hi;
      *out[i] = static_cast<unsigned char>(d);
    }
  }
};

void SetSwitchDefaults() {
  Infile.clear();
  Outfile.clear();
  ManualRequested = 0;
  DebugInfo = 0;
  OverrideWrite = 0;
  PcxOut = 0;
  TgaOut = 0;
  BmpOut = 1;
  PngOut = 0;
  Allow8 = 0;
  GlobalTargetColors = 256;
  GlobalBlackForce = 1;
  BinsLimit = 7000;
  DepthRed = DepthGreen = DepthBlue = DepthAlpha = 7;
  PreSampleDepthRed = PreSampleDepthGreen = PreSampleDepthBlue = 4;
  ColorSpace = 1;
  WeighMethod = 1;
  BestQuant = 0;
  SampleMips = 0;
  MipsLimit = 12;
  SizeBias = 0;
  ScaleX = ScaleY = 1.0f;
  DitherSetting = 0;
  CommonColors = 0;
  AutoCommon = 0;
  Clustering = 0;
  CommonError = 0.0f;
  ForcedPalette = 0;
  WritePalette = 0;
  RefScaling = 0;
  PalSmooth = 0;
  Synthesis = 0;
  BumpMake = 0;
  StreamMake = 0;
  CreateOutMask = 0;
  Trans = 0.0f;
  MaskCheckRequested = 0;
  MaskMagic = 0.5f;
  MaskMagicSpecified = 0;
  ColMask = 0;
  PinkScreen = 0;
  PinkMask = 0;
  VisibleAlpha = 0;
  MultiplyAlpha = 0;
  OnlyAlpha = 0;
  MaskFatness = 0.4999f;
  AlphaBias = 0.5f;
  CreateRamp = 0;
  Grey = 0;
  GreyPal = 0;
  FullRGBAOutput = 0;
  Modulate = 0;
  Invert = 0;
  SmoothSample = 0;
  SizeX = SizeY = 0.0f;
}

void SelectFormat(int Pcx, int Tga, int Bmp, int Png) {
  PcxOut = Pcx;
  TgaOut = Tga;
  BmpOut = Bmp;
  PngOut = Png;
}

// Matches one switch word against the keywords in their fixed order; false when none matches.
bool ApplySwitch(const char* w, ArgWalk& walk) {
  if (keymatch(w, "mips", 3)) SampleMips = 1;
  else if (keymatch(w, "ramp", 3)) CreateRamp = 1;
  else if (keymatch(w, "overwrite", 1)) OverrideWrite = 1;
  else if (keymatch(w, "pcx", 3)) SelectFormat(1, 0, 0, 0);
  else if (keymatch(w, "tga", 3)) SelectFormat(0, 1, 0, 0);
  else if (keymatch(w, "bmp", 3)) SelectFormat(0, 0, 1, 0);
  else if (keymatch(w, "grey", 3)) Grey = 1;
  else if (keymatch(w, "gray", 3)) Grey = 1;
  else if (keymatch(w, "greypal", 5)) GreyPal = 1;
  else if (keymatch(w, "graypal", 5)) GreyPal = 1;
  else if (keymatch(w, "RGBA", 4)) FullRGBAOutput = 1;
  else if (keymatch(w, "autocommon", 2)) {
    int n;
    if (walk.TakeInt(n)) {
      if (n > 1) {
        AutoCommon = n;
        Clustering = 1;
      } else {
        AutoCommon = 0;
        CommonColors = 1;
      }
    }
  }
  else if (keymatch(w, "ycc", 2)) ColorSpace = 1;
  else if (keymatch(w, "debug", 5)) DebugInfo = 1;
  else if (keymatch(w, "help", 4)) ManualRequested = 1;
  else if (keymatch(w, "?", 1)) ManualRequested = 1;
  else if (keymatch(w, "invert", 3)) Invert = 1;
  else if (keymatch(w, "8bitOK", 1)) Allow8 = 1;
  else if (keymatch(w, "best", 2)) BestQuant = 1;
  else if (keymatch(w, "fast", 2)) BestQuant = 2;
  else if (keymatch(w, "rgb", 2)) ColorSpace = 0;
  else if (keymatch(w, "palsmooth", 4)) PalSmooth = 1;
  else if (keymatch(w, "synthesis", 3)) Synthesis = 1;
  else if (keymatch(w, "modulate", 4)) Modulate = 1;
  else if (keymatch(w, "commoncolors", 3)) CommonColors = 1;
  else if (keymatch(w, "sizebias", 2)) SizeBias = 1;
  else if (keymatch(w, "black", 2)) GlobalBlackForce = 1;
  else if (keymatch(w, "palette", 2)) {
    if (walk.Name(InPalSource)) ForcedPalette = 1;
  }
  else if (keymatch(w, "writepalette", 3)) {
    if (walk.Name(OutPalName)) WritePalette = 1;
  }
  else if (keymatch(w, "refdir", 4)) {
    if (walk.Name(RefDir)) RefScaling = 1;
  }
  else if (keymatch(w, "outmask", 4)) CreateOutMask = 1;
  else if (keymatch(w, "makepal", 3)) (void)walk.Name(OutPalSource);
  else if (keymatch(w, "dither", 2)) walk.IntInRange(DitherSetting, 0, 100);
  else if (keymatch(w, "smooth", 3)) walk.IntInRange(SmoothSample, 1, 500);
  else if (keymatch(w, "scale", 2)) walk.FactorPair(ScaleX, ScaleY);
  else if (keymatch(w, "outsize", 4)) walk.FactorPair(SizeX, SizeY);
  else if (keymatch(w, "alphablue", 6)) VisibleAlpha = 1;
  else if (keymatch(w, "alphatest", 6)) MultiplyAlpha = 1;
  else if (keymatch(w, "alpha", 5)) {
    if (MultiplyAlpha == 0 && VisibleAlpha == 0) OnlyAlpha = 1;
  }
  else if (keymatch(w, "error", 3)) {
    if (walk.TakeFloat(CommonError)) Clustering = 1;
  }
  else if (keymatch(w, "trans", 3)) walk.TakeFloat(Trans);
  else if (keymatch(w, "fatmask", 2)) {
    if (walk.ClampedFloat(MaskFatness, 0.0f, 1.0f)) MaskCheckRequested = 1;
  }
  else if (keymatch(w, "abias", 2)) (void)walk.ClampedFloat(AlphaBias, 0.0f, 500.0f);
  else if (keymatch(w, "mask", 3)) {
    if (walk.ClampedFloat(MaskMagic, 0.0f, 1.0f)) {
      MaskCheckRequested = 1;
      MaskMagicSpecified = 1;
    }
  }
  else if (keymatch(w, "bump", 3)) {
    if (walk.ClampedFloat(BumpBias, 0.0f, 1024.0f)) BumpMake = 1;
  }
  else if (keymatch(w, "stream", 3)) {
    if (walk.ClampedFloat(StreamValue, 0.0f, 1024.0f)) StreamMake = 1;
  }
  else if (keymatch(w, "pinkscreen", 5)) {
    MaskMagic = 0.69f;
    PinkScreen = 1;
    MaskCheckRequested = 1;
  }
  else if (keymatch(w, "pinkmask", 5)) {
    ColMask = 1;
    MaskColorR = 255;
    MaskColorG = 0;
    MaskColorB = 255;
    MaskCheckRequested = 1;
    PinkMask = 1;
    GlobalBlackForce = 1;
  }
  else if (keymatch(w, "graymask", 5) || keymatch(w, "greymask", 5)) {
    ColMask = 1;
    MaskColorR = MaskColorG = MaskColorB = 128;
    MaskCheckRequested = 1;
  }
  else if (keymatch(w, "colmask", 5)) {
    // Blue first; nothing changes unless all three values are good.
    int bgr[3];
    bool ok = true;
    for (int& c : bgr) {
      if (!walk.TakeInt(c)) ok = false;
      else if (c < 0 || c > 255) ok = false;
    }
    if (ok) {
      ColMask = 1;
      MaskCheckRequested = 1;
      MaskColorB = bgr[0];
      MaskColorG = bgr[1];
      MaskColorR = bgr[2];
    } else {
      walk.error = 1;
    }
  }
  else if (keymatch(w, "method", 2)) walk.IntInRange(WeighMethod, 0, 4);
  else if (keymatch(w, "bins", 2)) walk.IntInRange(BinsLimit, 256, 500000);
  else if (keymatch(w, "depth", 2)) walk.Depths(DepthRed, DepthGreen, DepthBlue, DepthAlpha, 1, 8);
  else if (keymatch(w, "predepth", 2))
    walk.Depths(PreSampleDepthRed, PreSampleDepthGreen, PreSampleDepthBlue, PreSampleDepthAlpha, 5, 8);
  else if (keymatch(w, "colors", 1) || keymatch(w, "colours", 1)) {
    int n;
    if (walk.TakeInt(n)) {
      if (n < 1 || n > 256) {
        std::printf("Target number of colors should be in the range [1..256] \n");
        walk.error = 1;
      } else {
        GlobalTargetColors = n;
      }
    }
  }
  else if (keymatch(w, "png", 3)) SelectFormat(0, 0, 0, 1);
  else return false;
  return true;
}

void ApplyDerivedSettings() {
  if (BestQuant == 1) {
    DepthRed = 8;
    DepthGreen = 7;
    DepthBlue = 7;
    DepthAlpha = 7;
    if (BinsLimit < 14000) BinsLimit = 14000;
  } else if (BestQuant == 2) {
    if (BinsLimit > 3500) BinsLimit = 3500;
  }
  // The bin table stops growing at MaxBinsAllowed bins; an allowance above what it
  // can hold would let sampling stop early without the retry noticing, and the
  // rest of the image would never reach the palette.
  if (BinsLimit > MaxBinsAllowed - BinsHeadroom) BinsLimit = MaxBinsAllowed - BinsHeadroom;
  if (MaskMagicSpecified == 0 && ColMask == 1) MaskMagic = 0.0f;
  if (ScaleX == 0.0f) ScaleX = 1.0f;
  if (ScaleY == 0.0f) ScaleY = 1.0f;
  if (GlobalBlackForce == 1 && GlobalTargetColors >= 255) GlobalTargetColors = 255;
  if (CommonColors == 1 && AutoCommon > 1) AutoCommon = 0;
}

}  // namespace

bool keymatch(const char* arg, const char* keyword, int minchars) {
  size_t n = std::strlen(arg);
  if (n == 0 || n > std::strlen(keyword) || n < static_cast<size_t>(minchars < 0 ? 0 : minchars)) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(arg[i]) != LowerAscii(keyword[i])) return false;
  return true;
}

int parse_switches(int argc, char** argv) {
  SetSwitchDefaults();
  ArgWalk walk{argc, argv, 1};
  while (walk.next < argc) {
    const char* arg = argv[walk.next++];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      ManualRequested = 1;
    } else if (IsSwitch(arg)) {
      const char* word = arg + 1;
      if (!ApplySwitch(word, walk)) {
        std::printf(" Unrecognized command line argument encountered: [%s] \n", word);
        walk.error = 1;
      }
    } else if (Infile.empty()) {
      Infile = arg;
    } else if (Outfile.empty()) {
      Outfile = arg;
    } else {
      walk.error = 1;
    }
  }
  ApplyDerivedSettings();
  return walk.error;
}

void WriteManual() {
  std::printf(" Usage:   TINTFORM  [options] in_pic (out_pic/outpath) [options] \n");
  std::printf(" \n");
  std::printf(" When using wildcards in  in_pic  for batch processing, (outpath) may \n");
  std::printf(" be void, a destination path, or a string to prepend to all output files. \n\n");
  std::printf(" command line options: \n");
  std::printf("  -o             overwrite existing files without warning \n");
  std::printf("  -tga           write output in 8-bit targa format. \n");
  std::printf("  -pcx           write output in 8-bit pcx format (no alpha support!). default is BMP \n");
  std::printf("  -png           write output in 8-bit png format (palette with alpha). \n");
  std::printf("  -depth RGBA    start sampling color depths with depths R,G,B,A (range: 5..8) \n");
  std::printf("  -bins N        force upper limit to # of distinct input sample colors \n");
  std::printf("  -colors N      target number of colors to quantize to,  N = [1..256]\n");
  std::printf("  -common        create single common palette for all images \n");
  std::printf("  -black         force 'maskcolor' black included as palette color 0 \n");
  std::printf(" \n");
  std::printf("  Please read the manual for detailed instructions. \n");
  std::printf("  Switches can be abbreviated to any non-ambiguous size. \n");
}
