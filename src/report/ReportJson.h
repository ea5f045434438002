// The report as JSON: field names stay as they are from one version to the next.
#pragma once

#include <functional>
#include <string>

#include "report/ReportData.h"

namespace report {

constexpr const char* ProgramName = "TINTFORM";
// The program's version (the build defines it for the library only).
const char* ProgramVersion();

// A JSON string literal; bytes that are no UTF-8 are written as \u00XX.
std::string JsonString(const std::string& Text);

std::string ReportJson(const RunFigures& Run);

// The same text in pieces, one image or palette at a time, handed to Put in
// order; false as soon as Put returns false. (A large run's JSON is written
// as it is made, never held whole.)
bool ReportJsonPieces(const RunFigures& Run, const std::function<bool(const std::string&)>& Put);

}  // namespace report
