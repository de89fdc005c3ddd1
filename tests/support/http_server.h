#pragma once
// Python's http.server as a process for a test: it serves a folder of its own on a loopback port
// that the system picks, and the constructor returns once it accepts connections (it throws
// std::runtime_error, with the program's output, when it does not). The destructor stops it and
// removes the folder. Its request log lines are its output lines.
//
//   if (auto why = HttpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   HttpServer http;
//   http.Put("Version.txt", "Version(3.85)");
//   ... fetch http.Url("Version.txt") ...
#include <filesystem>
#include <string>

#include "tests/support/peer_process.h"

class HttpServer : public PeerProcess {
  public:
    HttpServer();
    // Why the server cannot run here ("" when it can).
    static std::string Unavailable();

    // The folder served as "/".
    const std::filesystem::path& Root() const { return root_; }
    // Writes a file below the served folder, making its folders.
    void Put(const std::string& path, const std::string& contents) const;
    // "http://127.0.0.1:<port>/" + path.
    std::string Url(const std::string& path) const;

  private:
    std::filesystem::path root_;
};
