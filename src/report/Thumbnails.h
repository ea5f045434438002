// Thumbnails for the web page: the image point-sampled to at most 256 pixels
// on its longest side, so that every thumbnail pixel is one of the image's
// own colours, and encoded as a PNG without colour-management chunks.
#pragma once

#include <cstddef>
#include <vector>

#include "report/ReportData.h"
#include "TextureClass/TextureClass.h"

namespace report {

constexpr int ThumbnailLongestSide = 256;

// The thumbnail's size for an image of Width x Height: the image's own size up
// to the limit, else reduced to it keeping the shape, at least 1 x 1.
void ThumbnailSize(int Width, int Height, int& ThumbWidth, int& ThumbHeight);

// How many times the page enlarges a thumbnail: the largest whole number that
// keeps it within the limit, at least 1.
int DisplayScale(int ThumbWidth, int ThumbHeight);

// Thumbnail pixel (x, y) is the image pixel nearest to its centre (pixels
// are Pixel32 colours or the indices of an 8-bit map).
template <class T>
std::vector<T> ThumbnailPixels(const T* Pixels, int Width, int Height, int ThumbWidth, int ThumbHeight);

// An 8-bit PNG of the pixels: indexed when they have at most 256 colours,
// else RGBA (RGB when every pixel is opaque); empty when it cannot be made.
std::vector<unsigned char> EncodeRgbaPng(const std::vector<Pixel32>& Pixels, int Width, int Height);

// An indexed PNG of 8-bit indices with the entries up to the highest index
// they use (alpha only when one of those is not opaque); empty when it cannot be made.
std::vector<unsigned char> EncodeIndexedPng(const std::vector<unsigned char>& Indices, int Width, int Height,
                                            const Palette& Entries);

// ThumbnailPixels encoded, with its size: of an RGBA image, or of an 8-bit map
// and its palette (a quarter of the bytes to compress, the same colours).
Thumbnail MakeThumbnail(const Pixel32* Pixels, int Width, int Height);
Thumbnail MakeIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries);

// The same not yet encoded: the thumbnail's pixels, for EncodeThumbnail later.
Thumbnail SampledThumbnail(const Pixel32* Pixels, int Width, int Height);
Thumbnail SampledIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries);

// Whether the thumbnail holds its pixels, not yet encoded.
bool IsSampled(const Thumbnail& T);

// Encodes a sampled thumbnail and lets go of its pixels; one that is encoded
// already is left as it is. One that cannot be encoded ends empty, 0 x 0.
void EncodeThumbnail(Thumbnail& T);
// The PNG of a thumbnail, sampled or encoded, leaving it as it is (empty when
// it cannot be made).
std::vector<unsigned char> EncodedPng(const Thumbnail& T);

// The colour of the heat map for a pixel whose largest component differs by
// Error (0 .. 255): black for none, then blue, magenta, red, yellow and white,
// on a scale of the error's logarithm, so that an error of 1 shows.
Pixel32 HeatColour(int Error);
// The heat map of Output against Reference, pixel for pixel.
std::vector<Pixel32> HeatMap(const Pixel32* Reference, const Pixel32* Output, size_t Count);

// The bytes a sampled thumbnail of an image of this size holds: its RGBA
// pixels and the indices of its output.
size_t SampledThumbnailBytes(int Width, int Height);

// The PNG's size when encoded, or for a sampled thumbnail a size its PNG
// cannot pass (the compressor's own bound for its rows).
size_t EncodedSizeBound(const Thumbnail& T);

}  // namespace report
