// The figures the report takes from an image's record: sizes, colours, the
// entries in use, PSNR and thumbnails.
#pragma once

#include <string>
#include <vector>

#include "report/ReportData.h"
#include "TextureClass/TextureClass.h"

namespace report {

// The thumbnails an image's figures get: none (no page), the output's alone
// (the compact page's rows), or the input's, the output's and the difference's.
enum class Thumbs { None, Output, All };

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
// entries in use, thumbnails (the Kinds; left sampled, for EncodeThumbnail,
// when Sampled), and what entry 0 was kept for.
void MeasureImage(const Texture& Tex, bool Written, bool PaletteReservesEntryZero, Thumbs Kinds,
                  ImageFigures& Figures, bool Sampled = false);

// Images up to this many pixels whose thumbnails are smaller than they are
// get full-size pictures for the page's 1:1 view; larger ones link to their files.
constexpr size_t FullSizeMostPixels = size_t(1024) * 1024;

// Whether the written image is larger than its thumbnails and within FullSizeMostPixels.
bool WantsFullSize(const Texture& Tex);

// The full-size PNGs of the written image: the input at the output's size
// (RGBA) and the output (its 8-bit map); false, with both empty, when the
// record does not hold them.
bool FullSizePictures(const Texture& Tex, std::vector<unsigned char>& Input, std::vector<unsigned char>& Output);

// The figures of a true-colour output Output (Width x Height) made from the
// image Input of the same size: sizes, source colours, thumbnails, PSNR; no
// palette, so no entries in use (NoEntries) and entry 0 "none".
void MeasureTrueColour(const Pixel32* Input, const Pixel32* Output, int Width, int Height,
                       const std::string& OutputName, Thumbs Kinds, ImageFigures& Figures);

}  // namespace report
