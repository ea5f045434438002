// The report as one web page: no scripts, nothing fetched; thumbnails are
// embedded as data URIs, or beyond a size kept as files in a folder beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/ReportData.h"

namespace report {

// Thumbnail bytes above which the page keeps its images in NAME_files/.
constexpr size_t InlineImagesLimit = size_t(64) << 20;

// How many of the lowest PSNRs the page lists at its top.
constexpr int WorstListed = 10;

struct PageFile {
  std::string Name;  // inside the folder
  const std::vector<unsigned char>* Bytes;
};

struct HtmlPage {
  std::vector<std::string> Pieces;  // the page's text in pieces, written one after another
  std::string Text() const;         // the pieces joined
  std::string Folder;           // the folder beside the page, "" when the images are embedded
  std::vector<PageFile> Files;  // the images to write there
};

// The bytes of the page's images: exact once they are encoded, else a bound
// (see EncodedSizeBound). Thumbnails still sampled are encoded as the page is
// made, unless the bound passes the limit: they must be encoded before, so
// that the page knows whether they fit.
size_t PageImagesBound(const RunFigures& Run);

// The folder name for a page: its name without the ".html" ending, then "_files".
std::string PageFolderName(const std::string& PageName);

// Builds the page named PageName; images go into a folder once their bytes pass InlineLimit.
HtmlPage ReportHtml(const RunFigures& Run, const std::string& PageName,
                    size_t InlineLimit = InlineImagesLimit);

std::string HtmlText(const std::string& Text);
std::string Base64(const std::vector<unsigned char>& Bytes);
void AppendBase64(std::string& S, const std::vector<unsigned char>& Bytes);

// Images that have a PSNR, lowest first (queue order among equals), at most Count.
std::vector<int> WorstImages(const RunFigures& Run, int Count);

}  // namespace report
