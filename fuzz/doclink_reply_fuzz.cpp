// The document link dialog's readers over any bytes: the server's reply to a link, the listing
// lines that describe the linked file, and the installer's name that the download dialog takes
// from a version file's File( address.
//
// What must hold, besides no crash: a reply is read only with three quoted fields, and then the
// file name and folder put the path back together; the chosen listing line is one of the lines,
// long enough, and no header, trailer or folder line; a name of the line is at most 255 bytes; an
// installer name is never empty, "." or "..", and holds no "/" and no control character.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/download_model.h"
#include "fuzz/fuzz_support.h"
#include "transfer/doclink_model.h"
#include "window/server_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (const std::optional<DocLinkFile> file = ParseDocLinkReply(bytes)) {
        FUZZ_CHECK(file->file.find('/') == std::string::npos);
        FUZZ_CHECK(file->file == (file->folder.empty() && file->file.find('\\') == std::string::npos
                                      ? file->file_name
                                      : file->folder + "\\" + file->file_name));
        FUZZ_CHECK(file->file_name.find('\\') == std::string::npos);
        (void)DocLinkSelection(file->cabinet, file->folder);
    }

    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= bytes.size()) {
        const size_t end = bytes.find('\n', at);
        lines.push_back(bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (const std::optional<std::string> line = DocLinkFileLine(lines)) {
        FUZZ_CHECK(line->size() >= kDocLinkLineMin);
        FUZZ_CHECK(!server_listing::IsHeaderLine(*line) && !server_listing::IsTrailerLine(*line) &&
                   !server_listing::IsFolderLine(*line));
        const DocLinkLine fields = ReadDocLinkLine(*line);
        FUZZ_CHECK(fields.name.size() <= server_listing::kNameWidth);
        FUZZ_CHECK(line->compare(kDocLinkNameColumn, fields.name.size(), fields.name) == 0);
        (void)DocLinkRecord(fields, "folder");
    }

    if (const std::optional<std::string> name = InstallerFileName(bytes)) {
        FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
        for (unsigned char c : *name) FUZZ_CHECK(c != '/' && c >= 0x20 && c != 0x7F);
    }
    return 0;
}
