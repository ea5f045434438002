// Output names: where each image's output goes and which extension it gets.
#pragma once

#include <string>
#include <vector>

#include "base/Settings.h"

class Texture;

// Names the output of Tex and probes it; false: skip this image.
bool PrepareOutputFile(Texture& Tex);

// An output name on its way to being claimed. What the file system tells of
// the name is looked up first, in any order and on any thread (the output's
// folder is made then); the claim itself is decided in queue order and only
// then is the name probed. PrepareOutputFile is the three steps in a row.
struct OutputClaim {
  std::string Name;
  bool Stream = false;      // standard output: nothing to claim or probe
  bool Input = false;       // the name is one of the run's inputs
  std::string Key;          // the name with its folder resolved, as claims compare it
  bool Exists = false;
  FileIdentity Id{};
  bool TrueColour = false;  // it holds an image that is not palettized and may not be replaced
  std::string Refused;      // the line that refuses the claim, once decided
  int Earlier = 0;          // claims of the same name decided before this one by its owner
};
OutputClaim LookUpOutputName(const Texture& Tex);
// The same before the image is read, when it makes nothing: false when the
// output's folder is missing (it is made only for an image that was read).
bool LookUpOutputNameAhead(const Texture& Tex, OutputClaim& Claim);
// What deciding the claim depends on besides the claim itself: the names and
// files other claims may share with it.
std::vector<std::string> ClaimWords(const OutputClaim& Claim);
// In queue order: decides the claim for Owner (prints nothing, counts nothing).
void DecideOutputClaim(OutputClaim& Claim, const std::string& Owner);
// After the decision: prints a refusal, or probes the name (after the probes
// of the owner's earlier claims of it) and gives it to Tex; false: skip this image.
bool ProbeClaimedOutput(Texture& Tex, OutputClaim& Claim);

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
