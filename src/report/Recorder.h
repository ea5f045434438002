// The gathering of the report: the runs tell the recorder what they do to each
// image, and it is written once when the run is over. Without a report there
// is no recorder (Active() is null) and the runs do no report work at all.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "report/ReportData.h"
#include "TextureClass/TextureClass.h"

namespace report {

class Recorder {
 public:
  Recorder(std::string Name, std::vector<std::string> Arguments);

  const std::string& Name() const { return ReportName; }

  // Sizes the figures for the queue and names the run.
  void StartRun(const char* RunName, int Images);

  // The image at queue position Index starts a step of its work: its name, and
  // the clock that counts its seconds until Finish.
  void Begin(int Index, const Texture& Tex);

  // One sampling pass at these depths that left Bins bins; kept until TakePasses.
  void Pass(int Red, int Green, int Blue, int Alpha, int Bins);
  std::vector<SamplingPass> TakePasses();

  // A palette the run built for Members, from the record that holds it;
  // EntryZeroReserved when the palette keeps entry 0 for black or the mask
  // colour. Returns its position; the members take it and its passes.
  int AddPalette(const Texture& Owner, bool EntryZeroReserved, const std::vector<int>& Members,
                 const std::vector<SamplingPass>& Passes);

  // The image's work is over. Written: its 8-bit map went to OutFileName; else
  // FailureLine is the message that said why. Measures what the record still holds.
  void Finish(int Index, const Texture& Tex, bool Written, const std::string& FailureLine);

  const RunFigures& Figures() const { return Run; }

  // Writes the report and says so; false (after the message) when it could not be written.
  bool Write();

 private:
  ImageFigures& Image(int Index);

  std::string ReportName;
  RunFigures Run;
  std::vector<SamplingPass> PendingPasses;
  std::vector<std::chrono::steady_clock::time_point> Started;
  std::vector<char> Clocked;
};

// The run's recorder, or null when no report was asked for.
Recorder* Active();

// Starts (or, with an empty name, drops) the run's recorder.
void StartRecorder(const std::string& Name, int argc, char** argv);
void StopRecorder();

// Whether a quantized palette kept its entry 0: for black or a mask colour, or
// because it has fewer colours than the table holds.
bool QuantizedEntryZeroReserved(const Texture& Owner);

// The colour of each written pixel as the file holds it (a format without
// alpha stores every entry opaque).
std::vector<Pixel32> WrittenPixels(const Texture& Tex);

long long CountDistinctColours(const Pixel32* Pixels, size_t Count);
int CountDistinctIndices(const std::vector<unsigned char>& Indices);

// Fills the figures that the record holds: sizes, source colours, PSNR,
// entries in use, thumbnails (when Thumbnails), and what entry 0 was kept for.
void MeasureImage(const Texture& Tex, bool Written, bool PaletteReservesEntryZero, bool Thumbnails,
                  ImageFigures& Figures);

}  // namespace report
