// The special-map runs: bump maps, stream maps and clean-mask images.
#pragma once

void CreateBumpMaps();
void CreateStreams();
void MakeCleanMasks();
