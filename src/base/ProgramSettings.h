// The program's one instance of the run settings, which its switch walk fills,
// and each setting under its own bare name as a reference into it.
//
// Only the program's own parts include this: the driver, the batch runs, the
// writers, the special maps and the report. The stages a library call runs
// (mask detection, sampling, bins, reduction, finishing, order, refinement,
// remap, dither, the image steps) do not: they read the settings their
// context or their caller gives them.
#pragma once

#include "base/Settings.h"

inline RunSettings TheProgramSettings;
inline RunSettings& ProgramSettings() { return TheProgramSettings; }

#define SETTING(Type, Name, Start, Reset) inline Type& Name = TheProgramSettings.Name;
#include "base/SettingsList.h"
#undef SETTING

// The program instance's switch defaults; called at the start of every parse.
void SetSwitchDefaults();

// Puts every setting back to the state the program starts in, including the
// ones the switch defaults leave alone (used before each parse in tests and fuzzing).
void ResetAllSettings();
