/*
 * Turns the command line into server options. `parse_server_options` walks the arguments once,
 * taking a value either after '=' or from the next argument. It stores the server settings itself,
 * sends fault rules to `parse_fault_rule`, and hands each catalogue option to `parse_step`, which
 * appends one step to `o.steps` in command-line order. The first bad argument puts its message in
 * `*error` and ends parsing with no result. `--data` is required unless help is asked for.
 */
#include "server/options.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <string_view>

#include "server/names.h"

namespace archive {

const char* const kServerUsage =
    "usage: archive-server --data DIR [--port N] [--address A] [--clear] [--fault RULE]...\n"
    "                      [--cmd-page-size N] [--add-user ENTERPRISE/USER:PASSWORD]...\n"
    "                      [--add-user-password-file ENTERPRISE/USER:FILE]...\n"
    "                      [--add-cabinet ENTERPRISE/NAME:DESCRIPTION]...\n"
    "                      [--cabinet-option ENTERPRISE/NAME:KEY=VALUE]...\n"
    "                      [--rename-enterprise OLD:NEW]... [--valid-to ENTERPRISE[/USER]=YYYYMMDD]...\n"
    "                      [--add-files ENTERPRISE/CABINET:NAME:COUNT[:SIZE]]...\n"
    "                      [--add-file "
    "ENTERPRISE/CABINET:NAME=LOCAL_FILE[;versions=N][;discard=YYYYMMDD][;sret=P|D]]...\n"
    "                      [--access ENTERPRISE/USER:PATH=ALLOW[/PREVENT]]...\n"
    "  --data DIR     the catalogue (DIR/catalogue.db) and the stored files (DIR/files/)\n"
    "  --port N       the port to listen on; 0 (the default) picks a free one\n"
    "  --address A    the IPv4 address to listen on (default 127.0.0.1)\n"
    "  --clear        greet without a session key: the control connection stays in clear\n"
    "  --fault RULE   scripted misbehaviour, <trigger>[#n]=<action>[,<action>...]\n"
    "                 trigger: greeting or a command verb; actions: split, coalesce, silence, close,\n"
    "                 close-mid, clear, frame0, frametype:N, reply:TEXT, extra:TEXT; for transfers\n"
    "                 count:+N, count:-N, data-close:N, early-complete, cr-only, framed,\n"
    "                 framed-split, slow:MS, no-accept, pasv-addr:A.B.C.D\n"
    "  --cmd-page-size N  entries per page of cmd output (0, the default: as many as fit)\n"
    "  --remote-root DIR  play a remote client's machine: LIST '<path>/*' answers the ls -l\n"
    "                 layout of DIR/path, SITE answers 500\n"
    "  --add-user-password-file  the user's password is the first line of FILE, which only its\n"
    "                 owner may read (mode 0600), or of standard input when FILE is -\n"
    "  --cabinet-option   KEY: storlocl, encrypt, compress, keeppath, storeas, renames\n"
    "  --add-files    files NAME1 ... NAME<COUNT> (NAME may name a folder: many\\file), each as a\n"
    "                 store of SIZE zero bytes (default 0) records it\n"
    "  --access       a user's access rule (letters of RWDAE); a user new to --add-user administers\n"
    "                 the enterprise (./admin/**=RWD), an empty allow on ./admin/** takes that away\n"
    "The catalogue options run in the order given; adding an existing user or cabinet updates it.\n"
    "The first line of standard output is \"listening on ADDRESS:PORT\"; then one trace line per\n"
    "command received (S<n> < line), reply sent (S<n> > reply) and session ended (S<n> closed).\n";

namespace {

// Checks only for eight digits; it does not check whether they form a real calendar date.
bool is_date(std::string_view s) {
    if (s.size() != 8) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "A/B:C" with A and B not empty; C may be empty, and the ':' may be missing when `c_optional`.
bool split_slash_colon(std::string_view v, bool c_optional, std::string& a, std::string& b, std::string& c) {
    size_t slash = v.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    size_t colon = v.find(':', slash + 1);
    if (colon == std::string_view::npos && !c_optional) return false;
    a.assign(v.substr(0, slash));
    b.assign(
        v.substr(slash + 1, colon == std::string_view::npos ? std::string_view::npos : colon - slash - 1));
    c.assign(colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1));
    // The outputs are already assigned even when this returns false for an empty B.
    return !b.empty();
}

// Signs, trailing characters, an empty string and values too large for 64 bits are all rejected.
bool parse_whole_number(std::string_view s, uint64_t* out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "ENTERPRISE/CABINET:NAME:COUNT[:SIZE]"; the name takes no colon, so the numbers are found after
// its first one.
bool parse_add_files(std::string_view v, AddFilesStep& s) {
    // "e/c:many\file:3:4096" gives the name "many\file", the count 3 and the size 4096. The size
    // is only written when given.
    std::string rest;
    if (!split_slash_colon(v, false, s.enterprise, s.cabinet, rest)) return false;
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    s.name = rest.substr(0, colon);
    std::string_view numbers = std::string_view(rest).substr(colon + 1);
    const size_t size_at = numbers.find(':');
    // With no size, `npos` makes the count the whole remainder.
    if (!parse_whole_number(numbers.substr(0, size_at), &s.count)) return false;
    if (size_at != std::string_view::npos && !parse_whole_number(numbers.substr(size_at + 1), &s.size))
        return false;
    // The numbered names must be names a store would take.
    return s.count >= 1 && s.count <= kMaxAddedFiles && normalize_server_name(s.name + "1").has_value();
}

// ENTERPRISE/CABINET:<server name>=<local file>[;versions=N][;discard=YYYYMMDD][;sret=P|D]
bool parse_add_file(std::string_view v, AddFileStep& s) {
    std::string rest;
    if (!split_slash_colon(v, false, s.enterprise, s.cabinet, rest)) return false;
    // The name ends at the first '=' and the local file at the first ';', so a server name here
    // holds no '=' and a local file no ';'.
    const size_t eq = rest.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    s.name = rest.substr(0, eq);
    std::string_view tail = std::string_view(rest).substr(eq + 1);
    const size_t semi = tail.find(';');
    s.local_file = std::string(tail.substr(0, semi));
    if (s.local_file.empty() || !normalize_server_name(s.name).has_value()) return false;
    // Each pass steps past the next ';' and reads the item up to the one after it, so
    // "x=f;versions=3;sret=P" yields "versions=3" and then "sret=P". An empty item, such as one
    // after a trailing ';', matches nothing and fails. A repeated key overwrites the earlier
    // value.
    while (semi != std::string_view::npos && !tail.empty()) {
        const size_t at = tail.find(';');
        if (at == std::string_view::npos) break;
        tail = tail.substr(at + 1);
        const std::string_view item = tail.substr(0, tail.find(';'));
        if (item.substr(0, 9) == "versions=") {
            uint64_t n = 0;
            // Versions must be from 1 to `kMaxSeededVersions`.
            if (!parse_whole_number(item.substr(9), &n) || n < 1 || n > kMaxSeededVersions) return false;
            s.versions = static_cast<int>(n);
        } else if (item.substr(0, 8) == "discard=" && is_date(item.substr(8))) {
            s.discard = std::string(item.substr(8));
        } else if (item == "sret=P" || item == "sret=D") {
            s.sret = std::string(item.substr(5));
        } else {
            return false;
        }
    }
    return true;
}

// The first line of the file, or of standard input for "-", without its line end. A file that
// anyone but its owner may read is refused: a password kept there is no longer the owner's alone.
bool read_password_line(const std::string& file, std::string& password, std::string* error) {
    std::istream* in = &std::cin;
    std::ifstream opened;
    if (file != "-") {
        struct stat st {};
        // The path must name a regular file, and the check below refuses any permission bit for
        // group or others, not only read.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "cannot read the password file " + file;
            return false;
        }
        if ((st.st_mode & 077) != 0) {
            *error = "the password file " + file + " may be read by others: make it mode 0600";
            return false;
        }
        opened.open(file, std::ios::binary);
        in = &opened;
    }
    // Only the first line is read; input with no line at all fails.
    if (!std::getline(*in, password)) {
        *error = "no password in " + (file == "-" ? std::string("standard input") : file);
        return false;
    }
    // A trailing carriage return from a CRLF file is dropped before the empty check.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        *error = "the password in " + (file == "-" ? std::string("standard input") : file) + " is empty";
        return false;
    }
    return true;
}

// The caller passes only known names that it does not handle itself, so the final branch covers
// `--valid-to`.
bool parse_step(std::string_view name, std::string_view v, ServerOptions& o, std::string* error) {
    if (name == "--add-user") {
        AddUserStep s;
        if (!split_slash_colon(v, false, s.enterprise, s.userid, s.password)) {
            *error = "--add-user takes ENTERPRISE/USER:PASSWORD";
            return false;
        }
        o.steps.emplace_back(std::move(s));
    } else if (name == "--add-user-password-file") {
        AddUserStep s;
        std::string file;
        // The splitter accepts an empty C, so an empty file name is rejected here.
        if (!split_slash_colon(v, false, s.enterprise, s.userid, file) || file.empty()) {
            *error = "--add-user-password-file takes ENTERPRISE/USER:FILE";
            return false;
        }
        if (!read_password_line(file, s.password, error)) return false;
        o.steps.emplace_back(std::move(s));
    } else if (name == "--add-cabinet") {
        AddCabinetStep s;
        // The description may be left out together with its ':'.
        if (!split_slash_colon(v, true, s.enterprise, s.name, s.description)) {
            *error = "--add-cabinet takes ENTERPRISE/NAME:DESCRIPTION";
            return false;
        }
        o.steps.emplace_back(std::move(s));
    } else if (name == "--cabinet-option") {
        CabinetOptionStep s;
        std::string setting;
        size_t eq = std::string_view::npos;
        // `eq` stays `npos` when the split fails, so both failures share one message.
        if (split_slash_colon(v, false, s.enterprise, s.name, setting)) eq = setting.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "--cabinet-option takes ENTERPRISE/NAME:KEY=VALUE";
            return false;
        }
        // The value may be empty; the key is not checked against the known keys here.
        s.key = setting.substr(0, eq);
        s.value = setting.substr(eq + 1);
        o.steps.emplace_back(std::move(s));
    } else if (name == "--rename-enterprise") {
        size_t colon = v.find(':');
        // OLD and NEW must both be non-empty, and NEW may contain further colons.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == v.size()) {
            *error = "--rename-enterprise takes OLD:NEW";
            return false;
        }
        o.steps.emplace_back(
            RenameEnterpriseStep{std::string(v.substr(0, colon)), std::string(v.substr(colon + 1))});
    } else if (name == "--add-file") {
        AddFileStep s;
        if (!parse_add_file(v, s)) {
            *error =
                "--add-file takes "
                "ENTERPRISE/CABINET:NAME=LOCAL_FILE[;versions=N][;discard=YYYYMMDD][;sret=P|D]";
            return false;
        }
        o.steps.emplace_back(std::move(s));
    } else if (name == "--add-files") {
        AddFilesStep s;
        if (!parse_add_files(v, s)) {
            *error = "--add-files takes ENTERPRISE/CABINET:NAME:COUNT[:SIZE], COUNT from 1 to " +
                     std::to_string(kMaxAddedFiles);
            return false;
        }
        o.steps.emplace_back(std::move(s));
    } else if (name == "--access") {
        AccessStep s;
        std::string rule;
        const size_t eq =
            split_slash_colon(v, false, s.enterprise, s.userid, rule) ? rule.rfind('=') : std::string::npos;
        if (eq == std::string::npos || eq == 0) {
            *error = "--access takes ENTERPRISE/USER:PATH=ALLOW[/PREVENT]";
            return false;
        }
        s.path = rule.substr(0, eq);
        const std::string letters = rule.substr(eq + 1);
        const size_t slash = letters.find('/');
        s.allow = letters.substr(0, slash);
        if (slash != std::string::npos) s.prevent = letters.substr(slash + 1);
        o.steps.emplace_back(std::move(s));
    } else {  // --valid-to
        // The date follows the last '=', and the name before it splits at its first '/'. "e=..."
        // sets only the enterprise, while "e/=..." is rejected.
        size_t eq = v.rfind('=');
        ValidToStep s;
        if (eq == std::string_view::npos || eq == 0 || !is_date(v.substr(eq + 1))) {
            *error = "--valid-to takes ENTERPRISE[/USER]=YYYYMMDD";
            return false;
        }
        std::string_view who = v.substr(0, eq);
        size_t slash = who.find('/');
        s.enterprise.assign(who.substr(0, slash));
        if (slash != std::string_view::npos) s.userid.assign(who.substr(slash + 1));
        s.date.assign(v.substr(eq + 1));
        if (s.enterprise.empty() || (slash != std::string_view::npos && s.userid.empty())) {
            *error = "--valid-to takes ENTERPRISE[/USER]=YYYYMMDD";
            return false;
        }
        o.steps.emplace_back(std::move(s));
    }
    return true;
}

}  // namespace

std::optional<ServerOptions> parse_server_options(const std::vector<std::string>& args, std::string* error) {
    std::string ignored;
    // With no error string supplied, messages go to a local string and are lost.
    if (!error) error = &ignored;
    ServerOptions o;
    bool have_data = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only arguments starting with "--" are split at '='; "-h" is never split.
        if (size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        if (name == "--help" || name == "-h") {
            // Help does not stop parsing, so a later bad argument still makes the whole parse
            // fail.
            o.help = true;
            continue;
        }
        if (name == "--clear") {
            if (inline_value) {
                *error = "--clear takes no value";
                return std::nullopt;
            }
            o.clear = true;
            continue;
        }
        bool known = name == "--data" || name == "--port" || name == "--address" || name == "--fault" ||
                     name == "--cmd-page-size" || name == "--add-user" ||
                     name == "--add-user-password-file" || name == "--add-cabinet" ||
                     name == "--cabinet-option" || name == "--rename-enterprise" || name == "--valid-to" ||
                     name == "--add-files" || name == "--add-file" || name == "--remote-root" ||
                     name == "--access";
        if (!known) {
            *error = "unknown option: " + std::string(arg);
            return std::nullopt;
        }
        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it looks like an option.
            value = args[++i];
        } else {
            *error = std::string(name) + " needs a value";
            return std::nullopt;
        }

        if (name == "--data") {
            if (value.empty()) {
                *error = "--data needs a folder";
                return std::nullopt;
            }
            o.data_dir.assign(value);
            have_data = true;
        } else if (name == "--port") {
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // Port 0 is accepted; anything that is not a whole number up to 65535 is refused.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || port > 65535) {
                *error = "--port takes a number from 0 to 65535";
                return std::nullopt;
            }
            o.port = static_cast<uint16_t>(port);
        } else if (name == "--cmd-page-size") {
            size_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                *error = "--cmd-page-size takes a number";
                return std::nullopt;
            }
            o.cmd_page_entries = n;
        } else if (name == "--remote-root") {
            if (value.empty()) {
                *error = "--remote-root needs a folder";
                return std::nullopt;
            }
            o.remote_root.assign(value);
        } else if (name == "--address") {
            // The address is stored as given; it is not checked here.
            o.address.assign(value);
        } else if (name == "--fault") {
            // `parse_fault_rule` writes its own message into `*error`.
            auto rule = parse_fault_rule(value, error);
            if (!rule) return std::nullopt;
            o.faults.push_back(std::move(*rule));
        } else if (!parse_step(name, value, o, error)) {
            return std::nullopt;
        }
    }
    // Help alone needs no `--data`, so `main` can print the usage without a data folder.
    if (!have_data && !o.help) {
        *error = "--data DIR is required";
        return std::nullopt;
    }
    return o;
}

}  // namespace archive
