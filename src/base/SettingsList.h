// The run settings, one row each: SETTING(type, name, start value, reset).
// This list generates the declarations (Settings.h), the definitions, the
// switch defaults applied before every parse (reset = true) and
// ResetAllSettings, which restores every row (Settings.cpp).
// reset = false: the switch defaults leave the value alone (it keeps what an
// earlier parse or run left), so only the program start and ResetAllSettings set it.
//
// Adding a setting is one row here; a switch that sets it is one row in the
// switch table in Switches.cpp.
//
// No include guard: include it with SETTING defined, and #undef SETTING after.

// The command line's names.
SETTING(std::string, Infile, "", true)
SETTING(std::string, Outfile, "", true)
SETTING(int, ManualRequested, 0, true)
SETTING(int, VersionRequested, 0, true)
SETTING(int, Quiet, 0, true)  // print only failures and the summary
SETTING(int, DebugInfo, 0, true)
SETTING(int, OverrideWrite, 0, true)

// Output format: exactly one is 1.
SETTING(int, PcxOut, 0, true)
SETTING(int, TgaOut, 0, true)
SETTING(int, BmpOut, 1, true)
SETTING(int, PngOut, 0, true)
SETTING(int, FormatChosen, 0, true)  // a format switch is on the line
SETTING(int, Allow8, 0, true)

// Quantization.
SETTING(int, GlobalTargetColors, 256, true)
SETTING(int, GlobalBlackForce, 1, true)
SETTING(int, BinsLimit, 7000, true)
SETTING(unsigned char, DepthRed, 7, true)
SETTING(unsigned char, DepthGreen, 7, true)
SETTING(unsigned char, DepthBlue, 7, true)
SETTING(unsigned char, DepthAlpha, 7, true)
SETTING(unsigned char, PreSampleDepthRed, 4, true)
SETTING(unsigned char, PreSampleDepthGreen, 4, true)
SETTING(unsigned char, PreSampleDepthBlue, 4, true)
SETTING(unsigned char, PreSampleDepthAlpha, 0, false)
SETTING(int, ColorSpace, 1, true)  // 0 RGB, 1 YCbCr
SETTING(int, WeighMethod, 1, true)
SETTING(int, BestQuant, 0, true)  // 1 best, 2 fast
SETTING(int, SampleMips, 0, true)
SETTING(int, MipsLimit, 12, true)
SETTING(int, SizeBias, 0, true)
SETTING(float, ScaleX, 1.0f, true)
SETTING(float, ScaleY, 1.0f, true)
SETTING(int, DitherSetting, 0, true)
SETTING(int, RefinePasses, 0, true)  // 0: palettes are not refined
SETTING(int, Perceptual, 0, true)  // 1: refinement, remap and dither use the composite distance; sampling in RGB

// Which run, and its inputs.
SETTING(int, CommonColors, 0, true)
SETTING(int, AutoCommon, 0, true)
SETTING(int, Clustering, 0, true)
SETTING(float, CommonError, 0.0f, true)
SETTING(int, ForcedPalette, 0, true)
SETTING(std::string, InPalSource, "", false)
SETTING(int, WritePalette, 0, true)
SETTING(std::string, OutPalName, "", false)
SETTING(std::string, OutPalSource, "", false)
SETTING(int, RefScaling, 0, true)
SETTING(std::string, RefDir, "", false)
SETTING(int, PalSmooth, 0, true)
SETTING(int, Synthesis, 0, true)
SETTING(int, BumpMake, 0, true)
SETTING(float, BumpBias, 0.0f, false)
SETTING(int, StreamMake, 0, true)
SETTING(float, StreamValue, 0.0f, false)
SETTING(int, CreateOutMask, 0, true)
SETTING(float, Trans, 0.0f, true)

// Masks and alpha.
SETTING(int, MaskCheckRequested, 0, true)
SETTING(float, MaskMagic, 0.5f, true)
SETTING(int, MaskMagicSpecified, 0, true)
SETTING(int, ColMask, 0, true)
SETTING(int, MaskColorR, 0, false)
SETTING(int, MaskColorG, 0, false)
SETTING(int, MaskColorB, 0, false)
SETTING(int, PinkScreen, 0, true)
SETTING(int, PinkMask, 0, true)
SETTING(int, VisibleAlpha, 0, true)
SETTING(int, MultiplyAlpha, 0, true)
SETTING(int, OnlyAlpha, 0, true)
SETTING(float, MaskFatness, 0.4999f, true)
SETTING(float, AlphaBias, 0.5f, true)

// Picture changes.
SETTING(int, CreateRamp, 0, true)
SETTING(int, Grey, 0, true)
SETTING(int, GreyPal, 0, true)
SETTING(int, FullRGBAOutput, 0, true)
SETTING(int, Modulate, 0, true)
SETTING(int, Invert, 0, true)
SETTING(int, SmoothSample, 0, true)
SETTING(float, SizeX, 0.0f, true)
SETTING(float, SizeY, 0.0f, true)

// Inputs from others and the cost of writing.
SETTING(int, MaxInputPixels, ImagePixelsCap, true)  // larger input images are refused
SETTING(int, SkipDiskFlush, 0, true)           // outputs are renamed into place without being flushed to disk first
SETTING(int, ThreadCount, 0, true)             // threads of the worker pool; 0: the machine's cores
SETTING(int, KeepMemoryMiB, -1, true)          // decoded images a batch keeps between passes; -1: automatic

// The run report: its file name ("" for none), a web page or JSON by its ending.
SETTING(std::string, ReportName, "", true)
SETTING(std::vector<std::string>, ReportNames, {}, true)  // every name given, in order: a page and a JSON may both be asked for

// What an output may replace.
SETTING(int, ReplaceTrueColour, 0, true)  // an existing true-colour image may be replaced by an output
SETTING(std::string, OutputSuffix, "", true)  // put before the extension of outputs named after their inputs
SETTING(float, MinPsnr, 0.0f, true)  // an output below this PSNR (dB) is not written; 0: every output is
