// The program's one instance of the run settings, which its switch walk fills,
// and each setting under its own bare name as a reference into it; the
// program's batch and its outcome.
//
// Only the program's own parts include this: the driver, the batch runs, the
// writers, the special maps and the report. The stages a library call runs
// (mask detection, sampling, bins, reduction, finishing, order, refinement,
// remap, dither, the image steps) do not: they read the settings their
// context or their caller gives them.
#pragma once

#include "base/BatchState.h"
#include "base/Settings.h"

inline RunSettings TheProgramSettings;
inline RunSettings& ProgramSettings() { return TheProgramSettings; }

// The driver fills the batch; the runs note into the outcome, which the
// driver turns into the exit status.
inline BatchState TheProgramBatch;
inline BatchState& ProgramBatch() { return TheProgramBatch; }
inline RunOutcome TheProgramOutcome;
inline RunOutcome& ProgramOutcome() { return TheProgramOutcome; }

#define SETTING(Type, Name, Start, Reset) inline Type& Name = TheProgramSettings.Name;
#include "base/SettingsList.h"
#undef SETTING

// The program instance's switch defaults; called at the start of every parse.
void SetSwitchDefaults();

// Puts every setting, the batch and the outcome back to the state the program
// starts in, including the settings the switch defaults leave alone (used before each parse in tests and fuzzing).
void ResetAllSettings();
