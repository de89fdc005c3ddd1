// The transfer history file, read as the engine reads it when a stored file is deleted: lines of
// "YYYYMMDD:HHMMSS <copy path> \"<server name>\" STOR=<options>", read with a 4097-byte buffer,
// line ends taken off, deleted lines (starting with 'D') and empty ones passed over.
//
// Input: an options byte, then the file. With bit 0 of the options the file is instead three parts
// separated by byte 1 (copy path, server name, options), written as one history line the way a
// store writes it; that line must read back to the same path and name.
//
// Every line taken is checked: the parts are where the line has them, the copy path holds no
// blank, and a path that leaves the staging folder is recognised as such.
#include <cstdio>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

void check_line(const std::string& line) {
    std::string copy, name;
    if (!engine::parse_history_line(line, &copy, &name)) return;
    FUZZ_CHECK(line.size() >= 17 && line[15] == ' ');
    FUZZ_CHECK(copy.find(' ') == std::string::npos);
    FUZZ_CHECK(line.compare(16, copy.size(), copy) == 0);
    const size_t quote = 16 + copy.size();
    FUZZ_CHECK(line.compare(quote, 2, " \"") == 0);
    FUZZ_CHECK(line.compare(quote + 2, name.size(), name) == 0);
    FUZZ_CHECK(line.compare(quote + 2 + name.size(), 8, "\" STOR=<") == 0);
    if (engine::staging_relative_path(copy)) {
        FUZZ_CHECK(copy[0] != '/');
        FUZZ_CHECK(("/" + copy + "/").find("/../") == std::string::npos);
    }
}

void read_file(std::string_view file) {
    std::string contents(file);
    FILE* f = ::fmemopen(contents.data(), contents.size(), "rb");
    if (!f) return;
    char buf[4097];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == 'D') continue;
        check_line(line);
    }
    std::fclose(f);
}

bool has_line_end(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

void round_trip(std::string_view parts) {
    const size_t a = parts.find('\x01');
    const size_t b = a == std::string_view::npos ? a : parts.find('\x01', a + 1);
    if (b == std::string_view::npos) return;
    const std::string copy(parts.substr(0, a));
    const std::string name(parts.substr(a + 1, b - a - 1));
    const std::string options(parts.substr(b + 1));
    // What a store writes: a path the server named inside the staging folder, whose reply ended
    // it at the first blank, and a server name and options of one line.
    if (!engine::staging_relative_path(copy) || copy.find(' ') != std::string::npos) return;
    if (has_line_end(name) || has_line_end(options) || options.find("\" STOR=<") != std::string::npos) return;
    const std::string line = "20240229:235959 " + copy + " \"" + name + "\" STOR=<" + options + ">";
    std::string copy2, name2;
    FUZZ_CHECK(engine::parse_history_line(line, &copy2, &name2));
    FUZZ_CHECK(copy2 == copy);
    FUZZ_CHECK(name2 == name);
    check_line(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const std::string_view rest = in.Rest();
    if (options & 1) {
        round_trip(rest);
    } else {
        read_file(rest);
    }
    return 0;
}
