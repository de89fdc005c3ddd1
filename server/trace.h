#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// The server's account of itself on standard output, one line at a time and flushed at once, so
// that tests can wait on it instead of sleeping:
//   listening on 127.0.0.1:PORT     always the first line
//   S<n> < <command>                a command received (decoded, passwords masked)
//   S<n> > <reply>                  a reply, written before it is sent
//   S<n> ! <problem>                why the server ended a session on its own
//   S<n> = <data event>             the data connection of a transfer: accepted, bytes moved, cut
//   S<n> closed                     the session has ended
// Lines of several sessions never interleave within a line.

namespace archive {

class Trace {
  public:
    explicit Trace(std::FILE* out) : out_(out) {}

    void Line(std::string_view text);
    void Received(int64_t session, std::string_view command);
    void Sent(int64_t session, std::string_view reply);
    void Problem(int64_t session, std::string_view what);
    void Data(int64_t session, std::string_view what);
    void Closed(int64_t session);

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

}  // namespace archive
