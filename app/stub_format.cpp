/*
 * Converts a StubDocument to and from the five-line text of a stub file. StubDocumentText checks
 * that each field, with its line end, fits its room and holds no line end, then joins the fields
 * with LF. ReadStubDocument splits on LF, drops one CR before each LF, and then checks the line
 * count, each line's room, the required fields and the size digits before filling a StubDocument.
 */
#include "app/stub_format.h"

#include <vector>

namespace {

// The line end takes one character of the limit, so the mode's limit of 7 fits at most 6
// characters.
bool Fits(const std::string& field, size_t limit) {
    return field.size() + 1 <= limit && field.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::optional<std::string> StubDocumentText(const StubDocument& stub) {
    const std::string size = std::to_string(stub.size);
    if (!Fits(stub.cabinet, kStubCabinetLimit) || !Fits(stub.server_class, kStubClassLimit) ||
        !Fits(stub.server_name, kStubNameLimit) || !Fits(stub.mode, kStubModeLimit) ||
        !Fits(size, kStubSizeLimit))
        return std::nullopt;
    return stub.cabinet + "\n" + stub.server_class + "\n" + stub.server_name + "\n" + stub.mode + "\n" +
           size + "\n";
}

std::optional<StubDocument> ReadStubDocument(std::string_view text) {
    if (text.size() > kStubMaxBytes) return std::nullopt;
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A final LF adds no empty sixth line, because start then equals the size. "a\n\n" gives the
    // lines "a" and "", and an empty text gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.size() != 5) return std::nullopt;
    const size_t limits[] = {kStubCabinetLimit, kStubClassLimit, kStubNameLimit, kStubModeLimit,
                             kStubSizeLimit};
    for (size_t i = 0; i < 5; ++i)
        if (lines[i].size() + 1 > limits[i] || lines[i].find('\r') != std::string_view::npos)
            return std::nullopt;
    if (lines[0].empty() || lines[2].empty() || lines[4].empty()) return std::nullopt;
    int64_t size = 0;
    for (char c : lines[4]) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // The check runs before the multiply, so the value never passes INT64_MAX.
        if (size > (INT64_MAX - digit) / 10) return std::nullopt;
        size = size * 10 + digit;
    }
    StubDocument stub;
    stub.cabinet = lines[0];
    stub.server_class = lines[1];
    stub.server_name = lines[2];
    stub.mode = lines[3];
    stub.size = size;
    return stub;
}
