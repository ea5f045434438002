// The command line, the batch driver and output naming.
#pragma once

#include <string>

#include "driver/Switches.h"

class Texture;

// Names the output of Tex and probes it; false: skip this image.
bool PrepareOutputFile(Texture& Tex);
void FileNameAdjust(std::string& fname);
// The lines of an output that cannot be created; Exists: a file has the name.
void ReportOutputRefused(const std::string& Name, bool Exists);

// The whole program; main() only calls this. Returns the exit status.
int RunTintform(int argc, char** argv);

// Reference-directory sizing.
void GetSizesFromRefDir();
void ReportReferenceMismatches();
char UpCase(char Letter);
