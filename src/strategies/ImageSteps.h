// The steps every run is made of, written once: read, show, name the output,
// sample with retries, reserve entry 0, quantize, remap, write, release. A run
// strings them together for each image; where two runs print different texts
// at the same step, the text is an argument.
//
// Steps print through LogPrintf, so the lines go to the log a LogScope made
// current (a worker's collected log) or straight to standard output. Steps
// tell the run's report what became of the image through the recorder they
// are given (the context's Report); a null recorder: no report is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "strategies/DecodedImages.h"
#include "strategies/ImageContext.h"
#include "strategies/OrderedImages.h"
#include "TextureClass/TextureClass.h"

struct OutputClaim;
class HeldOutput;

constexpr int MinDepth = 1;
constexpr int MaxDepth = 8;
constexpr int DepthComponents = 4;       // red, green, blue and alpha
constexpr int ColourComponents = 3;      // red, green and blue
constexpr int MaxDepthChanges = 24;      // a retry loop stops after this many depth changes
constexpr int MaskTargetLimit = 255;     // entry 0 is kept for the mask colour or black
constexpr int SourcePaletteColors = 256; // a true-colour palette source is quantized to this

// One step down or up, held within 1..8. A depth below the bound (a 0 alpha)
// is lifted to it by a lowering, as a clamp does.
void LowerDepth(int& Depth);
void RaiseDepth(int& Depth);

// How a retry loop moves the sample depths after a pass, and the lines it prints.
struct RetryRule {
  int RaisePasses;      // only the first passes may raise a depth for too few bins
  int LowerCycle;       // a lowering takes the components in turn: blue, green, red (, alpha)
  int RaiseCycle;       // likewise a raising
  bool AlphaCounts;     // full depth: all four components at 8, else red, green and blue
  int MaxChanges;       // the loop ends after this many depth changes; 0: no bound
  int MaxPasses;        // the loop ends after this many passes; 0: no bound
  int TradeBelowGreen;  // a lowering that leaves green below this trades mip levels for the
                        // start depths while mip levels remain; 0: never
  SampleDepths (*StartDepths)(const RunSettings&);  // the depths the loop starts from and a trade returns to
  const char* LowerLine;          // printed before each lowering
  // Lines of a one-image pass: the depth line before it, the bin count after it.
  void (*ShowPass)(const ImageContext& Ctx);
  const char* BinsLine;  // printf format of the bin count
  // A one-image pass takes the image's samples apart and keeps its colours for
  // the next pass (AddTakenSamples) instead of sampling straight into the table.
  // Only for an image whose levels are scaled afresh before its remap: straight
  // sampling leaves fully transparent pixels black in them, which the remap sees.
  bool SamplesApart;
  // A batch loop (several images into one table): where the loop would end on
  // a pass that stopped before every image's samples were in, it prints this
  // line (a format with the images left out and the table's room) and samples
  // once more at the same depths with room for the whole table, lowering
  // further only while even that leaves images out. None: the loop ends there.
  const char* FullTableLine = nullptr;
};

// The default run's loop on one image, and the common run's on the whole queue.
extern const RetryRule IndividualRetries;
extern const RetryRule CommonRetries;
// The shared-palette run's loops: the cheap pre-sampling of each image and the
// sampling of one cluster's members together.
extern const RetryRule PreSampleRetries;
extern const RetryRule ClusterRetries;

// One pass into Ctx's table; returns the number of bins it left.
using SamplingPass = std::function<int()>;

// Runs Pass until the table holds neither too many nor too few bins for a
// palette of Target colours, moving Ctx's working depths (and mip limit) by
// Rule; the mip limit is back at its start afterwards. Returns the passes made.
int SampleWithRetries(ImageContext& Ctx, const RetryRule& Rule, int Target, const SamplingPass& Pass);
// The same for Ctx.Image alone, each pass printing Rule's lines. The default
// run's loop first counts the colours the remap will match: when they fit the
// image's palette they stay in Ctx.Exact and no bins are sampled (one pass).
int SampleWithRetries(ImageContext& Ctx, const RetryRule& Rule);

// "Processing file" and the target colours: the first lines of an image of the
// default and special-map runs.
void AnnounceImage(const Texture& Tex);
// Reads the image; on failure prints FailedLine (a format with the file name),
// releases its maps and, with CountFailure, counts it for the exit status.
bool ReadImage(Texture& Tex, report::Recorder* Report, const char* FailedLine, bool CountFailure = true);
// Names the output and claims it; false (reported and counted): skip this image.
bool NameOutput(Texture& Tex, report::Recorder* Report);
// The same for an image worked alongside others: only the claim waits for the
// naming turn; false also when the run stopped at an earlier image.
bool NameOutput(Texture& Tex, report::Recorder* Report, ImageTurns& Turns);
// The same with the name looked up already (LookUpOutputNameAhead), or null.
bool NameOutput(Texture& Tex, report::Recorder* Report, ImageTurns& Turns, const OutputClaim* Ahead);
// ReadImage, the image's size, NameOutput; a name refused releases the maps.
enum class ReadAndNamed { Ready, Unread, Refused };
ReadAndNamed ReadAndName(Texture& Tex, report::Recorder* Report, const char* FailedLine);
// The same for an image worked alongside others: the name is claimed in its naming turn.
ReadAndNamed ReadAndName(Texture& Tex, report::Recorder* Report, const char* FailedLine, ImageTurns& Turns);
// Reads a record that already carries its run's palette for remapping. Missed:
// its colours are missing from that palette (a read failed while sampling),
// which counts for the exit status even when it is written.
bool ReadForRemapping(Texture& Tex, report::Recorder* Report, bool Missed);
// The same for an image worked alongside others: the name is claimed in its
// naming turn; an image kept decoded by Images is taken from there.
bool ReadForRemapping(Texture& Tex, report::Recorder* Report, bool Missed, ImageTurns& Turns,
                      DecodedImages* Images = nullptr);

// A palette made for masked images keeps entry 0 for the mask colour or black.
void ReserveEntryZero(Texture& Palette, bool Masked);
// The palette from Ctx after its sampling: exactly the colours Ctx counted when
// they fit Palette's TargetColors (entry 0 reserved as Palette's BlackForce
// says), else the reduction of Ctx's bins.
void MakePalette(Texture& Palette, ImageContext& Ctx);
// The image's own palette from Ctx's sampled table: entry 0 reserved when the
// image is masked, then the reduction to TargetColors (or the image's colours
// themselves when they fit, which the sampling counted instead).
// With -refine the palette is then refined against the image's colours.
void QuantizeOwnPalette(ImageContext& Ctx);
// With -refine: a palette made for several images refined against the colours
// of all of them, each read once more for it.
void RefineSharedPalette(const RunSettings& S, Texture& Palette, const std::vector<Texture*>& Images);
// The colours a picture gives as a palette source: an 8-bit file its own
// palette, entry for entry; a true-colour one a palette quantized towards 256
// colours in one sampling pass at the run-wide depths.
void TakeOrQuantizePalette(const RunSettings& S, Texture& Picture);

// The image at output size mapped to its palette, dithered by the run's setting.
void RemapImage(const RunSettings& S, Texture& Tex, report::Recorder* Report);

// The default run's work on an image that has been read: its own palette from
// a sampling with retries, then the remap, with the run's lines. The program,
// the library and a worker of a batch all go through it. False: the
// context's progress stopped the work between two steps.
bool QuantizeAndRemapOwnPalette(ImageContext& Ctx);

// Whether a failed write gives the output's name back to the run.
enum class FailedWrite { ReleasesName, KeepsName };
// Writes the 8-bit map; Written (a format with the output name) follows a
// written file. A failed write counts for the exit status.
bool WriteOutput(Texture& Tex, report::Recorder* Report, const char* Written = nullptr,
                 FailedWrite Failed = FailedWrite::ReleasesName);

// WriteOutput in the image's final turn. An image worked alongside others
// writes and flushes its file at once and only puts it in place in its turn,
// so that the disk flushes of several images overlap; its worker does not wait
// for the turn (ImageTurns::Finally), so the outcome is known only once the
// run's images are done.
void WriteOutputInTurn(Texture& Tex, report::Recorder* Report, ImageTurns& Turns, const char* Written = nullptr,
                       FailedWrite Failed = FailedWrite::ReleasesName);
// WriteOutput in two steps, for a write put in place later: the 8-bit map
// written and flushed under a held placement (Said gets what the writer
// printed; false: nothing to put in place), then the file put in place and the
// write finished as WriteOutput finishes it.
bool WriteHeldOutput(Texture& Tex, HeldOutput& Held, std::string& Said);
bool PlaceAndFinishWrite(Texture& Tex, report::Recorder* Report, HeldOutput& Held, bool Prepared, std::string Said,
                         const char* Written, FailedWrite Failed);

// The lines around a remap to another image's palette and the write.
struct RemapTexts {
  const char* Before;       // before the remap
  const char* BeforeWrite;  // between remap and write, or none
};
// Under Ctx's settings, told to Ctx's report.
void RemapAndWrite(const ImageContext& Ctx, Texture& Tex, const RemapTexts& Texts);
// The same for an image worked alongside others: the write comes in its final turn.
void RemapAndWrite(const ImageContext& Ctx, Texture& Tex, const RemapTexts& Texts, ImageTurns& Turns);

// Releases the image's maps: the last step of every image.
void ReleaseImage(Texture& Tex, report::Recorder* Report);

// The run's colour space line.
void PrintColourSpace(const RunSettings& S);
