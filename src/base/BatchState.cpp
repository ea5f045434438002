/*
 * Counts failed and written images through atomic access to plain int fields, and keeps a failure
 * count per thread beside them, so that work on one thread can tell its own failures apart.
 */
#include "base/BatchState.h"

#include <atomic>

#include "base/ProgramSettings.h"

// Images of a batch may fail on several threads at once.
namespace {
thread_local int FailuresOnThisThread = 0;
}  // namespace

void RunOutcome::NoteImageFailure() {
  std::atomic_ref<int>(ImageFailures).fetch_add(1);
  ++FailuresOnThisThread;
}

void RunOutcome::NoteImageWritten() { std::atomic_ref<int>(ImagesWritten).fetch_add(1, std::memory_order_relaxed); }

// An aborted run raises the result even when no image failed.
int RunOutcome::FailuresSoFar() { return std::atomic_ref<int>(ImageFailures).load() + RunAborted; }

int ThreadImageFailures() { return FailuresOnThisThread; }

void NoteImageFailure() { ProgramOutcome().NoteImageFailure(); }

void NoteImageWritten() { ProgramOutcome().NoteImageWritten(); }
