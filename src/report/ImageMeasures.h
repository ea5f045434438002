// The figures the report takes from an image's record: sizes, colours, the
// entries in use, PSNR and thumbnails.
#pragma once

#include <string>
#include <vector>

#include "report/ReportData.h"
#include "TextureClass/TextureClass.h"

namespace report {

// The written 8-bit map of Tex (its colours as Written): its size, the
// entries it uses and its thumbnail (when Thumbnails, left sampled when
// Sampled); false when the record holds no whole map.
bool MeasureMap(const Texture& Tex, const Palette& Written, bool Thumbnails, bool Sampled, ImageFigures& F);

// Whether a quantized palette kept its entry 0: for black or a mask colour, or
// because it has fewer colours than the table holds.
bool QuantizedEntryZeroReserved(const Texture& Owner);

// The colour of each written pixel as the file holds it (a format without
// alpha stores every entry opaque).
Palette WrittenPalette(const Texture& Tex);
std::vector<Pixel32> WrittenPixels(const Texture& Tex);

long long CountDistinctColours(const Pixel32* Pixels, size_t Count);
int CountDistinctIndices(const std::vector<unsigned char>& Indices);

// Fills the figures that the record holds: sizes, source colours, PSNR,
// entries in use, thumbnails (when Thumbnails; left sampled, for
// EncodeThumbnail, when Sampled), and what entry 0 was kept for.
void MeasureImage(const Texture& Tex, bool Written, bool PaletteReservesEntryZero, bool Thumbnails,
                  ImageFigures& Figures, bool Sampled = false);

// The figures of a true-colour output Output (Width x Height) made from the
// image Input of the same size: sizes, source colours, thumbnails, PSNR; no
// palette, so no entries in use (NoEntries) and entry 0 "none".
void MeasureTrueColour(const Pixel32* Input, const Pixel32* Output, int Width, int Height,
                       const std::string& OutputName, bool Thumbnails, ImageFigures& Figures);

}  // namespace report
