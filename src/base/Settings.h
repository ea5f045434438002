// Run settings: a value made from the one list of them (base/SettingsList.h),
// filled by the switch walk and read by every stage. The program holds one
// instance; the library holds one per options object.
#pragma once

#include <compare>
#include <string>
#include <vector>

// Names a file independently of the path it was reached by.
struct FileIdentity {
  unsigned long long Device;
  unsigned long long Inode;
  bool operator==(const FileIdentity&) const = default;
  auto operator<=>(const FileIdentity&) const = default;
};

// The most pixels an input image may have; -maxpixels lowers it.
constexpr int ImagePixelsCap = 1 << 28;

struct RunSettings {
#define SETTING(Type, Name, Start, Reset) Type Name = Start;
#include "base/SettingsList.h"
#undef SETTING

  // Gives the rows that the switch defaults reset their start values.
  void SetSwitchDefaults();
};
