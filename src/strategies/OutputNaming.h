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

// The rule for every file the run writes: it is never one of the run's inputs
// (the palette file among them), never a name another output of the run
// claimed (or one inside a claimed folder), and never an existing image that
// is not palettized unless -replacetruecolor allows it. Claims Name for Owner
// (an image's input name, or a word for the run's other files; an owner may
// claim its name again) and returns "", or the line that refuses it.
std::string ClaimOutputName(const std::string& Name, const std::string& Owner);

// No output of the run may go into Folder (the report's own).
void ClaimOutputFolder(const std::string& Folder);

// A new run starts with no claims.
void ForgetOutputClaims();

// Whether the file holds an image that is not palettized: a true-colour or
// grey BMP, PNG, PCX or Targa, or a JPEG or WebP file (a likely source texture).
bool HoldsTrueColourImage(const std::string& Name);
