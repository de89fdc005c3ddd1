#pragma once
// The profile of the demo that `make run` opens logged on: the server and port in Global, the demo
// user as the current user, and the user's section with the enterprise, the user id and the
// remembered password, written by the program's own SaveSettings.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct DemoLogin {
    std::string enterprise;
    std::string user;
    std::string password;
};

// The login file's text: the lines enterprise=..., user=... and password=..., each once and none
// empty; blank lines and lines starting with "#" are skipped, a line's CR LF end is allowed. False
// with the reason in `error`.
bool ParseDemoLogin(const std::string& text, DemoLogin* login, std::string* error);

// Writes the demo into the profile at `path`, keeping what the profile already holds (other users,
// the installation's keys); the file is left with mode 0600. False with the reason in `error`.
bool WriteDemoProfile(const std::string& path, const DemoLogin& login, const std::string& server,
                      uint16_t port, std::string* error);

// pellary-demo-profile PROFILE LOGIN_FILE SERVER PORT (args without the program's name): 0 when
// written; 1 with the reason on `err` for bad input or a profile that cannot be written.
int RunDemoProfile(const std::vector<std::string>& args, std::ostream& err);
