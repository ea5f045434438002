// Patterns whose folder parts carry wildcards: "mod/*/*.tga", and "**" for any
// number of folders ("mod/**/*.tga").
#pragma once

#include <string>
#include <vector>

// The files a pattern names, sorted by path (byte order). The last component
// matches as in FindMatchingFiles; a folder component with '*' or '?' matches
// the folders of that name, "**" any number of folders (none included).
// Folders whose names begin with '.' are searched only when the component does.
// A folder the search could not open, and the system's reason.
struct UnsearchedFolder {
  std::string Folder;
  std::string Reason;
};

// Folders that exist but cannot be opened (no permission, a path too long)
// are added to Unopened when it is given; a missing folder is no match.
std::vector<std::string> FindFilesByPattern(const std::string& Pattern, std::vector<UnsearchedFolder>* Unopened = nullptr);

// The leading folders of a pattern that carry no wildcard, with their trailing
// '/' ("mod/" for "mod/**/*.tga"); "" when the first component has one.
std::string PatternFixedPart(const std::string& Pattern);

// The longest folder part that every name begins with ("" when none).
std::string CommonFolderPart(const std::vector<std::string>& Names);

// Whether a name ends in .html or .json (any letter case): a run's report,
// which a pattern or a list of names never queues as an input.
bool IsReportFile(const std::string& Name);
