// The special-map runs: bump maps, stream maps and clean-mask images.
#pragma once

#include "base/BatchState.h"
#include "base/Settings.h"

namespace report {
class Recorder;
}

// Each tells Report (null: none asked for) what becomes of its images.
// The map runs over the program's queue with the settings Run; none starts
// once the run has stopped (Outcome.RunAborted).
void CreateBumpMaps(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report);
void CreateStreams(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report);
void MakeCleanMasks(const RunSettings& Run, const BatchState& Batch, const RunOutcome& Outcome, report::Recorder* Report);
