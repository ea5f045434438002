// Run settings: the globals set by the command-line switches and read by every stage.
#pragma once

#include <string>

extern std::string Infile;
extern std::string Outfile;
extern int ManualRequested;
extern int DebugInfo;
extern int OverrideWrite;
extern int PcxOut;
extern int TgaOut;
extern int BmpOut;
extern int PngOut;
extern int Allow8;
extern int GlobalTargetColors;
extern int GlobalBlackForce;
extern int BinsLimit;
extern unsigned char DepthRed, DepthGreen, DepthBlue, DepthAlpha;
extern unsigned char PreSampleDepthRed, PreSampleDepthGreen, PreSampleDepthBlue;
extern unsigned char PreSampleDepthAlpha;
extern int ColorSpace;  // 0 RGB, 1 YCbCr
extern int WeighMethod;
extern int BestQuant;   // 1 best, 2 fast
extern int SampleMips;
extern int MipsLimit;
extern int SizeBias;
extern float ScaleX, ScaleY;
extern int DitherSetting;
extern int CommonColors;
extern int AutoCommon;
extern int Clustering;
extern float CommonError;
extern int ForcedPalette;
extern std::string InPalSource;
extern int WritePalette;
extern std::string OutPalName;
extern std::string OutPalSource;
extern int RefScaling;
extern std::string RefDir;
extern int PalSmooth;
extern int Synthesis;
extern int BumpMake;
extern float BumpBias;
extern int StreamMake;
extern float StreamValue;
extern int CreateOutMask;
extern float Trans;
extern int MaskCheckRequested;
extern float MaskMagic;
extern int MaskMagicSpecified;
extern int ColMask;
extern int MaskColorR, MaskColorG, MaskColorB;
extern int PinkScreen;
extern int PinkMask;
extern int VisibleAlpha;
extern int MultiplyAlpha;
extern int OnlyAlpha;
extern float MaskFatness;
extern float AlphaBias;
extern int CreateRamp;
extern int Grey;
extern int GreyPal;
extern int FullRGBAOutput;
extern int Modulate;
extern int Invert;
extern int SmoothSample;
extern float SizeX, SizeY;

// Set by the batch driver.
extern int MultiFile;    // number of queued records
extern int Wildcards;    // the input was a wildcard: output names are built from OutPath
extern std::string OutPath;

// Outcome of the run, for the exit status.
extern int ImageFailures;     // images that could not be read or written
extern int RunAborted;        // a run stopped for lack of memory; nothing further is written

// Counts an image that could not be read or written (exit status 1).
void NoteImageFailure();

// Puts every setting back to the state the program starts in, including the
// ones the switch defaults leave alone (used before each parse in tests and fuzzing).
void ResetAllSettings();
