#include "base/Settings.h"

#include <atomic>

#define SETTING(Type, Name, Start, Reset) Type Name = Start;
#include "base/SettingsList.h"
#undef SETTING

// Images of a batch may fail on several threads at once.
void NoteImageFailure() { std::atomic_ref<int>(ImageFailures).fetch_add(1); }

void NoteImageWritten() { __atomic_add_fetch(&ImagesWritten, 1, __ATOMIC_RELAXED); }

void SetSwitchDefaults() {
#define SETTING(Type, Name, Start, Reset) \
  if (Reset) Name = Start;
#include "base/SettingsList.h"
#undef SETTING
}

void ResetAllSettings() {
#define SETTING(Type, Name, Start, Reset) Name = Start;
#include "base/SettingsList.h"
#undef SETTING
}
