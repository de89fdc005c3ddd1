// The version file's entries over any bytes, as the version check reads a fetched version file.
//
// What must hold, besides no crash: the result is 0 or 8; only the text the parser is to look at
// (the first 1023 bytes, up to a NUL byte) decides the outcome; each value found stands in that
// text between its key and a ")" and holds no ")"; a File value is a web address; a result of 0
// has both values; the version comparison takes any value and any text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/version_check.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr auto npos = std::string_view::npos;

bool Holds(std::string_view text, const std::string& key, const std::string& value) {
    return text.find(key + value + ")") != npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string version, file;
    const int code = ParseVersionFile(bytes, &version, &file);
    FUZZ_CHECK(code == 0 || code == kVersionFileIncomplete);

    std::string_view text = bytes.substr(0, std::min(size, kVersionFileReadMax));
    text = text.substr(0, text.find('\0'));
    std::string version2, file2;
    FUZZ_CHECK(ParseVersionFile(text, &version2, &file2) == code);
    FUZZ_CHECK(version2 == version && file2 == file);

    FUZZ_CHECK(version.find(')') == std::string::npos && file.find(')') == std::string::npos);
    // LatestVersion( ends in Version( too.
    if (!version.empty() || code == 0) FUZZ_CHECK(Holds(text, "Version(", version));
    if (!file.empty() || code == 0) {
        FUZZ_CHECK(Holds(text, "File(", file));
        FUZZ_CHECK(IsWebAddress(file));
    }
    // The File entry is sought only after the Version entry.
    if (!file.empty()) FUZZ_CHECK(text.find("File(" + file + ")", text.find("Version(")) != npos);

    (void)CQuarlowwApp::IsNewerVersion(version);
    (void)CQuarlowwApp::IsNewerVersion(std::string(bytes));
    return 0;
}
