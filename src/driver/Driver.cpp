// The batch driver: checks the arguments, fills the queue, and starts one run.
#include "driver/Driver.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "driver/BitCopy.h"
#include "driver/Platform.h"
#include "driver/RefDir.h"
#include "driver/Settings.h"
#include "driver/Switches.h"
#include "sampling/ColorBins.h"
#include "specialmaps/SpecialMaps.h"
#include "strategies/Strategies.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNotStarted = 2;

void PrintBanner() {
  std::printf("\n");
  std::printf(" TINTFORM version 1.93 \n");
  std::printf(" True-colour textures into high-quality 8-bit palettized images. \n");
  std::printf("\n");
}

// Fills the queue; false when a wildcard matched nothing.
bool FillQueue() {
  if (!HasWildcard(Infile)) {
    Infile = ResolveInputName(Infile);
    if (TextureList.empty()) TextureList.resize(1);
    TextureList[0].InFileName = Infile;
    MultiFile = 1;
    return true;
  }
  std::printf(" Starting batch processing: \n");
  Wildcards = 1;
  std::vector<std::string> names = FindMatchingFiles(Infile);
  if (names.size() > TextureList.size()) TextureList.resize(names.size());
  MultiFile = 0;
  for (const std::string& name : names) {
    TextureList[MultiFile].InFileName = name;
    std::printf("Queued for processing: %d %s  \n", MultiFile, name.c_str());
    ++MultiFile;
  }
  if (MultiFile == 0) {
    std::printf("Sorry, no files match the wildcard specifications. \n");
    return false;
  }
  if (MultiFile > 1) std::printf("Starting processing of %d files.\n", MultiFile);
  return true;
}

void Report() {
  if (RefScaling) ReportReferenceMismatches();
}

// The transparency and clean-mask runs never write PCX; when PCX was the chosen
// format, BMP takes its place so that the file's name and content agree.
void DropPcxOutput() {
  if (PcxOut == 1 && TgaOut == 0 && BmpOut == 0 && PngOut == 0) BmpOut = 1;
  PcxOut = 0;
}

void Sample() {
  if (WritePalette && !RunAborted) OutputPaletteSample(PaletteSampleSource, false);
}

// Starts the first run whose setting is on; returns false when the run was refused.
bool Dispatch() {
  if (PalSmooth) {
    PaletteSmooth();
    Sample();
  } else if (Synthesis) {
    BitCopySelfTest();
  } else if (BumpMake) {
    Allow8 = 1;
    CreateBumpMaps();
  } else if (StreamMake) {
    Allow8 = 1;
    CreateStreams();
  } else if (ForcedPalette) {
    ForcePalette();
    Report();
    Sample();
  } else if (CommonColors) {
    GlobalPalette();
    Report();
    Sample();
  } else if (Trans > 0.0f) {
    DropPcxOutput();
    Report();
    std::printf(" Transparency runs are not available; no image was converted. \n");
    return false;
  } else if (CreateOutMask) {
    DropPcxOutput();
    MakeCleanMasks();
    Report();
  } else if (Clustering) {
    OptimalSharedPalettes();
    Report();
    Sample();
  } else {
    IndividualPalettes();
    Report();
    Sample();
  }
  return true;
}

int Finish(int status) {
  RemoveUnwrittenProbedFiles();
  std::fflush(stdout);
  return status;
}

}  // namespace

int RunTintform(int argc, char** argv) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  InstallInterruptCleanup();
  PaletteSampleSource = nullptr;
  PrintBanner();
  int commandError = parse_switches(argc, argv);
  if (ManualRequested) {
    WriteManual();
    return Finish(ExitDone);
  }
  if (argc <= 1) {
    std::printf(" Run TINTFORM /? for a list of command line options.\n");
    return Finish(ExitNotStarted);
  }
  if (Infile.empty()) {
    std::printf(" Error: no input filename specified. \n");
    return Finish(ExitNotStarted);
  }
  if (HasWildcard(Outfile)) {
    std::printf(" Error: illegal output filename. \n");
    return Finish(ExitNotStarted);
  }
  MultiFile = 1;
  Wildcards = 0;
  OutPath = Outfile;
  if (!FillQueue()) return Finish(ExitNotStarted);
  for (int i = 0; i < MultiFile; ++i) {
    TextureList[i].TargetColors = GlobalTargetColors;
    TextureList[i].BlackForce = GlobalBlackForce;
  }
  if (RefScaling) GetSizesFromRefDir();
  bool started = true;
  try {
    started = Dispatch();
  } catch (const std::bad_alloc&) {
    // An image too large for the memory left: the run stops here; outputs in
    // progress are dropped by their writers and empty probe files by Finish.
    std::printf("Out of memory.\n");
    RunAborted = 1;
  }
  bool failed = commandError || !started || ImageFailures > 0 || RunAborted;
  return Finish(failed ? ExitFailed : ExitDone);
}
