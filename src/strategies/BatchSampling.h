// One sampling pass of a run that samples several images into one table (the
// common palette's whole queue, a cluster's members). The images are read and
// sampled several at once on the worker pool, each taking its samples apart
// from the table, and their samples are added to the table in queue order, so
// that the table and every printed line are those of sampling them one after
// another.
#pragma once

#include <functional>
#include <vector>

#include "strategies/DecodedImages.h"
#include "strategies/ImageContext.h"
#include "strategies/Strategies.h"

struct BatchPassLines {
  // Before the read: the image's first lines of the pass.
  std::function<void(const Texture& Tex)> Announce;
  const char* UnreadLine;  // a format with the file name
  bool ShowStats;          // the image's size after the read
  // Once the image's samples are in the table.
  std::function<void(const Texture& Tex, int Bins)> Sampled;
};

// Samples the records at positions Queue into Table (set up for the pass
// by the caller), at Table's depths and mip limit; Missed[position] is set
// for an image whose read failed. Kept images are read from memory. With
// -debug, whose lines tell every step as it happens, the images go one after
// another straight into the table. Table.Exact gets the union of the images'
// colours as the remap will match them, unless an image was not read.
void SampleImagesIntoOneTable(ImageContext& Table, const BatchRecords& Records, const std::vector<int>& Queue,
                              DecodedImages& Images, const BatchPassLines& Lines, std::vector<char>& Missed);
