// The command line: switches into run settings, and the usage text.
#include "driver/Switches.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Platform.h"
#include "base/Settings.h"
#include "base/WorkerPool.h"
#include "report/ReportData.h"
#include "sampling/ColorBins.h"
#include "strategies/DecodedImages.h"
#include "base/MessageLog.h"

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

// printf onto the end of Text.
void AppendF(std::string& Text, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& Text, const char* Format, ...) {
  std::va_list args;
  va_start(args, Format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, Format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = Text.size();
    Text.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&Text[at], static_cast<size_t>(n) + 1, Format, again);
    Text.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// An argument as the messages show it: every control character escaped, line
// ends included, so that a value never starts a line of its own.
std::string Shown(const std::string& Arg) { return EscapeControls(Arg, false); }

// "[Lo..Hi]". Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
// about a literal put before a temporary string with operator+.
std::string RangeText(const std::string& Lo, const std::string& Hi) {
  std::string Text = "[";
  Text += Lo;
  Text += "..";
  Text += Hi;
  Text += ']';
  return Text;
}

// Walks the arguments; every value read goes through it so that a switch at the
// end of the line is a command error rather than a read past argv. A command
// error sets error and adds a line naming the switch and the value to Messages.
struct ArgWalk {
  ArgWalk(RunSettings& Into, int Argc, char** Argv) : S(Into), argc(Argc), argv(Argv) {}

  RunSettings& S;  // the settings the switches fill
  int argc = 0;
  char** argv = nullptr;
  int next = 1;  // index of the next unread argument
  int error = 0;
  std::string Messages;        // the parse's lines, in argument order
  const char* Switch = "";     // keyword of the switch being applied
  bool MissingSaid = false;    // the switch's missing value was reported
  std::string Refused;         // the first switch refused, as "-keyword" (or the word itself)

  void StartSwitch(const char* Keyword) {
    Switch = Keyword;
    MissingSaid = false;
  }

  void NotANumber(const char* v) {
    error = 1;
    AppendF(Messages, " Value [%s] of switch -%s is not a number. \n", Shown(v).c_str(), Switch);
  }

  void Outside(const char* v, const char* Range) {
    error = 1;
    AppendF(Messages, " Value %s of switch -%s is outside %s. \n", Shown(v).c_str(), Switch, Range);
  }

  const char* TakeValue() {
    if (next >= argc) {
      error = 1;
      if (!MissingSaid) AppendF(Messages, " Switch -%s needs a value. \n", Switch);
      MissingSaid = true;
      return nullptr;
    }
    return argv[next++];
  }

  // A whole decimal number (leading blanks allowed); text after the digits
  // ("16abc", "1.5", "1e6") makes it no number. A number beyond the int range
  // saturates (so range checks refuse it) instead of wrapping to a small value.
  static bool ReadInt(const char* v, int& out) {
    if (!v) return false;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (end == v || *end != '\0') return false;
    out = static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
    return true;
  }

  // Reads an integer value; Taken is the text it came from (for range messages).
  bool TakeInt(int& out, const char** Taken = nullptr) {
    const char* v = TakeValue();
    if (Taken) *Taken = v;
    if (!v) return false;
    if (!ReadInt(v, out)) {
      NotANumber(v);
      return false;
    }
    return true;
  }

  // A number that is not finite (nan, inf, or too large for a float) cannot be
  // clamped or used as a factor, so it is refused like one that does not
  // convert, and so is one with text after it ("0.5x").
  static bool ReadFloat(const char* v, float& out) {
    if (!v) return false;
    char* end = nullptr;
    float f = std::strtof(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(f)) return false;
    out = f;
    return true;
  }

  bool TakeFloat(float& out) {
    const char* v = TakeValue();
    if (!v) return false;
    if (!ReadFloat(v, out)) {
      NotANumber(v);
      return false;
    }
    return true;
  }

  // An integer in Lo..Hi; outside it is a command error and the setting stays.
  void IntInRange(int& setting, int Lo, int Hi) {
    int v;
    const char* text = nullptr;
    if (!TakeInt(v, &text)) return;
    if (v < Lo || v > Hi) {
      Outside(text, RangeText(std::to_string(Lo), std::to_string(Hi)).c_str());
      return;
    }
    setting = v;
  }

  // A number in Lo..Hi; outside it is a command error and the setting stays.
  void FloatInRange(float& setting, float Lo, float Hi) {
    const char* text = next < argc ? argv[next] : nullptr;
    float v;
    if (!TakeFloat(v)) return;
    if (v < Lo || v > Hi) {
      char range[64];
      std::snprintf(range, sizeof range, "[%g..%g]", static_cast<double>(Lo), static_cast<double>(Hi));
      Outside(text, range);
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

  // A factor value for FactorPair: false (and the message) when it is missing,
  // not a number or negative.
  bool Factor(const char* v, float& out) {
    if (!v) {
      error = 1;
      return false;
    }
    if (!ReadFloat(v, out)) {
      NotANumber(v);
      return false;
    }
    if (out < 0.0f) {
      Outside(v, "[0..]");
      return false;
    }
    return true;
  }

  // Two factors X Y: a second value of 0 repeats the first; one that is missing
  // or unconvertible also repeats it and is a command error.
  void FactorPair(float& X, float& Y) {
    const char* first = TakeValue();
    const char* second = TakeValue();
    float x;
    if (!Factor(first, x)) return;
    X = x;
    float y;
    if (!second || !ReadFloat(second, y)) {
      Y = X;
      (void)Factor(second, y);
    } else if (Factor(second, y)) {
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
    if (got < 4 || std::strlen(v) > 4)
      Outside(v, RangeText(std::string(4, char('0' + Lo)), std::string(4, char('0' + Hi))).c_str());
    unsigned char* out[4] = {&R, &G, &B, &A};
    for (int i = 0; i < 4; ++i) {
      int d = std::atoi(c[i]);
      if (d < Lo) d = Lo;
      if (d > Hi) d = Hi;
      *out[i] = static_cast<unsigned char>(d);
    }
  }
};

void SelectFormat(RunSettings& S, int Pcx, int Tga, int Bmp, int Png) {
  S.FormatChosen = 1;
  S.PcxOut = Pcx;
  S.TgaOut = Tga;
  S.BmpOut = Bmp;
  S.PngOut = Png;
}

// The compound switches: those that set several settings or read several values.

// -autocommon N: N > 1 makes N shared palettes by clustering, anything lower one common palette.
void AutoCommonSwitch(ArgWalk& walk) {
  int n;
  if (!walk.TakeInt(n)) return;
  if (n > 1) {
    walk.S.AutoCommon = n;
    walk.S.Clustering = 1;
  } else {
    walk.S.AutoCommon = 0;
    walk.S.CommonColors = 1;
  }
}

void PinkMaskSwitch(ArgWalk& walk) {
  walk.S.ColMask = 1;
  walk.S.MaskColorR = 255;
  walk.S.MaskColorG = 0;
  walk.S.MaskColorB = 255;
  walk.S.MaskCheckRequested = 1;
  walk.S.PinkMask = 1;
  walk.S.GlobalBlackForce = 1;
}

void GreyMaskSwitch(ArgWalk& walk) {
  walk.S.ColMask = 1;
  walk.S.MaskColorR = walk.S.MaskColorG = walk.S.MaskColorB = 128;
  walk.S.MaskCheckRequested = 1;
}

// -colmask B G R: blue first; nothing changes unless all three values are good.
void ColMaskSwitch(ArgWalk& walk) {
  int bgr[3];
  bool ok = true;
  for (int& c : bgr) {
    const char* text = nullptr;
    if (!walk.TakeInt(c, &text)) {
      ok = false;
    } else if (c < 0 || c > 255) {
      walk.Outside(text, "[0..255]");
      ok = false;
    }
  }
  if (!ok) {
    walk.error = 1;
    return;
  }
  walk.S.ColMask = 1;
  walk.S.MaskCheckRequested = 1;
  walk.S.MaskColorB = bgr[0];
  walk.S.MaskColorG = bgr[1];
  walk.S.MaskColorR = bgr[2];
}

void ColorsSwitch(ArgWalk& walk) {
  int n;
  if (!walk.TakeInt(n)) return;
  if (n < 1 || n > 256) {
    AppendF(walk.Messages, "Target number of colors should be in the range [1..256] \n");
    walk.error = 1;
    return;
  }
  walk.S.GlobalTargetColors = n;
}

void ScaleSwitch(ArgWalk& walk) { walk.FactorPair(walk.S.ScaleX, walk.S.ScaleY); }

void DepthSwitch(ArgWalk& walk) { walk.Depths(walk.S.DepthRed, walk.S.DepthGreen, walk.S.DepthBlue, walk.S.DepthAlpha, 1, 8); }

void PreDepthSwitch(ArgWalk& walk) {
  walk.Depths(walk.S.PreSampleDepthRed, walk.S.PreSampleDepthGreen, walk.S.PreSampleDepthBlue, walk.S.PreSampleDepthAlpha, 5, 8);
}

// The report's kind comes from its name's ending; any other name is refused.
void ReportSwitch(ArgWalk& walk) {
  RunSettings& S = walk.S;
  if (!walk.Name(S.ReportName)) return;
  if (report::FormatFromName(S.ReportName) != report::ReportFormat::None) {
    if (std::find(S.ReportNames.begin(), S.ReportNames.end(), S.ReportName) == S.ReportNames.end())
      S.ReportNames.push_back(S.ReportName);
    return;
  }
  AppendF(walk.Messages, " Report name must end in .html or .json: %s \n", Shown(S.ReportName).c_str());
  S.ReportName.clear();
  walk.error = 1;
}

// -suffix TEXT: text put before the extension of names made from the inputs'
// names; a '/' would move outputs into other folders.
void SuffixSwitch(ArgWalk& walk) {
  std::string suffix;
  if (!walk.Name(suffix)) return;
  if (suffix.find('/') != std::string::npos) {
    AppendF(walk.Messages, " Value [%s] of switch -suffix may not hold a '/'. \n", Shown(suffix).c_str());
    walk.error = 1;
    return;
  }
  walk.S.OutputSuffix = suffix;
}

// One keyword: a switch word matches when it is a prefix of the keyword (any
// letter case) at least MinChars long.
struct SwitchRule {
  const char* Keyword;
  int MinChars;
  void (*Action)(ArgWalk& walk);
};

// The switch table, tried top to bottom: the first keyword that matches takes
// the switch word, so the order decides every abbreviation.
//
// To add a switch: append its row at the END (so that no existing abbreviation
// changes), with a MinChars long enough that it matches no word an earlier
// keyword already takes. A value is read in the action through the walk:
//   {"frames", 3, [](ArgWalk& w) { w.IntInRange(FrameCount, 1, 64); }},
// (TakeInt, TakeFloat, IntInRange, ClampedFloat, Name). A switch that sets
// several settings gets a small named function above. Its setting is one row
// in base/SettingsList.h, its usage line goes after the png line in
// WriteManual, and it gets an entry in the manual.
const SwitchRule SwitchTable[] = {
    {"mips", 3, [](ArgWalk& w) { w.S.SampleMips = 1; }},
    {"ramp", 3, [](ArgWalk& w) { w.S.CreateRamp = 1; }},
    {"overwrite", 1, [](ArgWalk& w) { w.S.OverrideWrite = 1; }},
    {"pcx", 3, [](ArgWalk& w) { SelectFormat(w.S, 1, 0, 0, 0); }},
    {"tga", 3, [](ArgWalk& w) { SelectFormat(w.S, 0, 1, 0, 0); }},
    {"bmp", 3, [](ArgWalk& w) { SelectFormat(w.S, 0, 0, 1, 0); }},
    {"grey", 3, [](ArgWalk& w) { w.S.Grey = 1; }},
    {"gray", 3, [](ArgWalk& w) { w.S.Grey = 1; }},
    {"greypal", 5, [](ArgWalk& w) { w.S.GreyPal = 1; }},
    {"graypal", 5, [](ArgWalk& w) { w.S.GreyPal = 1; }},
    {"RGBA", 4, [](ArgWalk& w) { w.S.FullRGBAOutput = 1; }},
    {"autocommon", 2, AutoCommonSwitch},
    {"ycc", 2, [](ArgWalk& w) { w.S.ColorSpace = 1; }},
    {"debug", 5, [](ArgWalk& w) { w.S.DebugInfo = 1; }},
    {"help", 4, [](ArgWalk& w) { w.S.ManualRequested = 1; }},
    {"?", 1, [](ArgWalk& w) { w.S.ManualRequested = 1; }},
    {"invert", 3, [](ArgWalk& w) { w.S.Invert = 1; }},
    {"8bitOK", 1, [](ArgWalk& w) { w.S.Allow8 = 1; }},
    {"best", 2, [](ArgWalk& w) { w.S.BestQuant = 1; }},
    {"fast", 2, [](ArgWalk& w) { w.S.BestQuant = 2; }},
    {"rgb", 2, [](ArgWalk& w) { w.S.ColorSpace = 0; }},
    {"palsmooth", 4, [](ArgWalk& w) { w.S.PalSmooth = 1; }},
    {"synthesis", 3, [](ArgWalk& w) { w.S.Synthesis = 1; }},
    {"modulate", 4, [](ArgWalk& w) { w.S.Modulate = 1; }},
    {"commoncolors", 3, [](ArgWalk& w) { w.S.CommonColors = 1; }},
    {"sizebias", 2, [](ArgWalk& w) { w.S.SizeBias = 1; }},
    {"black", 2, [](ArgWalk& w) { w.S.GlobalBlackForce = 1; }},
    {"palette", 2, [](ArgWalk& w) { if (w.Name(w.S.InPalSource)) w.S.ForcedPalette = 1; }},
    {"writepalette", 3, [](ArgWalk& w) { if (w.Name(w.S.OutPalName)) w.S.WritePalette = 1; }},
    {"refdir", 4, [](ArgWalk& w) { if (w.Name(w.S.RefDir)) w.S.RefScaling = 1; }},
    {"outmask", 4, [](ArgWalk& w) { w.S.CreateOutMask = 1; }},
    {"makepal", 3, [](ArgWalk& w) { (void)w.Name(w.S.OutPalSource); }},
    {"dither", 2, [](ArgWalk& w) { w.IntInRange(w.S.DitherSetting, 0, 100); }},
    {"smooth", 3, [](ArgWalk& w) { w.IntInRange(w.S.SmoothSample, 1, 500); }},
    {"scale", 2, ScaleSwitch},
    {"outsize", 4, [](ArgWalk& w) { w.FactorPair(w.S.SizeX, w.S.SizeY); }},
    {"alphablue", 6, [](ArgWalk& w) { w.S.VisibleAlpha = 1; }},
    {"alphatest", 6, [](ArgWalk& w) { w.S.MultiplyAlpha = 1; }},
    {"alpha", 5, [](ArgWalk& w) { if (w.S.MultiplyAlpha == 0 && w.S.VisibleAlpha == 0) w.S.OnlyAlpha = 1; }},
    {"error", 3, [](ArgWalk& w) { if (w.TakeFloat(w.S.CommonError)) w.S.Clustering = 1; }},
    {"trans", 3, [](ArgWalk& w) { w.TakeFloat(w.S.Trans); }},
    {"fatmask", 2, [](ArgWalk& w) { if (w.ClampedFloat(w.S.MaskFatness, 0.0f, 1.0f)) w.S.MaskCheckRequested = 1; }},
    {"abias", 2, [](ArgWalk& w) { (void)w.ClampedFloat(w.S.AlphaBias, 0.0f, 500.0f); }},
    {"mask", 3,
     [](ArgWalk& w) {
       if (!w.ClampedFloat(w.S.MaskMagic, 0.0f, 1.0f)) return;
       w.S.MaskCheckRequested = 1;
       w.S.MaskMagicSpecified = 1;
     }},
    {"bump", 3, [](ArgWalk& w) { if (w.ClampedFloat(w.S.BumpBias, 0.0f, 1024.0f)) w.S.BumpMake = 1; }},
    {"stream", 3, [](ArgWalk& w) { if (w.ClampedFloat(w.S.StreamValue, 0.0f, 1024.0f)) w.S.StreamMake = 1; }},
    {"pinkscreen", 5,
     [](ArgWalk& w) {
       w.S.MaskMagic = 0.69f;
       w.S.PinkScreen = 1;
       w.S.MaskCheckRequested = 1;
     }},
    {"pinkmask", 5, PinkMaskSwitch},
    {"graymask", 5, GreyMaskSwitch},
    {"greymask", 5, GreyMaskSwitch},
    {"colmask", 5, ColMaskSwitch},
    {"method", 2, [](ArgWalk& w) { w.IntInRange(w.S.WeighMethod, 0, 4); }},
    {"bins", 2, [](ArgWalk& w) { w.IntInRange(w.S.BinsLimit, 256, 500000); }},
    {"depth", 2, DepthSwitch},
    {"predepth", 2, PreDepthSwitch},
    {"colors", 1, ColorsSwitch},
    {"colours", 1, ColorsSwitch},
    {"png", 3, [](ArgWalk& w) { SelectFormat(w.S, 0, 0, 0, 1); }},
    {"maxpixels", 4, [](ArgWalk& w) { w.IntInRange(w.S.MaxInputPixels, 1, ImagePixelsCap); }},
    {"nosync", 4, [](ArgWalk& w) { w.S.SkipDiskFlush = 1; }},
    {"version", 1, [](ArgWalk& w) { w.S.VersionRequested = 1; }},
    {"threads", 3, [](ArgWalk& w) { w.IntInRange(w.S.ThreadCount, 1, MaxPoolThreads); }},
    {"quiet", 1, [](ArgWalk& w) { w.S.Quiet = 1; }},
    {"refine", 3, [](ArgWalk& w) { w.IntInRange(w.S.RefinePasses, 0, 100); }},
    {"report", 3, ReportSwitch},
    {"keepmemory", 5, [](ArgWalk& w) { w.IntInRange(w.S.KeepMemoryMiB, 0, MaxKeepMemoryMiB); }},
    {"replacetruecolor", 4, [](ArgWalk& w) { w.S.ReplaceTrueColour = 1; }},
    {"suffix", 3, SuffixSwitch},
    {"minpsnr", 3, [](ArgWalk& w) { w.FloatInRange(w.S.MinPsnr, 0.0f, 100.0f); }},
    {"perceptual", 4, [](ArgWalk& w) { w.S.Perceptual = 1; }},
};

const SwitchRule* MatchingRule(const char* Word) {
  for (const SwitchRule& rule : SwitchTable)
    if (keymatch(Word, rule.Keyword, rule.MinChars)) return &rule;
  return nullptr;
}

// Applies the first rule whose keyword the word matches; false when none does.
bool ApplySwitch(const char* w, ArgWalk& walk) {
  const SwitchRule* rule = MatchingRule(w);
  if (!rule) return false;
  walk.StartSwitch(rule->Keyword);
  const bool Before = walk.error != 0;
  rule->Action(walk);
  if (!Before && walk.error && walk.Refused.empty()) walk.Refused = std::string("-") + rule->Keyword;
  return true;
}

// The usage text's short forms, any letter case: "-h", "--help" (and "--h").
bool IsHelpWord(const char* arg) {
  if (arg[0] != '-') return false;
  const char* w = arg[1] == '-' ? arg + 2 : arg + 1;
  return (LowerAscii(w[0]) == 'h' && w[1] == 0) || (arg[1] == '-' && keymatch(w, "help", 4));
}

// A file name: the input, then the output, then names beyond them.
void AddName(const char* Arg, CommandLine& Line, ArgWalk& Walk) {
  // A quoted pattern is the whole input: names after its output are not used.
  if (!Walk.S.Infile.empty() && !Walk.S.Outfile.empty() && HasWildcard(Walk.S.Infile))
    AppendF(Walk.Messages, " Extra file name [%s] is not used. \n", Shown(Arg).c_str());
  Line.Names.push_back(Arg);
  if (Walk.S.Infile.empty()) Walk.S.Infile = Arg;
  else if (Walk.S.Outfile.empty()) Walk.S.Outfile = Arg;
  else ++Line.ExtraNames;
}

}  // namespace

void ApplyDerivedSettings(RunSettings& S) {
  if (S.BestQuant == 1) {
    S.DepthRed = 8;
    S.DepthGreen = 7;
    S.DepthBlue = 7;
    S.DepthAlpha = 7;
    if (S.BinsLimit < 14000) S.BinsLimit = 14000;
  } else if (S.BestQuant == 2) {
    if (S.BinsLimit > 3500) S.BinsLimit = 3500;
  }
  // The bin table stops growing at MaxBinsAllowed bins; an allowance above what it
  // can hold would let sampling stop early without the retry noticing, and the
  // rest of the image would never reach the palette.
  if (S.BinsLimit > MaxBinsAllowed - BinsHeadroom) S.BinsLimit = MaxBinsAllowed - BinsHeadroom;
  if (S.MaskMagicSpecified == 0 && S.ColMask == 1) S.MaskMagic = 0.0f;
  if (S.ScaleX == 0.0f) S.ScaleX = 1.0f;
  if (S.ScaleY == 0.0f) S.ScaleY = 1.0f;
  if (S.GlobalBlackForce == 1 && S.GlobalTargetColors >= 255) S.GlobalTargetColors = 255;
  if (S.CommonColors == 1 && S.AutoCommon > 1) S.AutoCommon = 0;
  if (S.Perceptual == 1) S.ColorSpace = 0;  // sampled and merged in RGB
}

bool keymatch(const char* arg, const char* keyword, int minchars) {
  size_t n = std::strlen(arg);
  if (n == 0 || n > std::strlen(keyword) || n < static_cast<size_t>(minchars < 0 ? 0 : minchars)) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(arg[i]) != LowerAscii(keyword[i])) return false;
  return true;
}

const char* MatchingSwitchKeyword(const char* Word) {
  const SwitchRule* rule = MatchingRule(Word);
  return rule ? rule->Keyword : nullptr;
}

std::vector<std::string> SwitchKeywords() {
  std::vector<std::string> keywords;
  for (const SwitchRule& rule : SwitchTable) keywords.push_back(rule.Keyword);
  return keywords;
}

CommandLine ParseSwitchWords(RunSettings& S, int argc, char** argv) {
  S.SetSwitchDefaults();
  return ApplySwitchWords(S, argc, argv);
}

CommandLine ApplySwitchWords(RunSettings& S, int argc, char** argv) {
  ArgWalk walk(S, argc, argv);
  CommandLine line;
  bool namesOnly = false;  // after "--" every argument is a file name
  while (walk.next < argc) {
    const char* arg = argv[walk.next++];
    if (!namesOnly && std::strcmp(arg, "--") == 0) {
      namesOnly = true;
    } else if (namesOnly) {
      AddName(arg, line, walk);
    } else if (std::strcmp(arg, "-") == 0) {
      AddName(arg, line, walk);  // standard input or output
    } else if (IsHelpWord(arg)) {
      S.ManualRequested = 1;
    } else if (IsSwitch(arg)) {
      // "--name" is the same switch as "-name".
      const char* word = (arg[0] == '-' && arg[1] == '-' && arg[2] != 0) ? arg + 2 : arg + 1;
      if (!ApplySwitch(word, walk)) {
        AppendF(walk.Messages, " Unrecognized command line argument encountered: [%s] \n", Shown(word).c_str());
        if (walk.Refused.empty()) walk.Refused = arg;
        walk.error = 1;
      }
    } else {
      AddName(arg, line, walk);
    }
  }
  line.SwitchError = walk.error != 0;
  line.Messages = std::move(walk.Messages);
  line.RefusedSwitch = std::move(walk.Refused);
  return line;
}

namespace {

// The run the command line starts (in the order the driver picks it) when that
// run writes no palettized copy of its input: bump and stream maps, clean
// masks, palette smoothing's remapped example, the self-test. A PSNR against
// the input would judge nothing such a run chose.
const char* RunTheGateCannotMeasure(const RunSettings& S) {
  if (S.PalSmooth) return "-palsmooth";
  if (S.Synthesis) return "-synthesis";
  if (S.BumpMake) return "-bump";
  if (S.StreamMake) return "-stream";
  if (S.ForcedPalette || S.CommonColors || S.Trans > 0.0f) return nullptr;
  if (S.CreateOutMask) return "-outmask";
  return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(RunSettings& S, int argc, char** argv) {
  CommandLine line = ParseSwitchWords(S, argc, argv);
  ApplyDerivedSettings(S);
  if (const char* run = S.MinPsnr > 0.0f ? RunTheGateCannotMeasure(S) : nullptr) {
    AppendF(line.Messages, " Switch -minpsnr cannot measure the outputs of %s. \n", run);
    line.SwitchError = true;
    if (line.RefusedSwitch.empty()) line.RefusedSwitch = "-minpsnr";
  }
  return line;
}

int parse_switches(RunSettings& S, int argc, char** argv) {
  CommandLine line = ParseCommandLine(S, argc, argv);
  if (!line.Messages.empty()) LogPrintf("%s", line.Messages.c_str());
  return (line.SwitchError || line.ExtraNames > 0) ? 1 : 0;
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
  // New switches' usage lines go here, after the png line, each after the ones before it.
  std::printf("  -maxpixels N   refuse input images of more than N pixels \n");
  std::printf("  -nosync        do not flush outputs to disk before putting them in place \n");
  std::printf("  -version       print the version number and stop (also --version, -V) \n");
  std::printf("  -threads N     work on up to N images (or parts of one) at once; default: all cores \n");
  std::printf("  -quiet         print only failures and the summary line of a batch \n");
  std::printf("  -refine N      refine each palette against its images' colours, up to N passes (0..100) \n");
  std::printf("  -report NAME   write a report of the run to NAME: a web page (.html) or its figures (.json) \n");
  std::printf("  -keepmemory N  keep up to N MiB of decoded images between a batch's passes (0: none) \n");
  std::printf("  -replacetruecolor  with -o, outputs may replace true-colour images too \n");
  std::printf("  -suffix TEXT   put TEXT before the extension of outputs named after their inputs \n");
  std::printf("  -minpsnr N     write no output whose PSNR is below N dB; exit status 3 if one was not \n");
  std::printf("  -              as in_pic: standard input; as out_pic: standard output (messages on stderr) \n");
  std::printf("  -perceptual    match colours as they look over black and white (with -refine 8: best looks) \n");
  std::printf("  -depth RGBA    start sampling color depths with depths R,G,B,A (range: 5..8) \n");
  std::printf("  -bins N        force upper limit to # of distinct input sample colors \n");
  std::printf("  -colors N      target number of colors to quantize to,  N = [1..256]\n");
  std::printf("  -common        create single common palette for all images \n");
  std::printf("  -black         force 'maskcolor' black included as palette color 0 \n");
  std::printf(" \n");
  std::printf("  Please read the manual for detailed instructions. \n");
  std::printf("  Switches can be abbreviated to any non-ambiguous size. \n");
  std::printf("  More: man tintform, and the manual (share/doc/tintform/manual.md where TINTFORM is installed). \n");
}
