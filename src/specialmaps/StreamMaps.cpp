// Stream maps: an 8-bit image of stream codes turned into stream values along
// each row, optionally smoothed, with a grey palette.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/Platform.h"
#include "base/BatchState.h"
#include "base/Settings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "strategies/OrderedImages.h"
#include "specialmaps/SpecialMaps.h"
#include "TextureClass/TextureClass.h"

namespace {

constexpr int StreamCodes = 16;             // codes 0..15 have runs counted per row
constexpr unsigned char StreamPaletteAlpha = 255;
constexpr int PhaseWrap = 128;              // neighbours this far apart are not blended

struct RowSpans {
  std::array<int, StreamCodes> SpanStart;  // column where the code's first run begins, -1 none
  std::array<int, StreamCodes> SpanSize;   // the code's pixels minus its runs
};

// Rows are circular: the code before column 0 is the code of the last column.
RowSpans CountSpans(const unsigned char* Codes, int W) {
  RowSpans s;
  s.SpanStart.fill(-1);
  s.SpanSize.fill(0);
  int Previous = Codes[W - 1];
  for (int u = 0; u < W; ++u) {
    const int c = Codes[u];
    if (c < StreamCodes) {
      if (c != Previous) {
        if (s.SpanStart[c] == -1) s.SpanStart[c] = u;
      } else {
        ++s.SpanSize[c];
      }
    }
    Previous = c;
  }
  return s;
}

// A quotient of whole numbers truncated toward zero.
int TruncatedQuotient(double Numerator, double Denominator) {
  return static_cast<int>(std::trunc(Numerator / Denominator));
}

// The low byte of the phase of codes 4..6, Scale / SpanSize per column from the
// run's start; 0 without repeats. Only the low byte counts, and in rows wider
// than 2^23 the phase itself leaves the int range.
int SpanPhaseByte(const RowSpans& s, int Code, int u, int Scale) {
  if (s.SpanSize[Code] == 0) return 0;
  const double t = std::trunc(double(u - s.SpanStart[Code]) * Scale / s.SpanSize[Code]);
  return static_cast<int>(static_cast<int64_t>(t) & 0xFF);
}

int StreamValueOf(int c, int u, int v, int W, int H, const RowSpans& s) {
  switch (c) {
    case 0:
      return 0;
    case 1:
      return TruncatedQuotient(double(W) * v, H);
    case 2:
      return TruncatedQuotient(2.0 * W * v, H);
    case 3:
      return W - 1 - TruncatedQuotient(double(W) * v, H);
    case 4:
      return s.SpanStart[4] == -1 ? 0 : -u - SpanPhaseByte(s, 4, u, -256);
    case 5:
      return s.SpanStart[5] == -1 ? 0 : -u - SpanPhaseByte(s, 5, u, -128);
    case 6:
      return s.SpanStart[6] == -1 ? 0 : 128 - SpanPhaseByte(s, 6, u, -128) - u;
    default:
      return (c & 15) + W - 16;
  }
}

// One pass: each byte becomes the mean of itself and its right neighbour (the
// first column after the last), unless the two are a wrapped phase apart.
void SmoothRow(unsigned char* Row, int W, std::vector<int>& TempLine) {
  for (int u = 0; u < W; ++u) {
    const int a = Row[u];
    const int b = Row[u + 1 < W ? u + 1 : 0];
    TempLine[u] = std::abs(a - b) < PhaseWrap ? a + b : 2 * a;
  }
  for (int u = 0; u < W; ++u) Row[u] = static_cast<unsigned char>(TempLine[u] / 2);
}

// The reader keeps the codes only for inputs of 8 bits per pixel.
bool HasStreamCodes(const Texture& tex) {
  const size_t W = tex.ImageWidth > 0 ? size_t(tex.ImageWidth) : 0;
  const size_t H = tex.ImageHeight > 0 ? size_t(tex.ImageHeight) : 0;
  return tex.StreamMap.size() == W * H;
}

void FillGreyPalette(Texture& tex) {
  tex.FinalPaletteSize = PaletteEntries;
  for (int i = 0; i < PaletteEntries; ++i) {
    const auto g = static_cast<unsigned char>(i);
    tex.FinalPalette[i] = PalEntry{g, g, g, StreamPaletteAlpha};
  }
}

}  // namespace

void Texture::CreateStreamMap(float StreamValue, bool Debug) {
  if (Debug) LogPrintf(" Creating final 8 bit STREAMS bitmap: ");
  const int W = ImageWidth > 0 ? ImageWidth : 0;
  const int H = ImageHeight > 0 ? ImageHeight : 0;
  OutWidth = ImageWidth;
  OutHeight = ImageHeight;
  const size_t Pixels = size_t(W) * size_t(H);
  Bit8Map.assign(Pixels, 0);
  if (!HasStreamCodes(*this)) {
    LogPrintf(" Error: input file for stream map must be an 8-bit file...");
    return;
  }
  LogPrintf(" Creating STREAMS bitmap: ");
  const int Passes = static_cast<int>(StreamValue);
  std::vector<int> TempLine(Passes > 0 ? size_t(W) : 0, 0);
  for (int v = 0; v < H && W > 0; ++v) {
    const unsigned char* Codes = &StreamMap[size_t(v) * W];
    unsigned char* Row = &Bit8Map[size_t(v) * W];
    const RowSpans Spans = CountSpans(Codes, W);
    for (int u = 0; u < W; ++u)
      Row[u] = static_cast<unsigned char>(StreamValueOf(Codes[u], u, v, W, H, Spans));
    for (int n = 0; n < Passes; ++n) SmoothRow(Row, W, TempLine);
  }
  FillGreyPalette(*this);
}

void CreateStreams(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report) {
  if (Outcome.RunAborted) return;
  // Several images at once on the worker pool; names, files and lines in queue order.
  WorkImagesInQueueOrder(Run, Report, Batch.MultiFile, [&Run](int Index, ImageContext& ctx, ImageTurns& turns) {
    Texture& tex = TextureList[static_cast<size_t>(Index)];
    ctx.Image = &tex;
    tex.MakeStream = 1;
    AnnounceImage(tex);
    const ReadAndNamed read = ReadAndName(tex, ctx.Report, "i) Failed loading image file:  %s \n", turns);
    if (read != ReadAndNamed::Ready) {  // reported and counted: the batch goes on
      std::vector<unsigned char>().swap(tex.StreamMap);
      return;
    }
    LogPrintf("Streaming....\n");
    const bool HasCodes = HasStreamCodes(tex);
    bool Made = false;
    try {
      tex.CreateStreamMap(Run.StreamValue, Run.DebugInfo != 0);
      Made = HasCodes;
      // The error message has no line end of its own.
      if (!HasCodes) LogPrintf("\n");
    } catch (const std::bad_alloc&) {
      LogPrintf("Out of memory.\n");
    }
    if (!Made) {
      // Nothing to write for this image: drop the empty file the probe made.
      NoteImageFailure();
      turns.InTurn(Turn::Final, [&] { RemoveProbedFileIfUnwritten(tex.OutFileName); });
    } else {
      LogPrintf("Streaming done. \n");
      WriteOutputInTurn(tex, ctx.Report, turns, " File written: %s .\n", FailedWrite::KeepsName);
    }
    ReleaseImage(tex, ctx.Report);
    std::vector<unsigned char>().swap(tex.StreamMap);
  });
}
