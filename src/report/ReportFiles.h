// Writing the report's files: the page and the folder of its images, or the JSON.
#pragma once

#include <cstddef>
#include <string>

#include "report/ReportData.h"
#include "report/ReportHtml.h"

namespace report {

// Writes the web page of Run as Name through the atomic output write, its
// thumbnails in the folder beside it once their bytes pass InlineLimit; false
// (with neither the page nor a thumbnail written for it left) when it cannot.
bool WriteReportPage(const RunFigures& Run, const std::string& Name, size_t InlineLimit = InlineImagesLimit);

// Writes the JSON of Run as Name through the atomic output write, as it is
// made (a piece at a time); false, leaving nothing, when it cannot.
bool WriteReportJson(const RunFigures& Run, const std::string& Name);

// Writes Text as Name through the atomic output write.
bool WriteFile(const std::string& Name, const void* Data, size_t Count);

}  // namespace report
