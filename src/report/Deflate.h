// A fast zlib stream for the report's thumbnails: one dynamic Huffman block
// whose only repeats are runs of the byte before. Flat parts of an image (and,
// after the PNG "Up" filter, parts equal to the row above) become runs; the
// rest is coded by its byte frequencies. Several times faster than a general
// match search, at about the size of its fastest level.
#pragma once

#include <cstddef>
#include <vector>

namespace report {

// Data as a zlib stream (header, deflate data, Adler-32), appended to Out.
void AppendZlibRuns(const unsigned char* Data, size_t Size, std::vector<unsigned char>& Out);

}  // namespace report
