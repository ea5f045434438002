// Thumbnails for the web page: the image point-sampled to at most 256 pixels
// on its longest side, so that every thumbnail pixel is one of the image's
// own colours, and encoded as an RGBA PNG without colour-management chunks.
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

// An 8-bit RGBA PNG of the pixels; empty when it cannot be made.
std::vector<unsigned char> EncodeRgbaPng(const std::vector<Pixel32>& Pixels, int Width, int Height);

// An indexed PNG of 8-bit indices with all 256 entries (alpha only when some
// entry is not opaque); empty when it cannot be made.
std::vector<unsigned char> EncodeIndexedPng(const std::vector<unsigned char>& Indices, int Width, int Height,
                                            const Palette& Entries);

// ThumbnailPixels encoded, with its size: of an RGBA image, or of an 8-bit map
// and its palette (a quarter of the bytes to compress, the same colours).
Thumbnail MakeThumbnail(const Pixel32* Pixels, int Width, int Height);
Thumbnail MakeIndexedThumbnail(const unsigned char* Indices, int Width, int Height, const Palette& Entries);

}  // namespace report
