/*
 * Builds the archive-server command line from the compile-time program path, the fresh data folder
 * and the caller's arguments, starts it through PeerProcess and takes its port from the first line
 * it prints. Restart keeps the data folder and passes the old port as --port.
 */
#include "tests/support/archive_server.h"

#include <cstdlib>
#include <stdexcept>

#ifndef ARCHIVE_SERVER_PATH
#error "ARCHIVE_SERVER_PATH must name the built archive-server"
#endif

ArchiveServerProcess::ArchiveServerProcess(std::vector<std::string> args) {
    std::vector<std::string> argv = {ARCHIVE_SERVER_PATH, "--data", Dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Start(argv);
}

void ArchiveServerProcess::Restart(const std::vector<std::string>& args) {
    // Read before Stop so that the restarted server listens on the port the test already uses.
    const uint16_t port = port_;
    Stop();
    std::vector<std::string> argv = {ARCHIVE_SERVER_PATH, "--data", Dir().string(), "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    Start(argv);
}

void ArchiveServerProcess::Start(const std::vector<std::string>& argv) {
    // Its standard error (usage, sanitizer reports) stays the test's; the trace is its output.
    Spawn(argv, true, std::getenv("ARCHIVE_SERVER_TRACE") ? "[archive-server]" : "");
    // true removes the "listening on" line, so Lines and WaitForLine see only the trace; 0 means
    // no such first line came.
    port_ = WaitForListeningPort(true);
    if (port_ == 0) {
        Stop();
        throw std::runtime_error("archive-server did not report its port; its output:\n" + Output());
    }
}

ArchiveServerProcess::~ArchiveServerProcess() {
    Stop();
}
