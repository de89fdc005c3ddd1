#pragma once
// The stub document's five lines (cabinet, server class, server name, "I" or "A", size), as the
// stub writer puts them and the stub reader takes them back. Plain C++: the reader is fed any
// file the user opens as a stub, so it refuses whatever would not have come from the writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct StubDocument {
    std::string cabinet;
    std::string server_class;
    std::string server_name;
    std::string mode;  // "I" binary, "A" text
    int64_t size = 0;
};

// Each line's room, its line end counted as one character (LF, or CR LF).
inline constexpr size_t kStubCabinetLimit = 126;
inline constexpr size_t kStubClassLimit = 126;
inline constexpr size_t kStubNameLimit = 510;
inline constexpr size_t kStubModeLimit = 7;
inline constexpr size_t kStubSizeLimit = 31;
// No stub is longer than its five lines at their limits with CR LF ends.
inline constexpr size_t kStubMaxBytes =
    kStubCabinetLimit + kStubClassLimit + kStubNameLimit + kStubModeLimit + kStubSizeLimit + 5;

// The stub's text with LF line ends; nothing when a field would not read back as it was written
// (over its room, or holding a line end).
std::optional<std::string> StubDocumentText(const StubDocument& stub);

// The five lines, each ended by LF or CR LF (the last may lack it); nothing when there are more or
// fewer, a line is over its room, the cabinet or the server name is empty, or the size is not a
// decimal count of bytes.
std::optional<StubDocument> ReadStubDocument(std::string_view text);
