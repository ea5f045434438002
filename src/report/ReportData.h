// The run report's figures: what one run did to each image and the palettes it
// built, gathered while the run goes and written once at its end.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "TextureClass/TextureClass.h"

namespace report {

enum class ReportFormat { None, Html, Json };

// The format a report name asks for by its ending (any letter case); None for any other name.
ReportFormat FormatFromName(const std::string& Name);

// What palette entry 0 was kept for.
enum class EntryZero { None, Mask, Black, Transparent };
const char* EntryZeroName(EntryZero Reason);

// One sampling pass of a retry loop: the depths it sampled at (red, green,
// blue, alpha) and the bins it left. A pass over several images stops adding
// new bins once it has Room of them: the images whose colours it then left
// out, and the queue position of the first of them (where the table filled).
struct SamplingPass {
  std::array<int, 4> Depths{};
  int Bins = 0;
  int Room = 0;          // 0: not known
  int ImagesLeftOut = 0;
  int FirstLeftOut = -1;  // -1: none, or outside the report's queue
};

// A PNG thumbnail and the pixels it holds, left to right, top row first.
// Until it is encoded it holds the pixels themselves: RGBA colours, or the
// indices of an 8-bit map and their palette.
struct Thumbnail {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Png;
  std::vector<Pixel32> Colours;
  std::vector<unsigned char> Indices;
  std::vector<PalEntry> Entries;  // the palette of sampled indices, all 256 entries
};

// Why an image was not written: a short code that stays the same from one
// version to the next, and the words the run printed about it.
struct FailureReason {
  std::string Code;     // empty: not known here (the reason noted for the image stands)
  std::string Message;  // the printed lines, trimmed and joined by blanks
};

// The reason of a read, an output's naming or a write that failed, from what
// the step printed meanwhile.
FailureReason ReadFailure(const std::string& Printed);
FailureReason NamingFailure(const std::string& Printed);
FailureReason WriteFailure(const std::string& Printed);
// A reason the step itself names.
FailureReason StepFailure(const char* Code, const std::string& Printed);

constexpr const char* NotProcessedCode = "not_processed";

// Printed text as one line: each line trimmed, the empty ones left out.
std::string PrintedWords(const std::string& Printed);

// Where a full-size picture's PNG is kept until the page is written (see
// PictureStore); Bytes 0: there is none.
struct StoredPicture {
  long long Offset = 0;
  size_t Bytes = 0;
};

constexpr double NoPsnr = -1.0;  // an image without an output to compare
constexpr int NoEntries = -1;     // entries in use of an output without a palette

struct ImageFigures {
  std::string Input;
  int Width = 0;
  int Height = 0;
  long long SourceColors = 0;  // distinct RGBA values of the image as read
  std::string Output;
  int OutputWidth = 0;
  int OutputHeight = 0;
  int EntriesUsed = 0;  // distinct indices of the written map; NoEntries for a true-colour output
  std::bitset<PaletteEntries> Used;  // the palette entries the written map uses
  std::vector<SamplingPass> Passes;  // the passes that built its palette
  std::vector<SamplingPass> PreSamplePasses;  // its own cheap passes before clustering
  EntryZero EntryZeroReason = EntryZero::None;
  double PsnrRgba = NoPsnr;
  double PsnrOverBlack = NoPsnr;
  bool Exact = false;  // with a PSNR: the output has no difference at all
  double Seconds = 0.0;
  bool Read = false;     // whether the input was read: without it there are no input figures
  bool Written = false;
  std::string Reason;   // the failure's code (see FailureReason); empty when written
  std::string Message;  // the failure's words; empty when written
  long long OutputBytes = -1;  // the written file's size, -1 when not known
  int PaletteIndex = -1;  // position in RunFigures::Palettes, -1 without one
  Thumbnail InputThumb;   // the input at the output's size
  Thumbnail OutputThumb;  // the written colours
  Thumbnail DiffThumb;    // where they differ from the input, as heat (none for an exact output)
  // The input (at the output's size) and the output at full size, for the 1:1
  // view of an image larger than its thumbnails.
  StoredPicture InputFull, OutputFull;
};

struct PaletteFigures {
  std::vector<PalEntry> Entries;  // as written to the files, all 256
  int Colors = 0;                 // entries that came from the run, the rest fill the table
  bool EntryZeroReserved = false;
  std::vector<int> Members;       // queue positions of the images remapped to it
  std::vector<SamplingPass> Passes;  // the sampling that built it, when the run shares it
};

struct RunFigures {
  std::vector<std::string> Arguments;  // the command line after the program name
  std::string Run;                     // which run: "individual", "common", ...
  double Seconds = 0.0;                // from the start of the run to the report
  int BinsLimit = 0;                   // the colour bin table's room; 0: not known
  std::vector<ImageFigures> Images;    // in queue order
  std::vector<PaletteFigures> Palettes;
  const class PictureStore* Pictures = nullptr;  // holds the full-size pictures, if any
};

}  // namespace report
