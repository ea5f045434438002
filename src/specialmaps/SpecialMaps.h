// The special-map runs: bump maps, stream maps and clean-mask images.
#pragma once

namespace report {
class Recorder;
}

// Each tells Report (null: none asked for) what becomes of its images.
void CreateBumpMaps(report::Recorder* Report);
void CreateStreams(report::Recorder* Report);
void MakeCleanMasks(report::Recorder* Report);
