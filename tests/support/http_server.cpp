/*
 * Runs python3's http.server on a port the system picks, reads that port from its startup line,
 * and returns from the constructor only once the port accepts connections. On any failure it stops
 * the process and throws with the program's output. Put writes files below the served folder and
 * Url builds the address to fetch them.
 */
#include "tests/support/http_server.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

constexpr auto kStartWait = 30s;
constexpr std::string_view kServing = "Serving HTTP on ";
constexpr std::string_view kPortWord = " port ";

}  // namespace

HttpServer::HttpServer() : root_(Dir() / "www") {
    const std::string python = FindProgram("python3");
    if (python.empty()) throw std::runtime_error(Unavailable());
    std::filesystem::create_directories(root_);
    // Port 0: the system picks a free one and the server names it, so no other program can take it
    // between a pick and the bind. -u: its lines come as they are written, not when a buffer fills.
    Spawn({python, "-u", "-m", "http.server", "--bind", host_, "--directory", root_.string(), "0"});
    const auto line = WaitForLine(kServing, kStartWait);
    if (line) {
        const std::string text = Lines()[*line];
        const size_t at = text.find(kPortWord);
        if (at != std::string::npos) {
            const char* begin = text.data() + at + kPortWord.size();
            unsigned port = 0;
            auto [end, ec] = std::from_chars(begin, text.data() + text.size(), port);
            // No digits or a value outside 1..65535 leaves port_ at 0, which the check below turns
            // into the thrown error.
            if (ec == std::errc() && end != begin && port > 0 && port <= 65535)
                port_ = static_cast<uint16_t>(port);
        }
    }
    // WaitUntilAccepting connects repeatedly and gives up early once python3 has exited.
    if (port_ == 0 || !WaitUntilAccepting()) {
        Stop();
        throw std::runtime_error("python3 -m http.server did not accept connections; its output:\n" +
                                 Output());
    }
}

std::string HttpServer::Unavailable() {
    // Searches again on each call and needs no instance, so a test can call it before it
    // constructs a server.
    return FindProgram("python3").empty() ? "python3 is not installed (package python3; scripts/deps.sh)"
                                          : "";
}

void HttpServer::Put(const std::string& path, const std::string& contents) const {
    // path is relative to the served folder. Its parent folders are created first, so "a/b/c.txt"
    // works on an empty root.
    const std::filesystem::path file = root_ / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Checked after the write, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + "/" + path;
}
