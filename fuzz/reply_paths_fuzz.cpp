// What the engine reads out of single replies: the copy's path of "250 <path>" (a store on
// location) and of "451 RUQF019E ... cannot open file <path>", the passive address of "227", the
// server's time stamp, the file time of "125 ... DIR(", the redirects of "530 Login failed", the
// size and time of a file that exists, the byte count of a completion, and the rule that keeps a
// named path inside the staging folder.
//
// Input: one reply line. A path the engine takes must lie inside the staging folder: relative,
// plain components, no control bytes or backslashes; it is taken verbatim from where the reply
// names it. The passive address and the time stamp must read back as they are written.
#include <cstdio>

#include "engine/replies.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

// The staging rule read plainly: components between '/', none empty, "." or "..", no byte below
// 0x20 and no '\'; not absolute; at most 4096 bytes.
bool inside_staging(std::string_view path) {
    if (path.empty() || path.size() > 4096) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// `path` stands in `line` at `at` and ends there at the end of the line or at one of `ends`.
bool named_at(std::string_view line, size_t at, const std::string& path, std::string_view ends) {
    if (line.substr(at, path.size()) != path) return false;
    const size_t after = at + path.size();
    return after == line.size() || ends.find(line[after]) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(engine::staging_relative_path(line) == inside_staging(line));

    if (const auto path = engine::stol_reply_path(line)) {
        FUZZ_CHECK(line.rfind("250", 0) == 0);
        FUZZ_CHECK(inside_staging(*path));
        FUZZ_CHECK(named_at(line, 4, *path, " \r"));
    }

    if (const auto path = engine::local_copy_reply_path(line)) {
        FUZZ_CHECK(line.rfind("451 RUQF019E", 0) == 0);
        FUZZ_CHECK(inside_staging(*path));
        const size_t named = line.find("cannot open file ", 11);
        FUZZ_CHECK(named != std::string::npos);
        FUZZ_CHECK(named_at(line, named + 17, *path, " "));
    }

    std::string address;
    uint16_t port = 0;
    if (engine::parse_pasv_reply(line, &address, &port)) {
        unsigned v[4];
        char tail = 0;
        FUZZ_CHECK(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) == 4);
        for (unsigned x : v) FUZZ_CHECK(x <= 255);
        const std::string again = "227 Entering Passive Mode (" + std::to_string(v[0]) + "," +
                                  std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
                                  std::to_string(v[3]) + "," + std::to_string(port >> 8) + "," +
                                  std::to_string(port & 0xFF) + ")";
        std::string address2;
        uint16_t port2 = 0;
        FUZZ_CHECK(engine::parse_pasv_reply(again, &address2, &port2));
        FUZZ_CHECK(address2 == address && port2 == port);
    }

    if (const auto time = engine::retrieve_reply_file_time(line)) {
        // The fields read back as the 15 characters ten after the "D" of "DIR(" give them.
        FUZZ_CHECK(line.rfind("125", 0) == 0);
        const size_t stamp = line.find("DIR(") + 10;
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d", time->year, time->month, time->day);
        FUZZ_CHECK(line.compare(stamp, 8, text) == 0);
        std::snprintf(text, sizeof text, "%02d%02d%02d", time->hour, time->minute, time->second);
        FUZZ_CHECK(line.compare(stamp + 9, 6, text) == 0);
        FUZZ_CHECK(time->day_of_week == 0 && time->milliseconds == 0);
    }

    const engine::LoginFailure failure = engine::parse_login_failed(line);
    switch (failure.kind) {
        case engine::LoginFailure::Kind::kUrl:
            // A redirect the session may connect to: a plain host name or address, maybe a port.
            FUZZ_CHECK(engine::well_formed_host(failure.value));
            FUZZ_CHECK(failure.value.find_first_of(" \r\n/\\@") == std::string::npos);
            FUZZ_CHECK(line == "530 Login failed url:" + failure.value);
            break;
        case engine::LoginFailure::Kind::kEnterprise:
        case engine::LoginFailure::Kind::kUser: {
            // The value stands between the first quotation mark after the prefix and the last one.
            const size_t last = line.rfind('"');
            FUZZ_CHECK(last != std::string::npos && last >= failure.value.size() + 1);
            FUZZ_CHECK(line.compare(last - failure.value.size(), failure.value.size(), failure.value) == 0);
            FUZZ_CHECK(line[last - failure.value.size() - 1] == '"');
            break;
        }
        case engine::LoginFailure::Kind::kOther:
            break;
    }

    const engine::ExistingFile existing = engine::parse_file_exists_reply(line);
    FUZZ_CHECK(existing.modified.empty() || (existing.modified.size() == 15 && existing.modified[8] == ':'));
    FUZZ_CHECK(engine::completion_byte_count(line).has_value() == (line.find('=') != std::string::npos));

    int f[6];
    if (engine::parse_server_stamp(line, f)) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d", f[0], f[1], f[2]);
        FUZZ_CHECK(line.compare(0, 8, text) == 0);
        std::snprintf(text, sizeof text, "%02d%02d%02d", f[3], f[4], f[5]);
        FUZZ_CHECK(line.compare(9, 6, text) == 0);
    }
    return 0;
}
