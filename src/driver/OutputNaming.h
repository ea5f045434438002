// Output names: where each image's output goes and which extension it gets.
#pragma once

#include <string>

class Texture;

// Names the output of Tex and probes it; false: skip this image.
bool PrepareOutputFile(Texture& Tex);

// Gives a name that ends in a three-letter extension the chosen format's extension.
void FileNameAdjust(std::string& fname);

// The lines of an output that cannot be created; Exists: a file has the name.
void ReportOutputRefused(const std::string& Name, bool Exists);
