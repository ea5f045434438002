#include "strategies/BatchSampling.h"

#include "sampling/ColorBins.h"
#include "strategies/ImageSteps.h"
#include "strategies/OrderedImages.h"
#include "strategies/Strategies.h"

namespace {

// The bins a pass may fill before it stops.
int Allowance(const ImageContext& Table) {
  return Table.Bins.RoomForEveryImage ? MaxBinsAllowed : Table.Settings->BinsLimit;
}

// Adds one image's samples to the table and counts the image when the table's
// stop left any of them out (noting the first such image: the table filled there).
template <class Add>
void AddImageSamples(ColorBinTable& Bins, const Texture& Tex, const Add& AddSamples) {
  const long long LeftOutBefore = Bins.SamplesLeftOut;
  AddSamples();
  if (Bins.SamplesLeftOut > LeftOutBefore && Bins.ImagesLeftOut++ == 0) Bins.FirstImageLeftOut = Tex.IDnumber;
}

void SampleOneAfterAnother(ImageContext& Table, const BatchRecords& Records, const std::vector<int>& Queue,
                           DecodedImages& Images, const BatchPassLines& Lines, std::vector<char>& Missed) {
  for (const int Position : Queue) {
    Texture& tex = Records[Position];
    if (Records.ProgramQueue()) PaletteSampleSource = &tex;
    Table.Image = &tex;
    Lines.Announce(tex);
    if (!Images.Read(tex, Lines.UnreadLine, false)) {
      Missed[static_cast<size_t>(Position)] = 1;
      continue;
    }
    if (Lines.ShowStats) tex.ShowStats();
    AddImageSamples(Table.Bins, tex, [&] { tex.SampleColors(*Table.Settings, Table.Bins, Table.MipsLimit, Allowance(Table)); });
    CountedColours Own;
    tex.CountRemappedColours(*Table.Settings, Own);
    Table.Exact.Add(Own);
    Lines.Sampled(tex, BinNumber(Table.Bins));
    Images.Keep(tex);
  }
}

void SampleTogether(ImageContext& Table, const BatchRecords& Records, const std::vector<int>& Queue,
                    DecodedImages& Images, const BatchPassLines& Lines, std::vector<char>& Missed) {
  const SampleShape Shape = ShapeOf(Table.Bins);
  const int MipsLimit = Table.MipsLimit;
  WorkImagesInQueueOrder(*Table.Settings, Table.Report, static_cast<int>(Queue.size()), [&](int Index, ImageContext&, ImageTurns& Turns) {
    const int Position = Queue[static_cast<size_t>(Index)];
    Texture& tex = Records[Position];
    Lines.Announce(tex);
    if (!Images.Read(tex, Lines.UnreadLine, false)) {
      Missed[static_cast<size_t>(Position)] = 1;
      return;
    }
    if (Lines.ShowStats) tex.ShowStats();
    // An image too large to take apart, or without the memory for it, samples
    // straight into the table in its turn (its levels are scaled already).
    TakenSamples Samples;
    const bool Taken = tex.TakeSamples(*Table.Settings, Shape, MipsLimit, Samples);
    CountedColours Own;
    tex.CountRemappedColours(*Table.Settings, Own);
    // Added in queue order in the final turn, which the worker does not wait for.
    const size_t Holds = Samples.Forced.capacity() + Samples.BinOfColour.capacity() * sizeof(uint64_t) +
                         static_cast<size_t>(DecodedBytes(tex));
    Turns.Finally([&Table, &Lines, &Images, &tex, Taken, Own = std::move(Own), Samples = std::move(Samples)] {
      Table.Exact.Add(Own);
      AddImageSamples(Table.Bins, tex, [&] {
        if (Taken)
          AddTakenSamples(Table.Bins, Samples, Allowance(Table));
        else
          tex.SampleColors(*Table.Settings, Table.Bins, Table.MipsLimit, Allowance(Table));
      });
      Lines.Sampled(tex, BinNumber(Table.Bins));
      Images.Keep(tex);
    }, Holds);
  });
}

}  // namespace

void SampleImagesIntoOneTable(ImageContext& Table, const BatchRecords& Records, const std::vector<int>& Queue,
                              DecodedImages& Images, const BatchPassLines& Lines, std::vector<char>& Missed) {
  Table.Exact.Start();
  if (Table.Settings->DebugInfo)
    SampleOneAfterAnother(Table, Records, Queue, Images, Lines, Missed);
  else
    SampleTogether(Table, Records, Queue, Images, Lines, Missed);
  // The colours of an image that was not read are not known.
  for (const int Position : Queue)
    if (Missed[static_cast<size_t>(Position)]) Table.Exact.Clear();
  if (!Queue.empty()) {
    Table.Image = &Records[Queue.back()];
    if (Records.ProgramQueue()) PaletteSampleSource = Table.Image;
  }
}

BatchRecords ProgramQueueRecords(BatchState& Batch) { return BatchRecords{TextureList, Batch.MultiFile}; }
