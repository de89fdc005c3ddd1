#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

// Runs the built archive-server as a separate process for a test: a fresh data folder, the given
// arguments (users, cabinets, faults, --clear), its port read from the first line it prints, and
// every later line of its trace collected (Lines, WaitForLine) so that a test can wait on it. The
// destructor stops the server and removes the folder whatever happened. With ARCHIVE_SERVER_TRACE set in the
// environment every trace line is also written to standard error, to follow a failing test.
//
//   ArchiveServerProcess server({"--add-user", "ACME/ann:secret", "--fault", "NOOP=silence"});
//   ... connect to 127.0.0.1:server.Port() ...
//   ASSERT_TRUE(server.WaitForLine("S1 < NOOP"));
class ArchiveServerProcess : public PeerProcess {
  public:
    // Starts the server with `--data <fresh folder>` and `args`; throws std::runtime_error when it
    // cannot be started or does not report its port.
    explicit ArchiveServerProcess(std::vector<std::string> args = {});
    ~ArchiveServerProcess() override;

    const std::filesystem::path& DataDir() const { return Dir(); }

    // Stops the server and starts it again on the same data folder and port, with `args` added
    // (the catalogue keeps what the first start put in: `--add-user` again changes a password).
    // Throws std::runtime_error as the constructor does.
    void Restart(const std::vector<std::string>& args = {});

    // Matches the trace line of a received command that begins with `prefix` ("S<n> < <prefix>...").
    static Predicate IsCommand(const std::string& prefix) {
        return [prefix](const std::string& l) {
            size_t at = l.find(" < ");
            return at != std::string::npos && l.compare(at + 3, prefix.size(), prefix) == 0;
        };
    }

  private:
    void Start(const std::vector<std::string>& argv);
};
