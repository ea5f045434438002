// The command line: the switch walk that fills the run settings, and the usage text.
#pragma once

#include <string>
#include <vector>

#include "base/Settings.h"

// What the switch walk found besides the run settings.
struct CommandLine {
  std::vector<std::string> Names;  // the plain arguments (file names), in order
  int ExtraNames = 0;              // names beyond the input and the output
  bool SwitchError = false;        // a switch or one of its values was refused
  std::string Messages;            // the walk's lines, to be printed after the banner
  std::string RefusedSwitch;       // the first refused switch ("-colors"), or the unknown word as given
};

// Reads the arguments into S (after the switch defaults) and applies the
// settings that follow from them; prints nothing.
CommandLine ParseCommandLine(RunSettings& S, int argc, char** argv);

// The same without the settings that follow from the others (ApplyDerivedSettings).
CommandLine ParseSwitchWords(RunSettings& S, int argc, char** argv);

// The switch walk over S as it is, without the switch defaults first (argv[0]
// is the program's name and is skipped), as switches later on a line act.
CommandLine ApplySwitchWords(RunSettings& S, int argc, char** argv);

// What the switches imply together: -best's depths and bins, the bin cap, the
// mask magic of a colour mask, a scale of 0 taken as 1, entry 0's colour count.
// Applied once after every switch is read.
void ApplyDerivedSettings(RunSettings& S);

// ParseCommandLine, its lines printed; returns 1 when a command error was met
// (a refused switch or value, or more than two names), else 0.
int parse_switches(RunSettings& S, int argc, char** argv);

// Whether a switch word is an abbreviation of keyword: a prefix of it, any
// letter case, at least minchars long.
bool keymatch(const char* arg, const char* keyword, int minchars);

// The keyword of the switch table's first rule that takes Word, or nullptr.
const char* MatchingSwitchKeyword(const char* Word);

// The switch table's keywords in the order they are tried.
std::vector<std::string> SwitchKeywords();

void WriteManual();
