// The batch driver: checks the arguments, fills the queue, and starts one run.
#include "driver/Driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/BitCopy.h"
#include "driver/FindFiles.h"
#include "strategies/OutputNaming.h"
#include "base/MessageLog.h"
#include "base/Platform.h"
#include "strategies/QuietOutput.h"
#include "driver/RefDir.h"
#include "base/ProgramSettings.h"
#include "base/WorkerPool.h"
#include "driver/Switches.h"
#include "base/Version.h"
#include "report/Recorder.h"
#include "report/ReportData.h"
#include "report/ReportHtml.h"
#include "specialmaps/SpecialMaps.h"
#include "strategies/Strategies.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNotStarted = 2;
constexpr int ExitBelowQuality = 3;  // all else done, but some output fell below -minpsnr

// The claim owners of the run's files that are not image outputs.
const std::string ReportOwner = "\x01report";

void PrintBanner() {
  std::printf("\n");
  std::printf(" TINTFORM version %s \n", TintformVersion);
  std::printf(" True-colour textures into high-quality 8-bit palettized images. \n");
  std::printf("\n");
}

// Folders the search could not open are named and count as failures.
std::vector<std::string> SearchPattern(const std::string& Pattern, RunOutcome& Outcome) {
  std::vector<UnsearchedFolder> unopened;
  std::vector<std::string> names = FindFilesByPattern(Pattern, &unopened);
  for (const UnsearchedFolder& f : unopened)
    std::printf(" Folder %s cannot be searched: %s \n", EscapeControls(f.Folder.empty() ? "." : f.Folder, false).c_str(),
                f.Reason.c_str());
  Outcome.UnsearchedFolders += static_cast<int>(unopened.size());
  return names;
}

// Queues Names for a batch, with the lines a batch prints; false when there is none.
bool QueueBatch(BatchState& Batch, const std::vector<std::string>& Names) {
  if (Names.size() > TextureList.size()) TextureList.resize(Names.size());
  Batch.MultiFile = 0;
  for (const std::string& name : Names) {
    TextureList[static_cast<size_t>(Batch.MultiFile)].InFileName = name;
    std::printf("Queued for processing: %d %s  \n", Batch.MultiFile, EscapeControls(name, false).c_str());
    ++Batch.MultiFile;
  }
  if (Batch.MultiFile == 0) {
    std::printf("Sorry, no files match the wildcard specifications. \n");
    return false;
  }
  if (Batch.MultiFile > 1) std::printf("Starting processing of %d files.\n", Batch.MultiFile);
  return true;
}

// Fills the queue from the input (a name or a pattern); false when a pattern matched nothing.
bool FillQueue(BatchState& Batch, RunOutcome& Outcome) {
  if (!HasWildcard(Infile)) {
    Infile = ResolveInputName(Infile);
    if (TextureList.empty()) TextureList.resize(1);
    TextureList[0].InFileName = Infile;
    Batch.MultiFile = 1;
    return true;
  }
  std::printf(" Starting batch processing: \n");
  Batch.Wildcards = 1;
  Batch.MirrorFolders = 1;
  Batch.BatchBase = PatternFixedPart(Infile);
  return QueueBatch(Batch, SearchPattern(Infile, Outcome));
}

// A list of inputs ending in an output folder (what the shell makes of an
// unquoted pattern): one batch in the order given, named as a pattern's batch
// is, below the folder the inputs share.
bool FillQueueFromList(BatchState& Batch, RunOutcome& Outcome, const std::vector<std::string>& Inputs) {
  std::printf(" Starting batch processing: \n");
  Batch.Wildcards = 1;
  std::vector<std::string> names;
  for (const std::string& input : Inputs) {
    if (IsReportFile(input)) continue;
    if (!HasWildcard(input)) {
      names.push_back(ResolveInputName(input));
      continue;
    }
    std::vector<std::string> matched = SearchPattern(input, Outcome);
    names.insert(names.end(), matched.begin(), matched.end());
  }
  Batch.MirrorFolders = 1;
  Batch.BatchBase = CommonFolderPart(names);
  return QueueBatch(Batch, names);
}

// A batch of more than one image ends with what became of its images: every
// queued one, those a run took out of its queue (unreadable ones) included.
void PrintSummary(int Queued, const RunOutcome& Outcome) {
  if (Queued <= 1) return;
  std::printf(" %d images: %d written, %d failed. \n", Queued, Outcome.ImagesWritten,
              Queued - Outcome.ImagesWritten);
  if (Outcome.BelowQualityGate.empty()) return;
  std::string names;
  for (const std::string& name : Outcome.BelowQualityGate) {
    names += ' ';
    names += EscapeControls(name, false);
  }
  std::printf(" Below -minpsnr %g:%s \n", static_cast<double>(MinPsnr), names.c_str());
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

void Sample(const RunOutcome& Outcome) {
  if (WritePalette && !Outcome.RunAborted) OutputPaletteSample(ProgramSettings(), PaletteSampleSource, false);
}

// Starts the first run whose setting is on (telling RunReport, null when no report is asked for); returns false when the run was refused.
bool Dispatch(const RunSettings& Run, BatchState& Batch, RunOutcome& Outcome, report::Recorder* RunReport) {
  if (PalSmooth) {
    TakeFormatFromOutputName();
    Allow8 = 1;
    PaletteSmooth(Run, Batch, RunReport);
    Sample(Outcome);
  } else if (Synthesis) {
    BitCopySelfTest();
  } else if (BumpMake) {
    Allow8 = 1;
    CreateBumpMaps(Run, Batch, Outcome, RunReport);
  } else if (StreamMake) {
    Allow8 = 1;
    CreateStreams(Run, Batch, Outcome, RunReport);
  } else if (ForcedPalette) {
    TakeFormatFromOutputName();
    ForcePalette(Run, Batch, RunReport);
    Report();
    Sample(Outcome);
  } else if (CommonColors) {
    TakeFormatFromOutputName();
    GlobalPalette(Run, Batch, RunReport);
    Report();
    Sample(Outcome);
  } else if (Trans > 0.0f) {
    DropPcxOutput();
    Report();
    std::printf(" Transparency runs are not available; no image was converted. \n");
    return false;
  } else if (CreateOutMask) {
    DropPcxOutput();
    MakeCleanMasks(Run, Batch, Outcome, RunReport);
    Report();
  } else if (Clustering) {
    TakeFormatFromOutputName();
    const bool sampled = OptimalSharedPalettes(Run, Batch, Outcome, RunReport);
    Report();
    if (!sampled) Sample(Outcome);
  } else {
    TakeFormatFromOutputName();
    IndividualPalettes(Run, Batch, RunReport);
    Report();
    Sample(Outcome);
  }
  return true;
}

// The reports' names (and a page's folder) are claimed before any image is
// named, so that no image output takes them; a name the report may not be
// written under is left out of Claimed (the run goes on without that report)
// and makes this false.
bool ClaimReportNames(std::vector<std::string>& Claimed) {
  bool all = true;
  for (const std::string& name : ReportNames) {
    const std::string refused = ClaimOutputName(name, ReportOwner);
    if (!refused.empty()) {
      std::printf("%s", EscapeControls(refused, true).c_str());
      all = false;
      continue;
    }
    if (report::FormatFromName(name) == report::ReportFormat::Html) ClaimOutputFolder(report::PageFolderName(name));
    Claimed.push_back(name);
  }
  return all;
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
  CommandLine line = ParseCommandLine(ProgramSettings(), argc, argv);
  SetRunThreads(ThreadCount);
  SetDiskFlush(SkipDiskFlush == 0);
  if (VersionRequested) {
    std::printf(" TINTFORM version %s \n", TintformVersion);
    return Finish(ExitDone);
  }
  // An image on standard output ("-" as the output, or as the only input
  // without one): every message goes to standard error instead.
  if (!ManualRequested && line.ExtraNames == 0 &&
      (Outfile == StandardStreamName || (Infile == StandardStreamName && Outfile.empty()))) {
    std::fflush(stdout);
    const int imagesOut = ::dup(STDOUT_FILENO);
    if (imagesOut >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) SetStandardOutputForImages(imagesOut);
  }
  if (!Quiet) PrintBanner();
  std::fputs(EscapeControls(line.Messages, true).c_str(), stdout);
  bool commandError = line.SwitchError;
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
  // More names than an input and an output (what the shell makes of an
  // unquoted pattern): a batch into the last name when it is a folder, else
  // every name is an input whose output goes beside it.
  const bool listed = line.ExtraNames > 0 && !HasWildcard(Infile);
  const bool intoFolder = listed && NamesFolder(line.Names.back());
  if (line.ExtraNames > 0 && !listed) commandError = true;  // names after a pattern's output
  if (!listed && HasWildcard(Outfile)) {
    std::printf(" Error: illegal output filename. \n");
    return Finish(ExitNotStarted);
  }
  // A mistyped switch or value would have the run write files under wrong
  // names (a value taken for the output): nothing is read or written.
  if (commandError) return Finish(ExitNotStarted);
  BatchState& Batch = ProgramBatch();
  RunOutcome& Outcome = ProgramOutcome();
  Outcome.UnsearchedFolders = 0;
  Outcome.BelowQualityGate.clear();
  Batch.MultiFile = 1;
  Batch.Wildcards = 0;
  Batch.MirrorFolders = 0;
  Batch.BatchBase.clear();
  Batch.OutPath = intoFolder ? line.Names.back() : listed ? std::string() : Outfile;
  if (Quiet) StartQuietOutput();
  const bool queued = !listed     ? FillQueue(Batch, Outcome)
                      : intoFolder ? FillQueueFromList(Batch, Outcome, std::vector<std::string>(line.Names.begin(), line.Names.end() - 1))
                                   : FillQueueFromList(Batch, Outcome, line.Names);
  if (!queued) {
    StopQuietOutput(true);
    return Finish(ExitNotStarted);
  }
  NoteRunInputs();
  ForgetOutputClaims();
  std::vector<std::string> reportNames;
  const bool reportClaimed = ClaimReportNames(reportNames);
  for (int i = 0; i < Batch.MultiFile; ++i) {
    TextureList[i].TargetColors = GlobalTargetColors;
    TextureList[i].BlackForce = GlobalBlackForce;
  }
  Outcome.ImagesWritten = 0;
  if (RefScaling) GetSizesFromRefDir();
  const std::unique_ptr<report::Recorder> recorder = report::MakeRecorder(reportNames, argc, argv);
  if (recorder) recorder->StartRun(report::RunName(), TextureList, Batch.MultiFile);
  bool started = true;
  const int queuedImages = Batch.MultiFile;
  try {
    started = Dispatch(ProgramSettings(), Batch, Outcome, recorder.get());
  } catch (const std::bad_alloc&) {
    // An image too large for the memory left: the run stops here; outputs in
    // progress are dropped by their writers and empty probe files by Finish.
    std::printf("Out of memory.\n");
    Outcome.RunAborted = 1;
  }
  StopQuietOutput(!started);
  if (started) PrintSummary(queuedImages, Outcome);
  bool reportFailed = !reportClaimed;
  if (recorder) reportFailed = !recorder->Write();
  bool failed = !started || Outcome.UnsearchedFolders > 0 || Outcome.ImageFailures > 0 || Outcome.RunAborted || reportFailed;
  return Finish(failed ? ExitFailed : !Outcome.BelowQualityGate.empty() ? ExitBelowQuality : ExitDone);
}
