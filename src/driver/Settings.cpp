#include "driver/Settings.h"

std::string Infile;
std::string Outfile;
int ManualRequested = 0;
int DebugInfo = 0;
int OverrideWrite = 0;
int PcxOut = 0;
int TgaOut = 0;
int BmpOut = 1;
int PngOut = 0;
int Allow8 = 0;
int GlobalTargetColors = 256;
int GlobalBlackForce = 1;
int BinsLimit = 7000;
unsigned char DepthRed = 7, DepthGreen = 7, DepthBlue = 7, DepthAlpha = 7;
unsigned char PreSampleDepthRed = 4, PreSampleDepthGreen = 4, PreSampleDepthBlue = 4;
unsigned char PreSampleDepthAlpha = 0;
int ColorSpace = 1;
int WeighMethod = 1;
int BestQuant = 0;
int SampleMips = 0;
int MipsLimit = 12;
int SizeBias = 0;
float ScaleX = 1.0f, ScaleY = 1.0f;
int DitherSetting = 0;
int CommonColors = 0;
int AutoCommon = 0;
int Clustering = 0;
float CommonError = 0.0f;
int ForcedPalette = 0;
std::string InPalSource;
int WritePalette = 0;
std::string OutPalName;
std::string OutPalSource;
int RefScaling = 0;
std::string RefDir;
int PalSmooth = 0;
int Synthesis = 0;
int BumpMake = 0;
float BumpBias = 0.0f;
int StreamMake = 0;
float StreamValue = 0.0f;
int CreateOutMask = 0;
float Trans = 0.0f;
int MaskCheckRequested = 0;
float MaskMagic = 0.5f;
int MaskMagicSpecified = 0;
int ColMask = 0;
int MaskColorR = 0, MaskColorG = 0, MaskColorB = 0;
int PinkScreen = 0;
int PinkMask = 0;
int VisibleAlpha = 0;
int MultiplyAlpha = 0;
int OnlyAlpha = 0;
float MaskFatness = 0.4999f;
float AlphaBias = 0.5f;
int CreateRamp = 0;
int Grey = 0;
int GreyPal = 0;
int FullRGBAOutput = 0;
int Modulate = 0;
int Invert = 0;
int SmoothSample = 0;
float SizeX = 0.0f, SizeY = 0.0f;

int MultiFile = 0;
int Wildcards = 0;
std::string OutPath;

int ImageFailures = 0;
int RunAborted = 0;

void NoteImageFailure() { ++ImageFailures; }

void ResetAllSettings() {
  // The settings that the switch defaults leave alone start the program empty or 0.
  InPalSource.clear();
  OutPalName.clear();
  OutPalSource.clear();
  RefDir.clear();
  PreSampleDepthAlpha = 0;
  BumpBias = 0.0f;
  StreamValue = 0.0f;
  MaskColorR = MaskColorG = MaskColorB = 0;
  MultiFile = 0;
  Wildcards = 0;
  OutPath.clear();
  ImageFailures = 0;
  RunAborted = 0;
}
