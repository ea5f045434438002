// Output names: where each image's output goes and which extension it gets.
#pragma once

#include <string>

class Texture;

// Names the output of Tex and probes it; false: skip this image.
bool PrepareOutputFile(Texture& Tex);

// Gives a name that ends in a three-letter extension the chosen format's extension.
void FileNameAdjust(std::string& fname);

// With no format switch on the line, a single output name ending in .bmp,
// .tga, .pcx or .png (any letter case) chooses that format.
void TakeFormatFromOutputName();

// Whether an output argument can only be a folder: it ends in '/', or a folder
// of that name exists.
bool NamesFolder(const std::string& Name);

// Remembers the files the queued records (and a palette source) are, so that
// no output replaces one of them.
void NoteRunInputs();

// The lines of an output that cannot be created; Exists: a file has the name.
void ReportOutputRefused(const std::string& Name, bool Exists);
