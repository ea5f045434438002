/*
 * Expands one settings list three times, so each global's definition and its resets share one
 * start value.
 */
#include "driver/Settings.h"

#define SETTING(Type, Name, Start, Reset) Type Name = Start;
#include "driver/SettingsList.h"
#undef SETTING

void NoteImageFailure() { ++ImageFailures; }

// Rows whose Reset is false keep their current values here.
void SetSwitchDefaults() {
#define SETTING(Type, Name, Start, Reset) \
  if (Reset) Name = Start;
#include "driver/SettingsList.h"
#undef SETTING
}

void ResetAllSettings() {
#define SETTING(Type, Name, Start, Reset) Name = Start;
#include "driver/SettingsList.h"
#undef SETTING
}
