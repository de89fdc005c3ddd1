#pragma once
// The document link dialog apart from its widgets: the server's description of the file a link
// names, the listing line that describes the file, the one record the retrieving and delete
// dialogs take as their source, and the main window's selection of the file's cabinet and folder.
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"

inline constexpr const char* kDocLinkEnterText = "Enter a DocLink";
inline constexpr const char* kDocLinkFailureText = "Unable to retrieve details for DocLink:\n";
// A listing line shorter than this holds no name.
inline constexpr size_t kDocLinkLineMin = 74;
inline constexpr size_t kDocLinkNameColumn = 73;

// The file a link names: the reply's first three quoted texts are its server path ("/" read as
// "\"), its cabinet and its enterprise.
struct DocLinkFile {
    std::string file;       // "docs\report.txt"
    std::string file_name;  // after the last "\"
    std::string folder;     // before it, empty when there is none
    std::string cabinet;
    std::string enterprise;
};
// None when the reply holds fewer than three quoted texts.
std::optional<DocLinkFile> ParseDocLinkReply(const std::string& reply);

// The listing line of the file: the first that is no header, trailer or folder line and long
// enough to hold a name. None when there is no such line (the file is gone).
std::optional<std::string> DocLinkFileLine(const std::vector<std::string>& listing);

// The fields of that line as listed (times and size raw, untrimmed as the dialog shows them).
struct DocLinkLine {
    std::string name, size, modified, captured, recfm, lrecl, blksize;
};
DocLinkLine ReadDocLinkLine(const std::string& line);

// The one source row for the retrieving and delete dialogs.
CQuarlowwApp::ServerFileRecord DocLinkRecord(const DocLinkLine& line, const std::string& folder);

// The main window's selection of the file's cabinet and folder: "cabinet/folder/sub".
std::string DocLinkSelection(const std::string& cabinet, const std::string& folder);
