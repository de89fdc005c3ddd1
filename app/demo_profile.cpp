#include "app/demo_profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "platform/ini_file.h"

namespace {

// The demo is written without a window: nothing is shown, every box answers OK.
bool Fail(std::string* error, const std::string& reason) {
    // A null error pointer is allowed: the reason is dropped, and false is still returned.
    if (error) *error = reason;
    return false;
}

// A host name or address: something, and no blank or control character in it.
bool PlausibleHost(const std::string& server) {
    if (server.empty()) return false;
    // Bytes 0 through 32 (control characters and space) and DEL are refused; bytes from 0x80 up
    // pass unchecked.
    for (unsigned char c : server)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace

bool ParseDemoLogin(const std::string& text, DemoLogin* login, std::string* error) {
    DemoLogin found;
    bool have_enterprise = false, have_user = false, have_password = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A trailing carriage return is dropped, so a file with CRLF line ends parses the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank is # are skipped, but number still counts
        // them, so an error names the file's own line.
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return Fail(error, "line " + std::to_string(number) + " is not name=value");
        // Only the name is trimmed; the value keeps everything after the first =, so "password =
        // a=b" gives the value " a=b", blank and second = included.
        std::string name = line.substr(0, equals);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        const std::string value = line.substr(equals + 1);
        bool* have = nullptr;
        std::string* field = nullptr;
        if (name == "enterprise") {
            have = &have_enterprise;
            field = &found.enterprise;
        } else if (name == "user") {
            have = &have_user;
            field = &found.user;
        } else if (name == "password") {
            have = &have_password;
            field = &found.password;
        } else {
            return Fail(error, "line " + std::to_string(number) + ": unknown name \"" + name +
                                   "\" (enterprise, user and password are known)");
        }
        // Each name may appear once and needs a value; "password=" is refused, while "password= "
        // keeps a single blank.
        if (*have) return Fail(error, "line " + std::to_string(number) + ": " + name + " is given twice");
        if (value.empty()) return Fail(error, "line " + std::to_string(number) + ": " + name + " is empty");
        *have = true;
        *field = value;
    }
    // The output is assigned only when all three names were found, so a failed parse leaves *login
    // as it was.
    if (!have_enterprise) return Fail(error, "enterprise=... is missing");
    if (!have_user) return Fail(error, "user=... is missing");
    if (!have_password) return Fail(error, "password=... is missing");
    *login = std::move(found);
    return true;
}

bool WriteDemoProfile(const std::string& path, const DemoLogin& login, const std::string& server,
                      uint16_t port, std::string* error) {
    // Port 0 is refused here; uint16_t already bounds the port above at 65535.
    if (!PlausibleHost(server)) return Fail(error, "the server \"" + server + "\" is no host name");
    if (port == 0) return Fail(error, "the port must be 1 to 65535");
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    // The section the user's settings go in; an enterprise that cannot name a section stops before
    // any folder or file is touched.
    const std::string section = app.GetUserSection(login.enterprise, login.user);
    if (!platform::IniDocument::ValidSectionName(section))
        return Fail(error, "the enterprise \"" + login.enterprise + "\" cannot name a profile section");

    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no folder part, and nothing is created for it.
    if (!folder.empty() && !CreatePrivateFolderPath(folder))
        return Fail(error, "cannot create the folder " + folder + ": " + std::strerror(errno));

    // What the profile holds stays: the installation's keys and the user's own settings, if any. The
    // folders are not settled, so their keys are kept as they are and nothing is created.
    app.OpenProfile(path);
    app.LoadGlobalSettings();
    app.SelectUser(login.enterprise, login.user);
    // The demo login, server and port replace what the profile held for this user before the save.
    app.enterprise = login.enterprise;
    app.userid = login.user;
    app.password = login.password;
    app.remember_password = true;
    app.Invalid = 0;
    app.InvalidNewValue.clear();
    app.server = server;
    app.port = port;
    app.SaveSettings();

    // SaveSettings reports nothing: the file is asked whether it holds the demo.
    platform::IniFile written(path);
    // The profile counts as written only when this section is the current user, the user id
    // matches, and a token is present.
    if (written.GetString("Global", "CurrentUser", "") != section ||
        written.GetString(section, "userid", "") != login.user ||
        written.GetString(section, "token", "").empty())
        return Fail(error, "cannot write the profile " + path);
    // 0600 leaves the file readable and writable by its owner alone.
    if (::chmod(path.c_str(), 0600) != 0)
        return Fail(error, "cannot make " + path + " private: " + std::strerror(errno));
    return true;
}

int RunDemoProfile(const std::vector<std::string>& args, std::ostream& err) {
    const char* usage = "usage: pellary-demo-profile PROFILE LOGIN_FILE SERVER PORT\n";
    if (args.size() != 4) {
        err << usage;
        return 1;
    }
    const std::string& profile = args[0];
    const std::string& login_file = args[1];
    const std::string& server = args[2];
    const std::string& port_text = args[3];
    if (profile.empty()) {
        err << "pellary-demo-profile: the profile path is empty\n" << usage;
        return 1;
    }
    // Allowing at most five digits keeps stoi from overflowing before the range check: "70000"
    // passes the digit test and fails above 65535, and "0" fails below 1.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos || std::stoi(port_text) < 1 ||
        std::stoi(port_text) > 65535) {
        err << "pellary-demo-profile: the port \"" << port_text << "\" is not a number from 1 to 65535\n";
        return 1;
    }
    // Binary mode hands the bytes to ParseDemoLogin unchanged; it strips carriage returns itself.
    std::ifstream in(login_file, std::ios::binary);
    if (!in) {
        err << "pellary-demo-profile: cannot read the login file " << login_file << ": "
            << std::strerror(errno) << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    DemoLogin login;
    std::string error;
    if (!ParseDemoLogin(text.str(), &login, &error)) {
        err << "pellary-demo-profile: " << login_file << ": " << error << "\n";
        return 1;
    }
    // The cast cannot truncate, since the port was checked to lie between 1 and 65535.
    if (!WriteDemoProfile(profile, login, server, static_cast<uint16_t>(std::stoi(port_text)), &error)) {
        err << "pellary-demo-profile: " << error << "\n";
        return 1;
    }
    return 0;
}
