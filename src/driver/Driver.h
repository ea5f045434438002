// The command line, the batch driver and output naming.
#pragma once

#include <string>

#include "driver/Switches.h"

// Names the output of ThisTexture and probes it; false: skip this image.
bool PrepareOutputFile();
void FileNameAdjust(std::string& fname);
// The lines of an output that cannot be created; Exists: a file has the name.
void ReportOutputRefused(const std::string& Name, bool Exists);

// The whole program; main() only calls this. Returns the exit status.
int RunTintform(int argc, char** argv);

// Reference-directory sizing.
void GetSizesFromRefDir();
void ReportReferenceMismatches();
char UpCase(char Letter);
