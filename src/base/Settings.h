// Run settings: the globals set by the command-line switches and read by every
// stage. The list of them, with their start values, is base/SettingsList.h.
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

#define SETTING(Type, Name, Start, Reset) extern Type Name;
#include "base/SettingsList.h"
#undef SETTING

// Counts an image that could not be read or written (exit status 1).
void NoteImageFailure();

// Counts a queued image whose output was written (the batch summary).
void NoteImageWritten();

// Gives the settings that the switch defaults reset their start values; called
// at the start of every parse.
void SetSwitchDefaults();

// Puts every setting back to the state the program starts in, including the
// ones the switch defaults leave alone (used before each parse in tests and fuzzing).
void ResetAllSettings();
