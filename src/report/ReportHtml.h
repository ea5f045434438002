// The report as one web page: nothing fetched, readable without its small
// script; thumbnails are embedded as data URIs, or once the page would pass a
// size kept as files in a folder beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/ReportData.h"

namespace report {

// Page bytes above which the page keeps its images in NAME_files/.
constexpr size_t InlineImagesLimit = size_t(64) << 20;

// Runs of more images get the compact page: a row for each image.
constexpr size_t CompactFromImages = 1000;
// The longest side of a thumbnail in the compact page's rows.
constexpr int CompactThumbnailSide = 32;

// How many of the lowest PSNRs the page lists at its top.
constexpr int WorstListed = 10;

struct PageFile {
  std::string Name;  // inside the folder
  const std::vector<unsigned char>* Bytes;  // null: a full-size picture, in the run's store
  StoredPicture Stored{};
};

struct HtmlPage {
  std::vector<std::string> Pieces;  // the page's text in pieces, written one after another
  std::string Text() const;         // the pieces joined
  std::string Folder;           // the folder beside the page, "" when every image is embedded
  std::vector<PageFile> Files;  // the images to write there
  std::vector<std::vector<unsigned char>> Images;  // images made for the page itself (one per palette)
};

// The bytes of the page's images: exact once they are encoded, else a bound
// (see EncodedSizeBound). Thumbnails still sampled are encoded as the page is
// made, unless the bound passes the limit: they must be encoded before, so
// that the page knows whether they fit.
size_t PageImagesBound(const RunFigures& Run);

// The folder name for a page: its name without the ".html" ending, then "_files".
std::string PageFolderName(const std::string& PageName);

// A bound of the page's bytes with its images embedded: what decides the folder.
size_t PageBytesBound(const RunFigures& Run);
bool CompactPage(const RunFigures& Run);

// Builds the page named PageName; images go into a folder, their names after
// FilePrefix, once the page's bytes would pass InlineLimit.
HtmlPage ReportHtml(const RunFigures& Run, const std::string& PageName,
                    size_t InlineLimit = InlineImagesLimit, const std::string& FilePrefix = "");

std::string HtmlText(const std::string& Text);
std::string Base64(const std::vector<unsigned char>& Bytes);
void AppendBase64(std::string& S, const std::vector<unsigned char>& Bytes);

// Images that have a PSNR, lowest first (queue order among equals), at most Count.
std::vector<int> WorstImages(const RunFigures& Run, int Count);

}  // namespace report
