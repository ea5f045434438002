// The per-image steps of every run and the rules of the sampling retry loops.
#include "strategies/ImageSteps.h"

#include <algorithm>
#include <memory>
#include <string>

#include "strategies/OutputNaming.h"
#include "base/Platform.h"
#include "strategies/QuietOutput.h"
#include "base/BatchState.h"
#include "base/Settings.h"
#include "imagefiles/ImageFiles.h"
#include "palette/Refine.h"
#include "report/ImageMeasures.h"
#include "report/Psnr.h"
#include "report/Recorder.h"
#include "strategies/QualityGate.h"
#include "base/MessageLog.h"

namespace {

constexpr int IndividualRaisePasses = 3;
constexpr int CommonRaisePasses = 4;
constexpr int PreSampleRaisePasses = 4;
constexpr int PreSampleMaxPasses = 16;
constexpr int ClusterRaisePasses = 3;
constexpr int PreSampleTradeGreen = 6;  // pre-sampling trades mip levels below this green depth
constexpr int ClusterTradeGreen = 5;    // cluster sampling trades mip levels below this one
constexpr int MipsAfterFirstTrade = 2;
constexpr const char* FullTableLine = " Bin table full: %d images left out; sampling again with room for %d bins \n";
// The share of an image's work done after each step its progress is told of.
constexpr int ProgressSampled = 40;
constexpr int ProgressPaletteMade = 70;
constexpr int ProgressDone = 100;

void ShowWorkingDepths(const ImageContext& Ctx) {
  const SampleDepths& d = Ctx.Depths;
  LogPrintf("Component sampling depths: %d, %d, %d, %d\n", d.DepthRed, d.DepthGreen, d.DepthBlue,
            d.DepthAlpha);
}

// The pre-sampling line shows the run-wide depths, not the ones sampled with.
void ShowRunWideDepthsAndMips(const ImageContext& Ctx) {
  const RunSettings& S = *Ctx.Settings;
  LogPrintf("Component sampling depths: %d, %d, %d, %d MipsLimit: %d  \n", S.DepthRed, S.DepthGreen,
            S.DepthBlue, S.DepthAlpha, Ctx.MipsLimit);
}

// Fewer mip levels in exchange for depths reset to their start.
void TradeMipLevels(int& MipsLimit) {
  // A limit of 5 goes to 2, then 1, then 0; the caller trades only while the limit is above 0, so
  // it does not turn negative here.
  MipsLimit = MipsLimit > MipsAfterFirstTrade ? MipsAfterFirstTrade : MipsLimit - 1;
}

// The sum at which raising has nothing left to gain. It must count the same components as the sum
// NextPass compares with it.
int FullDepthSum(const RetryRule& Rule) {
  return (Rule.AlphaCounts ? DepthComponents : ColourComponents) * MaxDepth;
}

struct RetryState {
  int Tries = 0;   // passes made
  int Narrow = 0;  // depth changes made
  // A batch loop that would have ended on a table that stopped before every
  // image was in: its passes from then on may fill the whole table.
  bool RoomForEveryImage = false;
};

bool TableStopped(const ImageContext& Ctx) { return Ctx.Bins.SamplesLeftOut > 0; }

// The rule's move after a pass that left Bins bins for a palette of Target
// colours: lowers when the table overflows, raises when it is too coarse;
// true when the loop makes another pass. Print: the moves' lines.
bool MoveDepths(const RetryRule& Rule, RetryState& S, SampleDepths& Depths, int& MipsLimit, int Bins, int Target,
                const RunSettings& Run, bool Print) {
  const int BinsLimit = Run.BinsLimit;
  bool TooCoarse = Bins < Target && S.Tries < Rule.RaisePasses;
  ++S.Tries;
  if (Bins > BinsLimit) {
    if (Print) LogPrintf("%s", Rule.LowerLine);
    LowerDepth(Depths.Select(S.Narrow % Rule.LowerCycle));
    ++S.Narrow;
    if (Rule.TradeBelowGreen > 0 && MipsLimit > 0 && Depths.DepthGreen < Rule.TradeBelowGreen) {
      Depths = Rule.StartDepths(Run);
      TradeMipLevels(MipsLimit);
    }
  }
  if (TooCoarse) {
    const int Sum = Rule.AlphaCounts ? Depths.Sum() : Depths.ColourSum();
    if (Sum == FullDepthSum(Rule)) {
      TooCoarse = false;
    } else {
      if (Print) LogPrintf("Reverting to higher sampling depth: \n");
      RaiseDepth(Depths.Select(S.Narrow % Rule.RaiseCycle));
      ++S.Narrow;
    }
  }
  if (Rule.MaxChanges > 0 && S.Narrow >= Rule.MaxChanges) return false;
  if (Rule.MaxPasses > 0 && S.Tries >= Rule.MaxPasses) return false;
  return Bins > BinsLimit || TooCoarse;
}

bool AllAtLowestDepth(const RetryRule& Rule, SampleDepths& Depths) {
  for (int k = 0; k < Rule.LowerCycle; ++k)
    if (Depths.Select(k) > MinDepth) return false;
  return true;
}

// A lowering for a pass that stopped even with the whole table to fill: the
// components in the rule's turn, skipping those at the lowest depth (a pass at
// unchanged depths would stop again); then mip levels traded for the start
// depths; then alpha, where the rule never moves it. With every depth at 1 bit
// and no mip levels a pass makes at most 16 bins, so the loop always ends on a
// pass that holds every image; false (nothing left to lower) only guards it.
bool LowerForAFullTable(const RetryRule& Rule, RetryState& S, ImageContext& Ctx) {
  SampleDepths& Depths = Ctx.Depths;
  int* Lowered = nullptr;
  if (!AllAtLowestDepth(Rule, Depths)) {
    while (Lowered == nullptr) {
      int& Depth = Depths.Select(S.Narrow % Rule.LowerCycle);
      ++S.Narrow;
      if (Depth > MinDepth) Lowered = &Depth;
    }
  } else if (Ctx.MipsLimit > 0) {
    LogPrintf("%s", Rule.LowerLine);
    Depths = Rule.StartDepths(*Ctx.Settings);
    TradeMipLevels(Ctx.MipsLimit);
    return true;
  } else if (Depths.DepthAlpha > MinDepth) {
    Lowered = &Depths.DepthAlpha;
  } else {
    return false;
  }
  LogPrintf("%s", Rule.LowerLine);
  LowerDepth(*Lowered);
  if (Rule.TradeBelowGreen > 0 && Ctx.MipsLimit > 0 && Depths.DepthGreen < Rule.TradeBelowGreen) {
    Depths = Rule.StartDepths(*Ctx.Settings);
    TradeMipLevels(Ctx.MipsLimit);
  }
  return true;
}

// The decision after a pass; true when another pass is to be made. A batch
// loop whose last pass would leave images out makes one more at the same
// depths that may fill the whole table, and goes on lowering only while even
// that leaves images out.
bool NextPass(const RetryRule& Rule, RetryState& S, ImageContext& Ctx, int Bins, int Target) {
  if (S.RoomForEveryImage) {
    ++S.Tries;
    return TableStopped(Ctx) && LowerForAFullTable(Rule, S, Ctx);
  }
  if (Rule.FullTableLine != nullptr && TableStopped(Ctx)) {
    RetryState Next = S;
    SampleDepths Depths = Ctx.Depths;
    int Mips = Ctx.MipsLimit;
    if (!MoveDepths(Rule, Next, Depths, Mips, Bins, Target, *Ctx.Settings, false)) {
      ++S.Tries;
      S.RoomForEveryImage = true;
      Ctx.Bins.RoomForEveryImage = true;
      LogPrintf(Rule.FullTableLine, Ctx.Bins.ImagesLeftOut, MaxBinsAllowed);
      return true;
    }
  }
  return MoveDepths(Rule, S, Ctx.Depths, Ctx.MipsLimit, Bins, Target, *Ctx.Settings, true);
}

}  // namespace

const RetryRule IndividualRetries{IndividualRaisePasses, DepthComponents, DepthComponents, true,
                                  MaxDepthChanges, 0, 0, SampleDepths::RunWide,
                                  "Reverting to lower sampling depth: \n", ShowWorkingDepths,
                                  "Color bins: %d \n", false};
const RetryRule CommonRetries{CommonRaisePasses, DepthComponents, DepthComponents, false,
                              MaxDepthChanges, 0, 0, SampleDepths::RunWide,
                              "Reverting to lower sampling depth: \n", nullptr, nullptr, false,
                              FullTableLine};
const RetryRule PreSampleRetries{PreSampleRaisePasses, DepthComponents, ColourComponents, false,
                                 0, PreSampleMaxPasses, PreSampleTradeGreen, SampleDepths::PreSample,
                                 "Reverting to lower sampling depth: \n", ShowRunWideDepthsAndMips,
                                 "Sampled.Bins: %d \n", true};
// Alpha never moves here, so a trade back to the run-wide depths resets red, green and blue.
const RetryRule ClusterRetries{ClusterRaisePasses, ColourComponents, ColourComponents, false,
                               MaxDepthChanges, 0, ClusterTradeGreen, SampleDepths::RunWide,
                               "Reverting to lower sampling TempDepth: \n", nullptr, nullptr, false,
                               FullTableLine};

// Both clamp instead of failing, so callers need not check the range before a step.
void LowerDepth(int& Depth) { Depth = std::max(Depth - 1, MinDepth); }
void RaiseDepth(int& Depth) { Depth = std::min(Depth + 1, MaxDepth); }

namespace {

// Whether the loop would make another pass after one that left Bins bins,
// for a loop of one image (whose decision depends on the bins alone).
bool GoesOn(const RetryRule& Rule, const RetryState& S, const ImageContext& Ctx, int Bins, int Target) {
  if (Rule.FullTableLine != nullptr || S.RoomForEveryImage) return false;
  RetryState Next = S;
  SampleDepths Depths = Ctx.Depths;
  int Mips = Ctx.MipsLimit;
  return MoveDepths(Rule, Next, Depths, Mips, Bins, Target, *Ctx.Settings, false);
}

// A pass; Known >= 0: the bins it leaves, counted beforehand, and the loop
// goes on after it, so the pass need not fill the table.
using OnePass = std::function<int(int Known)>;
// The bins a pass at the working depths would leave, or -1 when not known.
using PassCount = std::function<int()>;

// The loop of both forms; the report (if any) gets each pass for Image, or
// for the palette being sampled from several images when Image is null.
int RetryLoop(ImageContext& Ctx, const RetryRule& Rule, int Target, const OnePass& Pass, const Texture* Image,
              const PassCount& Count) {
  const int StartMips = Ctx.MipsLimit;
  Ctx.Depths = Rule.StartDepths(*Ctx.Settings);
  RetryState State;
  int Bins = 0;
  report::Recorder* rec = Ctx.Report;
  do {
    int Known = Count ? Count() : -1;
    if (Known >= 0 && !GoesOn(Rule, State, Ctx, Known, Target)) Known = -1;  // the last pass is sampled
    Bins = Pass(Known);
    if (rec)
      rec->Pass(Image, &Rule == &PreSampleRetries, Ctx.Depths.DepthRed, Ctx.Depths.DepthGreen, Ctx.Depths.DepthBlue,
                Ctx.Depths.DepthAlpha, Bins, Ctx.Bins.RoomForEveryImage ? MaxBinsAllowed : Ctx.Settings->BinsLimit,
                Ctx.Bins.ImagesLeftOut, Ctx.Bins.FirstImageLeftOut);
  } while (NextPass(Rule, State, Ctx, Bins, Target));
  Ctx.Bins.RoomForEveryImage = false;
  Ctx.MipsLimit = StartMips;
  return State.Tries;
}

}  // namespace

int SampleWithRetries(ImageContext& Ctx, const RetryRule& Rule, int Target, const SamplingPass& Pass) {
  return RetryLoop(Ctx, Rule, Target, [&Pass](int) { return Pass(); }, nullptr, nullptr);
}

namespace {

// Whether the palette made for the image will keep entry 0 (ReserveEntryZero).
bool EntryZeroWillBeReserved(const Texture& Tex) { return Tex.BlackForce != 0 || Tex.MaskFlag != 0; }

// The first pass of an image's own palette counts the colours the remap will
// match; when they fit the palette, they are its colours and no bins are
// sampled. The pass prints its lines (and the report has it) as a sampling
// pass at the start depths does, with the count as its bins. False (nothing
// kept) otherwise.
bool CountedColoursFit(ImageContext& Ctx, const RetryRule& Rule) {
  Texture& Tex = *Ctx.Image;
  Tex.CountRemappedColours(*Ctx.Settings, Ctx.Exact);
  if (!ExactFits(Ctx.Exact, Tex.TargetColors, EntryZeroWillBeReserved(Tex))) {
    Ctx.Exact.Clear();
    return false;
  }
  const int Bins = Ctx.Exact.Bins();
  if (Rule.BinsLine) LogPrintf(Rule.BinsLine, Bins);
  const SampleDepths& d = Ctx.Depths;
  if (report::Recorder* rec = Ctx.Report)
    rec->Pass(&Tex, false, d.DepthRed, d.DepthGreen, d.DepthBlue, d.DepthAlpha, Bins);
  return true;
}

}  // namespace

int SampleWithRetries(ImageContext& Ctx, const RetryRule& Rule) {
  Texture& Tex = *Ctx.Image;
  Ctx.Exact.Clear();
  bool DepthsShown = false;  // the first pass's line is out already
  if (&Rule == &IndividualRetries) {
    Ctx.Depths = Rule.StartDepths(*Ctx.Settings);
    if (Rule.ShowPass) Rule.ShowPass(Ctx);
    DepthsShown = true;
    if (CountedColoursFit(Ctx, Rule)) return 1;
  }
  // -debug prints each pass's sampling lines: every pass samples.
  BinForecast Forecast(Ctx.Forecasts);
  ForecastPass Counted;
  const PassCount Count = [&Ctx, &Tex, &Forecast, &Counted]() {
    const RunSettings& S = *Ctx.Settings;
    if (S.DebugInfo) return -1;
    Ctx.StartSamplingPass();
    return Forecast.Forecast(Tex, S, Ctx.MipsLimit, ShapeOf(Ctx.Bins), S.BinsLimit, Counted) ? Counted.Bins : -1;
  };
  return RetryLoop(Ctx, Rule, Tex.TargetColors, [&Ctx, &Rule, &Tex, &DepthsShown, &Forecast, &Counted](int Known) {
    if (Rule.ShowPass && !DepthsShown) Rule.ShowPass(Ctx);
    DepthsShown = false;
    Ctx.StartSamplingPass();
    int Bins = Known;
    if (Known >= 0) {
      // The table the pass would have left is emptied by the next one; only
      // the forced bins' tags it would have taken stay taken.
      Ctx.Bins.UniqueTag -= Counted.TagsTaken;
      ++Ctx.PassesCounted;
    } else {
      TakenSamples Samples;
      const RunSettings& S = *Ctx.Settings;
      if (Rule.SamplesApart && !S.DebugInfo && Tex.TakeSamples(S, ShapeOf(Ctx.Bins), Ctx.MipsLimit, Samples))
        AddTakenSamples(Ctx.Bins, Samples, S.BinsLimit);
      else if (S.DebugInfo ||
               !SampleColorsOnPool(Tex, S, Ctx.Bins, Ctx.MipsLimit, S.BinsLimit, Ctx.Forecasts, &Forecast))
        Tex.SampleColors(S, Ctx.Bins, Ctx.MipsLimit, S.BinsLimit);
      Bins = BinNumber(Ctx.Bins);
    }
    if (Rule.BinsLine) LogPrintf(Rule.BinsLine, Bins);
    return Bins;
  }, &Tex, Count);
}

void AnnounceImage(const Texture& Tex) {
  NoteImageStart(Tex);
  LogPrintf("Processing file:  %s\n", EscapeControls(Tex.InFileName, false).c_str());
  LogPrintf(" Target colors: %i \n", Tex.TargetColors);
}

bool ReadImage(Texture& Tex, report::Recorder* Report, const char* FailedLine, bool CountFailure) {
  NoteImageStart(Tex);
  report::Recorder* rec = Report;
  if (rec) rec->Begin(Tex);
  std::string Said;
  {
    const LogCapture Reader;
    if (Tex.ReadTextureFile()) return true;
    Said = Reader.Text();
  }
  LogPrintf(FailedLine, EscapeControls(Tex.InFileName, false).c_str());
  // A read that counts as a failure is the image's last step.
  if (rec) rec->Failed(Tex, report::ReadFailure(Said));
  if (rec && CountFailure) rec->Finish(Tex, false);
  Tex.SleepTexture();
  if (CountFailure) NoteImageFailure();
  return false;
}

bool NameOutput(Texture& Tex, report::Recorder* Report) {
  ImageTurns Alone;
  return NameOutput(Tex, Report, Alone);
}

bool NameOutput(Texture& Tex, report::Recorder* Report, ImageTurns& Turns) { return NameOutput(Tex, Report, Turns, nullptr); }

bool NameOutput(Texture& Tex, report::Recorder* Report, ImageTurns& Turns, const OutputClaim* Ahead) {
  OutputClaim Claim = Ahead ? *Ahead : LookUpOutputName(Tex);
  const std::string& Owner = Tex.InFileName;
  if (!Turns.InNamingOrder([&] { DecideOutputClaim(Claim, Owner); })) return false;
  std::string Said;
  {
    const LogCapture Namer;
    if (ProbeClaimedOutput(Tex, Claim)) return true;
    Said = Namer.Text();
  }
  if (Report) Report->Finish(Tex, false, report::NamingFailure(Said));
  return false;
}

namespace {

ReadAndNamed ShowAndName(Texture& Tex, report::Recorder* Report, ImageTurns& Turns, const OutputClaim* Ahead = nullptr) {
  Tex.ShowStats();
  if (NameOutput(Tex, Report, Turns, Ahead)) return ReadAndNamed::Ready;
  Tex.SleepTexture();
  return ReadAndNamed::Refused;
}

}  // namespace

ReadAndNamed ReadAndName(Texture& Tex, report::Recorder* Report, const char* FailedLine) {
  ImageTurns Alone;
  return ReadAndName(Tex, Report, FailedLine, Alone);
}

ReadAndNamed ReadAndName(Texture& Tex, report::Recorder* Report, const char* FailedLine, ImageTurns& Turns) {
  // The name looked up before the read, where that makes nothing, lets the
  // claim be decided while earlier images are still being read.
  OutputClaim Ahead;
  const bool LookedUp = Turns.WorkedAlongsideOthers() && LookUpOutputNameAhead(Tex, Ahead);
  if (LookedUp) Turns.NameAhead(ClaimWords(Ahead));
  if (!ReadImage(Tex, Report, FailedLine)) return ReadAndNamed::Unread;
  return ShowAndName(Tex, Report, Turns, LookedUp ? &Ahead : nullptr);
}

bool ReadForRemapping(Texture& Tex, report::Recorder* Report, bool Missed) {
  ImageTurns Alone;
  return ReadForRemapping(Tex, Report, Missed, Alone);
}

bool ReadForRemapping(Texture& Tex, report::Recorder* Report, bool Missed, ImageTurns& Turns, DecodedImages* Images) {
  constexpr const char* FailedLine = "Failed loading image file:  %s \n";
  const bool Read = Images ? Images->Read(Tex, FailedLine, true, DecodedImages::Levels::Rescale)
                           : ReadImage(Tex, Report, FailedLine);
  if (!Read) return false;
  if (Missed) NoteImageFailure();
  return ShowAndName(Tex, Report, Turns) == ReadAndNamed::Ready;
}

void ReserveEntryZero(Texture& Palette, bool Masked) {
  // Only ever sets the flag: a BlackForce already set also caps the target, even when nothing is
  // masked. Call this before quantizing, which works to TargetColors.
  if (Masked) Palette.BlackForce = 1;
  if (!Palette.BlackForce) return;
  LogPrintf("Quantizing with special mask color.\n");
  Palette.TargetColors = std::min(Palette.TargetColors, MaskTargetLimit);
}

namespace {

// Refinement of a palette that holds every colour it is refined against only
// measures it: it cannot be bettered, and a distance under which faint
// colours look alike would otherwise merge them.
void RefineAgainst(Texture& Palette, const ColourCounts& Colours, const RunSettings& Run) {
  const bool Exact = HoldsEveryColour(Palette.FinalPalette, Palette.FinalPaletteSize, Colours);
  Palette.RefineFinalPalette(Colours, Exact ? 0 : Run.RefinePasses, Run);
}

}  // namespace

void MakePalette(Texture& Palette, ImageContext& Ctx) {
  if (ExactFits(Ctx.Exact, Palette.TargetColors, Palette.BlackForce != 0))
    Palette.TakeExactPalette(Ctx.Exact, *Ctx.Settings);
  else
    Palette.QuantizePalette(*Ctx.Settings, Ctx.Bins, Ctx.Reduction);
}

void QuantizeOwnPalette(ImageContext& Ctx) {
  Texture& Tex = *Ctx.Image;
  ReserveEntryZero(Tex, Tex.MaskFlag != 0);
  MakePalette(Tex, Ctx);
  const RunSettings& S = *Ctx.Settings;
  if (S.RefinePasses > 0) RefineAgainst(Tex, Tex.RemapColours(S, true), S);
  if (Ctx.Report) Ctx.Report->AddOwnPalette(Tex);
}

void RefineSharedPalette(const RunSettings& S, Texture& Palette, const std::vector<Texture*>& Images) {
  if (S.RefinePasses > 0) RefineAgainst(Palette, RemapColoursOf(S, Images), S);
}

void TakeOrQuantizePalette(const RunSettings& S, Texture& Picture) {
  if (Picture.InputPaletteSize > 0) {
    Picture.FinalPalette = Picture.InputPalette;
    Picture.FinalPaletteSize = Picture.InputPaletteSize;
    return;
  }
  ImageContext Ctx(S);
  Ctx.Image = &Picture;
  Ctx.StartSamplingPass();
  Picture.SampleColors(S, Ctx.Bins, Ctx.MipsLimit, S.BinsLimit);
  Picture.TargetColors = SourcePaletteColors;
  Picture.QuantizePalette(S, Ctx.Bins, Ctx.Reduction);
}

void RemapImage(const RunSettings& S, Texture& Tex, report::Recorder* Report) {
  Tex.Dither = S.DitherSetting;
  Tex.CreateBit8Map(S);
  if (Report) Report->Remapped(Tex);
}

bool QuantizeAndRemapOwnPalette(ImageContext& Ctx) {
  if (!Ctx.GoOn(0)) return false;
  LogPrintf("Dither value: %d\n", Ctx.Settings->DitherSetting);
  SampleWithRetries(Ctx, IndividualRetries);
  if (!Ctx.GoOn(ProgressSampled)) return false;
  QuantizeOwnPalette(Ctx);
  if (!Ctx.GoOn(ProgressPaletteMade)) return false;
  LogPrintf("Remapping to palette....\n");
  RemapImage(*Ctx.Settings, *Ctx.Image, Ctx.Report);
  return Ctx.GoOn(ProgressDone);
}

namespace {

// What follows a write: the report (with what the writer said), the count and the line.
bool FinishWrite(Texture& Tex, report::Recorder* Report, bool ok, const std::string& Said, const char* Written,
                 FailedWrite Failed) {
  if (Report) Report->Finish(Tex, ok, report::WriteFailure(Said));
  if (ok) {
    NoteImageWritten();
    if (Written) LogPrintf(Written, EscapeControls(Tex.OutFileName, false).c_str());
    return true;
  }
  NoteImageFailure();
  if (Failed == FailedWrite::ReleasesName) RemoveProbedFileIfUnwritten(Tex.OutFileName);
  return false;
}

// Puts a held file in place; a failure is reported as the writer reports a failed rename.
bool PlaceHeldOutput(HeldOutput& Held, const std::string& Name) {
  // ReportFailedPlacement runs only if Place fails, and a nonzero result from it still counts as
  // success.
  return Held.Place() || ReportFailedPlacement(Name, Held.TargetAppeared()) != 0;
}

// Writes the 8-bit map; Said gets what the writer printed.
bool WriteBit8Map(Texture& Tex, std::string& Said) {
  const LogCapture Writer;
  const bool ok = Tex.WriteBit8Map() != 0;
  Said += Writer.Text();
  return ok;
}

}  // namespace

bool WriteOutput(Texture& Tex, report::Recorder* Report, const char* Written, FailedWrite Failed) {
  std::string Said;
  const bool ok = WriteBit8Map(Tex, Said);
  return FinishWrite(Tex, Report, ok, Said, Written, Failed);
}

void WriteOutputInTurn(Texture& Tex, report::Recorder* Report, ImageTurns& Turns, const char* Written,
                       FailedWrite Failed) {
  if (Report) Report->BeforeWrite(Tex);
  if (HeldBackByQualityGate(Tex, Report, Turns)) return;
  if (!Turns.WorkedAlongsideOthers()) {
    Turns.InTurn(Turn::Final, [&] { WriteOutput(Tex, Report, Written, Failed); });
    return;
  }
  auto Held = std::make_shared<HeldOutput>();
  bool Prepared;
  std::string Said;
  {
    const HoldPlacement Hold(*Held);
    Prepared = WriteBit8Map(Tex, Said);
  }
  // Put in place in the final turn; the worker goes on meanwhile.
  Turns.Finally([&Tex, Report, Held, Prepared, Said = std::move(Said), Written, Failed]() mutable {
    PlaceAndFinishWrite(Tex, Report, *Held, Prepared, std::move(Said), Written, Failed);
  });
}

bool PlaceAndFinishWrite(Texture& Tex, report::Recorder* Report, HeldOutput& Held, bool Prepared, std::string Said,
                         const char* Written, FailedWrite Failed) {
  bool Placed = false;
  if (Prepared) {
    const LogCapture Placing;
    Placed = PlaceHeldOutput(Held, Tex.OutFileName);
    Said += Placing.Text();
  }
  return FinishWrite(Tex, Report, Placed, Said, Written, Failed);
}

bool WriteHeldOutput(Texture& Tex, HeldOutput& Held, std::string& Said) {
  const HoldPlacement Hold(Held);
  return WriteBit8Map(Tex, Said);
}

void RemapAndWrite(const ImageContext& Ctx, Texture& Tex, const RemapTexts& Texts) {
  ImageTurns Alone;
  RemapAndWrite(Ctx, Tex, Texts, Alone);
}

void RemapAndWrite(const ImageContext& Ctx, Texture& Tex, const RemapTexts& Texts, ImageTurns& Turns) {
  LogPrintf("%s", Texts.Before);
  RemapImage(*Ctx.Settings, Tex, Ctx.Report);
  if (Texts.BeforeWrite) LogPrintf("%s", Texts.BeforeWrite);
  WriteOutputInTurn(Tex, Ctx.Report, Turns);
}

void ReleaseImage(Texture& Tex, report::Recorder* Report) {
  if (Report) Report->Pause(Tex);
  Tex.SleepTexture();
}

void PrintColourSpace(const RunSettings& S) {
  if (S.ColorSpace == 0) LogPrintf("Quantizing in RGB colorspace. \n");
  if (S.ColorSpace == 1) LogPrintf("Quantizing in YCbCr colorspace. \n");
}
