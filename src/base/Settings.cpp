#include "base/ProgramSettings.h"

#include <atomic>

#include "base/WorkerPool.h"

// Images of a batch may fail on several threads at once.
namespace {
thread_local int FailuresOnThisThread = 0;
}  // namespace

void NoteImageFailure() {
  std::atomic_ref<int>(ImageFailures).fetch_add(1);
  ++FailuresOnThisThread;
}

int ThreadImageFailures() { return FailuresOnThisThread; }

void NoteImageWritten() { __atomic_add_fetch(&ImagesWritten, 1, __ATOMIC_RELAXED); }

void RunSettings::SetSwitchDefaults() {
#define SETTING(Type, Name, Start, Reset) \
  if (Reset) this->Name = Start;
#include "base/SettingsList.h"
#undef SETTING
}

void SetSwitchDefaults() { ProgramSettings().SetSwitchDefaults(); }

void ResetAllSettings() {
  ProgramSettings() = RunSettings{};
  SetRunThreads(0);
}
