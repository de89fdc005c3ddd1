/*
 * Runs aiosmtpd under the system python3 as a PeerProcess and reads back what it delivered. The
 * server writes each mail as a file into the maildir in Dir(), and Mails parses those files in
 * file-name order. ParseMail splits a mail at its first empty line into headers and body. TextPart
 * reparses the first multipart part with the same function, while DecodedHeader and DecodedBody
 * undo base64 encoded words and quoted-printable. All parsing expects LF line ends.
 */
#include "tests/support/smtp_server.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Debian's module, run by Debian's own interpreter: a python3 earlier on PATH may lack it.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kModuleFolder = "/usr/lib/python3/dist-packages/aiosmtpd";

// Each byte is passed through unsigned char so that bytes above 127 are a valid argument to
// std::tolower.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Returns -1 for anything but a hex digit, which is how DecodedBody tells an escape from a literal
// '='.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads header lines up to the first empty one. A line that starts with a space or tab continues
// the last named header and is appended with its leading white space, a line without a colon is
// skipped, and a repeated name replaces the earlier value. For example, "Subject:  Hi" gives
// headers["subject"] = "Hi".
ReceivedMail ParseMail(const std::string& text) {
    ReceivedMail mail;
    size_t at = 0;
    std::string name;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && !name.empty()) {
            mail.headers[name] += line;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        name = Lower(line.substr(0, colon));
        mail.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                             ? line.size()
                                             : line.find_first_not_of(' ', colon + 1));
    }
    // When there is no empty line, at has run past the text, so the body is empty.
    mail.body = at < text.size() ? text.substr(at) : std::string();
    return mail;
}

// Gathers six bits per digit and emits a byte each time eight are held; characters outside the
// alphabet, such as '=' padding and line breaks, are skipped. For "QQ==": 'Q' is 16, so two digits
// make 1040 in 12 bits; after 8 are taken, 4 remain, and (1040>>4)&0xFF is 65, 'A'.
std::string FromBase64(const std::string& text) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t digit = kDigits.find(c);
        if (digit == std::string::npos) continue;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

// Returns empty for a missing header. Text outside encoded words is copied, and each word's base64
// is decoded. "=?UTF-8?B?QQ==?= =?UTF-8?B?Qg==?=" gives "AB", but "x =?UTF-8?B?QQ==?=" gives "x
// A". Only words opened exactly as "=?UTF-8?B?" are decoded, and an unclosed one is copied as it
// stands.
std::string ReceivedMail::DecodedHeader(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return {};
    const std::string& value = found->second;
    const std::string open = "=?UTF-8?B?";
    std::string out;
    size_t at = 0;
    bool after_word = false;
    while (at < value.size()) {
        const size_t word = value.find(open, at);
        std::string between = value.substr(at, word == std::string::npos ? std::string::npos : word - at);
        // White space between two encoded words is not part of the text.
        if (!(after_word && word != std::string::npos &&
              between.find_first_not_of(" \t") == std::string::npos))
            out += between;
        if (word == std::string::npos) break;
        const size_t close = value.find("?=", word + open.size());
        if (close == std::string::npos) {
            out += value.substr(word);
            break;
        }
        out += FromBase64(value.substr(word + open.size(), close - word - open.size()));
        at = close + 2;
        after_word = true;
    }
    return out;
}

// Returns the mail itself unless content-type starts with multipart/ in any case and names a
// boundary. The boundary ends at ';' and loses its surrounding quotes, so boundary="b1" gives the
// delimiter "--b1". The text between the first delimiter line and the next line starting with it
// is parsed as a mail of its own.
ReceivedMail ReceivedMail::TextPart() const {
    const auto type = headers.find("content-type");
    if (type == headers.end() || Lower(type->second).rfind("multipart/", 0) != 0) return *this;
    const std::string& value = type->second;
    const size_t at = Lower(value).find("boundary=");
    if (at == std::string::npos) return *this;
    std::string boundary = value.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delimiter = "--" + boundary;
    const size_t open = body.find(delimiter + "\n");
    if (open == std::string::npos) return *this;
    const size_t start = open + delimiter.size() + 1;
    const size_t close = body.find("\n" + delimiter, start);
    // Without a closing delimiter, the part runs to the end of the body.
    return ParseMail(body.substr(start, close == std::string::npos ? std::string::npos : close - start));
}

// Decodes only when the transfer encoding is quoted-printable in any case. "=\n" is dropped, and
// '=' with two hex digits becomes that byte: "=3D" gives 3*16+13 = 61, '='. Any other '=' is kept.
std::string ReceivedMail::DecodedBody() const {
    const auto encoding = headers.find("content-transfer-encoding");
    if (encoding == headers.end() || Lower(encoding->second) != "quoted-printable") return body;
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '=') {
            out += body[i];
            continue;
        }
        if (i + 1 < body.size() && body[i + 1] == '\n') {  // a soft line break
            ++i;
            continue;
        }
        if (i + 2 < body.size() && HexValue(body[i + 1]) >= 0 && HexValue(body[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(body[i + 1]) * 16 + HexValue(body[i + 2]));
            i += 2;
            continue;
        }
        out += body[i];
    }
    return out;
}

// Throws before anything starts when the interpreter or module is missing. The maildir lies in
// Dir(), so it is removed with the process.
SmtpServer::SmtpServer() {
    if (!Unavailable().empty()) throw std::runtime_error(Unavailable());
    const std::string maildir = (Dir() / "maildir").string();
    // -u keeps Python's output unbuffered, so the server's lines reach the reader as they are
    // written; -l binds it to host_ and the port StartOnFreePort picked.
    StartOnFreePort("aiosmtpd", [&](uint16_t port) {
        // -n: no change to user nobody (it would try as root); the Mailbox handler writes each mail
        // whole into the maildir before it answers the end of the data.
        return std::vector<std::string>{kPython,
                                        "-u",
                                        "-m",
                                        "aiosmtpd",
                                        "-n",
                                        "-l",
                                        host_ + ":" + std::to_string(port),
                                        "-c",
                                        "aiosmtpd.handlers.Mailbox",
                                        maildir};
    });
}

// Checks only that the interpreter and module folder exist, not that the module imports.
std::string SmtpServer::Unavailable() {
    if (!std::filesystem::exists(kPython) || !std::filesystem::exists(kModuleFolder))
        return "aiosmtpd is not installed (package python3-aiosmtpd; scripts/deps.sh)";
    return "";
}

std::string SmtpServer::Address() const {
    return host_ + ":" + std::to_string(port_);
}

// Reads the maildir's new folder fresh on each call. The error_code makes a folder not yet created
// yield an empty list instead of a throw. Sorting the paths gives file-name order, and each file
// is read whole in binary before parsing.
std::vector<ReceivedMail> SmtpServer::Mails() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Dir() / "maildir" / "new", ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> mails;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        mails.push_back(ParseMail(text.str()));
    }
    return mails;
}
