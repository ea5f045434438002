// What the C interface's files share: the objects behind its handles, the
// settings a call runs with, and the caller's pixels taken into a record.
// Every options object holds its settings by value and a call hands them to
// the image's context: calls share nothing and none waits for another.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "tintform.h"
#include "TextureClass/TextureClass.h"

namespace library {

constexpr int MaxSide = 1 << 16;  // the readers' largest side

// The caller's rows: Stride bytes apart, Format one of TINTFORM_RGBA...
struct Rows {
  const unsigned char* Pixels = nullptr;
  int Width = 0;
  int Height = 0;
  size_t Stride = 0;
  int Format = 0;
};

// 0 when the rows can be taken with the settings' pixel limit, else the error code.
int CheckRows(const Rows& In, const RunSettings& Settings);
// The record of an image read from Rows, as the readers leave a 32-bit image.
void TakeRows(const Rows& In, const RunSettings& Settings, Texture& Tex);
// Only what TakeRows sets besides the pixels: the sizes and the targets.
void TakeSizes(const Rows& In, const RunSettings& Settings, Texture& Tex);

}  // namespace library

struct tintform_options {
  // What the switches and setters asked for, before the settings that follow
  // from them together; Settings is what the calls run with.
  RunSettings Requested;
  RunSettings Settings;
  std::string Error;  // the last refused parse or setter, "" after a good one
  tintform_progress_fn Progress = nullptr;  // none: the calls are not watched
  void* ProgressUser = nullptr;
};

struct tintform_result {
  std::vector<PalEntry> Palette;  // the entries made
  // Level 0 (the output) and, with -mips, each mip level below it.
  struct Level {
    std::vector<unsigned char> Indices;
    int Width = 0;
    int Height = 0;
  };
  std::vector<Level> Levels;
  int EntriesUsed = 0;
  double Psnr = 0.0;
  double Error = 0.0;
  std::string Log;
};

namespace library {

// The result of an image remapped (Tex.Bit8Map at OutWidth x OutHeight, its
// level 0 still in TempMap): the palette, figures and, with -mips, every mip
// level remapped to the same palette. Null (and Code set) when it failed.
tintform_result* MakeResult(Texture& Tex, std::string Log, int& Code);

// Sets what the switches and setters asked for (Requested) and the settings
// the calls run with: Requested with the settings that follow from it applied.
void SetRequested(tintform_options& o, RunSettings Requested);

// Tells the options' progress callback, if any, the share of a call's work
// done; false when it asks the call to stop.
inline bool GoOn(const tintform_options& o, int Percent) {
  return !o.Progress || o.Progress(Percent, o.ProgressUser) == 0;
}

}  // namespace library
