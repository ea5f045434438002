// The gathering of the report: the runs tell the recorder what they do to each
// image, and it is written once when the run is over. The program's top holds
// the run's recorder and hands it to the run, which gives it to each image's
// steps; without a report there is no recorder (a null one) and the runs do no
// report work at all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/ImageMeasures.h"
#include "report/PictureStore.h"
#include "report/ReportData.h"
#include "TextureClass/TextureClass.h"

namespace report {

// The image steps tell the recorder about queued records (TextureList), known
// by their serial numbers (a run may move records within the queue); a record
// outside the queue (a palette source, a cluster's master) is not an image of
// the report and is left out.
class Recorder {
 public:
  // Names: the reports to write, pages and JSON files, in the order given.
  Recorder(std::vector<std::string> Names, std::vector<std::string> Arguments);

  const std::vector<std::string>& Names() const { return ReportNames; }

  // Sizes the figures for the first Count records of Queue and names the run;
  // an image the run never reaches stays "failed" as not processed.
  void StartRun(const char* RunName, const std::vector<Texture>& Queue, int Count);

  // A step of the image's work starts (its read) or ends (its release): the
  // image's seconds are the time between them, added up over its steps.
  void Begin(const Texture& Tex);
  void Pause(const Texture& Tex);

  // One sampling pass at these depths that left Bins bins: of Image's own
  // retry loop (its pre-sampling when PreSample), or with Image null, of a
  // loop over several images, for the palette that AddSharedPalette adds next.
  // Room: the bins the pass could fill; ImagesLeftOut: the images whose
  // colours it left out once full, the first of them by its serial number.
  void Pass(const Texture* Image, bool PreSample, int Red, int Green, int Blue, int Alpha, int Bins, int Room = 0,
            int ImagesLeftOut = 0, int FirstLeftOutSerial = -1);

  // The image's own palette, just quantized.
  void AddOwnPalette(const Texture& Tex);
  // The image's own palette, just smoothed (entry 0 is not kept for anything).
  void AddSmoothedPalette(const Texture& Tex);
  // A palette held by Owner that the records Queue[k] for k in Positions are
  // remapped to; it takes the passes made since the last one.
  void AddSharedPalette(const Texture& Owner, const std::vector<Texture>& Queue, const std::vector<int>& Positions);

  // The image has just been remapped: it is measured now, on the thread that
  // remapped it, rather than in the turn that writes the files in queue order.
  void Remapped(const Texture& Tex);
  // The image's output is about to be written: measured now, on this thread,
  // unless it was when it was remapped (a map made from the image is measured here).
  void BeforeWrite(const Texture& Tex);

  // Palette smoothing: Picture, a record outside the queue, has just been
  // mapped to Tex's smoothed palette and is written under Tex's output name.
  // The input figures are Tex's, the output's are Picture's, and there is no
  // PSNR: the picture is another image, not this one remapped.
  void PictureMapped(const Texture& Tex, const Texture& Picture);

  // Clean masks: the image as read is kept by KeepInput until Cleaned
  // measures it against the cleaned image, the true-colour output (no palette;
  // its PSNR says how much the repainting changed).
  void KeepInput(const Texture& Tex);
  void Cleaned(const Texture& Tex);

  // A step of the image failed for this reason; the image's Finish takes it
  // unless it names a reason of its own.
  void Failed(const Texture& Tex, FailureReason Why);

  // The image's work is over. Written: its 8-bit map went to OutFileName; else
  // Why says why (with no code: the reason noted by Failed).
  // Measures what the record still holds.
  void Finish(const Texture& Tex, bool Written, const FailureReason& Why = {});

  const RunFigures& Figures() const { return Run; }

  // Writes each report and says so; false (after the messages) when one could not be written.
  bool Write();

 private:
  int IndexOf(const Texture& Tex) const;  // -1 outside the queue
  int AddPalette(const Texture& Owner, bool EntryZeroReserved, const std::vector<int>& Members,
                 std::vector<SamplingPass> Passes);
  void StopClock(int Index);
  void PutOwnPalettesInQueueOrder();
  // Whether the image's thumbnails may stay sampled until the page is
  // written, where they are encoded on every thread at once, off the images'
  // work: while the sampled ones held stay within SampledThumbnailLimit.
  bool HoldSampled(const Texture& Tex);
  void EncodeSampledThumbnails();
  // The full-size pictures of an image larger than its thumbnails, into the store.
  void StoreFullSize(const Texture& Tex, ImageFigures& F);

  std::mutex Lock;  // images may finish on several threads
  std::vector<char> OwnPalette;  // per palette: an image's own, made in whatever order its thread got there
  std::vector<std::string> ReportNames;
  bool Page = false;  // a page is among them
  Thumbs Kinds = Thumbs::None;  // the thumbnails the page shows of each image
  RunFigures Run;
  std::unordered_map<int, int> QueuePosition;  // serial number to position in Run.Images
  std::vector<SamplingPass> PendingPasses;
  std::vector<std::chrono::steady_clock::time_point> Started;
  std::vector<char> Clocked;
  std::vector<std::unique_ptr<ImageFigures>> Premeasured;  // per image, from Remapped until Finish
  std::vector<char> OwnPsnr;  // per image: Premeasured's PSNR stands without a palette (clean masks)
  std::vector<std::vector<Pixel32>> KeptInput;  // per image, from KeepInput until Cleaned
  std::chrono::steady_clock::time_point RunStarted;
  std::vector<FailureReason> Noted;  // per image, from Failed until Finish
  std::atomic<size_t> SampledBytes{0};  // held by thumbnails not yet encoded
  PictureStore Pictures;
};

constexpr size_t SampledThumbnailLimit = size_t(256) << 20;

// The recorder for a run writing the reports Names, or null without names.
std::unique_ptr<Recorder> MakeRecorder(const std::vector<std::string>& Names, int argc, char** argv);

// The run the settings start, by the name the report gives it.
const char* RunName();

// Queue positions 0 .. Count - 1: the members of a palette every image shares.
std::vector<int> WholeQueue(int Count);

// A failure line as printed: Format holds one %s for Name.
std::string FormatLine(const char* Format, const std::string& Name);

}  // namespace report
