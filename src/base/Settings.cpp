/*
 * Restores start values, either selectively by each row's Reset flag or wholesale by assigning
 * fresh objects.
 */
#include "base/ProgramSettings.h"

#include "base/Platform.h"
#include "base/WorkerPool.h"

void RunSettings::SetSwitchDefaults() {
#define SETTING(Type, Name, Start, Reset) \
  if (Reset) this->Name = Start;
#include "base/SettingsList.h"
#undef SETTING
}

void SetSwitchDefaults() { ProgramSettings().SetSwitchDefaults(); }

void ResetAllSettings() {
  ProgramSettings() = RunSettings{};
  ProgramBatch() = BatchState{};
  ProgramOutcome() = RunOutcome{};
  // The pool keeps this outside RunSettings, so the assignments above miss it.
  SetRunThreads(0);
  SetDiskFlush(true);
}
