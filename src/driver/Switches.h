// The command line: the switch walk that fills the run settings, and the usage text.
#pragma once

#include <string>
#include <vector>

// Reads the arguments into the run settings (after the switch defaults); returns
// 1 when a command error was met, else 0.
int parse_switches(int argc, char** argv);

// Whether a switch word is an abbreviation of keyword: a prefix of it, any
// letter case, at least minchars long.
bool keymatch(const char* arg, const char* keyword, int minchars);

// The keyword of the switch table's first rule that takes Word, or nullptr.
const char* MatchingSwitchKeyword(const char* Word);

// The switch table's keywords in the order they are tried.
std::vector<std::string> SwitchKeywords();

void WriteManual();
