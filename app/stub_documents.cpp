// Stub documents, document links and the openers of retrieved files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/file_attributes.h"
#include "app/messages_dialog_port.h"
#include "engine/helpers.h"

namespace {

constexpr const char* kStubSuffix = ".qvd";

void StubBox(bool show, const std::string& text) {
    if (show) engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
}

// One line of at most `limit` characters: a longer line leaves its rest to the next read.
std::string ReadStubLine(FILE* f, size_t limit) {
    std::string line;
    int c;
    while (line.size() < limit && (c = std::fgetc(f)) != EOF) {
        if (c == '\n') return line;
        line += static_cast<char>(c);
    }
    return line;
}

// The size texts of the listings: a number, times 1,024 per K, M or G at the end.
int64_t SizeOfText(const std::string& text) {
    int64_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (n > (INT64_MAX - 9) / 10) break;
        n = n * 10 + (text[i] - '0');
    }
    if (text.empty()) return n;
    switch (text.back()) {
        case 'K':
            return n * 1024;
        case 'M':
            return n * 1048576;
        case 'G':
            return n * 1073741824;
        default:
            return n;
    }
}

// A name that stays one entry of the temporary folder: a server name may hold anything.
bool IsPlainLocalName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Doubles every "'" and encloses the text in "'".
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string TrimmedBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

// ---- stubs ----

int CQuarlowwApp::ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                      bool binary, int64_t size, bool show_messages) {
    return ReplaceFileWithStub(local_path, server_name, binary, size, show_messages, Cabinet, type);
}

int CQuarlowwApp::ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                      bool binary, int64_t size, bool show_messages,
                                      const std::string& cabinet, const std::string& server_class) {
    FileAttributeData data;
    if (!GetFileAttributesLong(local_path, &data)) {
        StubBox(show_messages, "Cannot get file attributes, cannot be archived.");
        return 4;
    }
    struct stat link_status {};
    const bool is_link = ::lstat(local_path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode);
    if (data.attributes & engine::FILE_ATTRIBUTE_READONLY) {
        StubBox(show_messages, "File is read only and cannot be archived.");
        return 4;
    }
    if (data.attributes & engine::FILE_ATTRIBUTE_DIRECTORY) {
        StubBox(show_messages, "File is a folder and cannot be archived.");
        return 4;
    }
    // A link stands where the junction does: replacing it would lose the link, not the file.
    if (is_link) {
        StubBox(show_messages, "File is a junction and cannot be archived.");
        return 4;
    }
    const std::string stub = local_path + kStubSuffix;
    FILE* f = engine::long_path_fopen(stub, "w");
    if (!f) {
        StubBox(show_messages, "Open failed for " + stub + "\nReason:" + std::strerror(errno) +
                                   "\nFile copied but not archived");
        return 4;
    }
    const std::string text = cabinet + "\n" + server_class + "\n" + server_name + "\n" +
                             (binary ? "I" : "A") + "\n" + std::to_string(size) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        const int error = errno;
        std::remove(stub.c_str());
        StubBox(show_messages, "Open failed for " + stub + "\nReason:" + std::strerror(error) +
                                   "\nFile copied but not archived");
        return 4;
    }
    if (::unlink(local_path.c_str()) != 0) {
        StubBox(show_messages, "Delete failed for " + local_path + ". File copied but not archived");
        std::remove(stub.c_str());
        return 8;
    }
    return 0;
}

bool CQuarlowwApp::OpenStubFromCommandLine(const std::string& path) {
    const std::string local = RetrieveStubFile(path);
    if (local.empty()) return false;
    ShellOpenFile(local);
    return true;
}

std::string CQuarlowwApp::RetrieveStubFile(const std::string& stub_path) {
    FILE* f = engine::long_path_fopen(stub_path, "r");
    if (!f) {
        engine::timed_message_box("Open failed for " + stub_path + "\nReason:" + std::strerror(errno),
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    const std::string cabinet = ReadStubLine(f, 126);
    const std::string server_class = ReadStubLine(f, 126);
    const std::string server_name = ReadStubLine(f, 510);
    const std::string mode = ReadStubLine(f, 7);
    const std::string size_text = ReadStubLine(f, 31);
    std::fclose(f);

    const size_t slash = stub_path.rfind('/');
    std::string name = slash == std::string::npos ? stub_path : stub_path.substr(slash + 1);
    name = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
    if (!IsPlainLocalName(name)) {
        engine::timed_message_box("Open failed for " + stub_path + "\nReason:not a stub document",
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    std::string local = TempDir + "/" + name;

    if (!BeginBusy(true)) return {};
    if (!ClaimInteractiveRequest()) {
        EndBusy();
        return {};
    }
    engine::TransferRequest& r = requests[0];
    r.function = "get";
    FillLogonFields(&r);
    r.local_path = local;
    r.server_name = server_name;
    r.option_text.clear();
    r.area = cabinet;
    r.class_ = server_class;
    r.binary = !mode.empty() && mode[0] == 'A' ? 0 : 1;
    r.flags = engine::TF_REPLACE;
    r.stored_size = std::strtoll(size_text.c_str(), nullptr, 10);
    r.local_size = r.stored_size;
    r.bytes_transferred = 0;
    r.passphrase = GetCurrentPassPhrase();
    r.file_number = r.file_count = 1;
    r.batch_bytes_total = r.stored_size;
    r.batch_bytes_done = 0;
    r.callback_data = &r;
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(log_lock);
        r.message_lines->clear();
    }
    r.listing_lines.clear();
    const ProgressResult result = transfer_dialogs().RunProgress(*this, &r, server_name);
    EndBusy();
    if (result.return_code != 0) {
        engine::timed_message_box("Transfer failed!\n\nSee messages for details", engine::MB_ICONEXCLAMATION,
                                  0);
        if (messages_dialog) messages_dialog->ShowMessagesDialog();
        local.clear();
    }
    return local;
}

std::string CQuarlowwApp::RetrieveToTempFolder(const std::string& cabinet, const std::string& server_folder,
                                               const std::string& file_name, const std::string& size_text,
                                               const std::string& mode_text, int record_length,
                                               std::string* folder_out) {
    if (!IsPlainLocalName(file_name)) {
        engine::timed_message_box(
            "Invalid file name: " + file_name + ". It cannot be retrieved as a local file.",
            engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    const int64_t size = SizeOfText(size_text);
    if (!BeginBusy(true)) return {};
    if (!ClaimInteractiveRequest()) {
        EndBusy();
        return {};
    }
    engine::TransferRequest& r = requests[0];
    r.function = "get";
    FillLogonFields(&r);
    r.local_path = TempDir + "/" + file_name;
    // At the cabinet's top folder the file is named alone.
    r.server_name = server_folder.empty() ? file_name : server_folder + "/" + file_name;
    r.option_text.clear();
    r.area = cabinet;
    r.class_ = type;
    r.binary = mode_text == "A" ? 0 : 1;
    r.flags = engine::TF_REPLACE;
    r.stored_size = size;
    r.local_size = size;
    r.bytes_transferred = 0;
    r.passphrase = GetCurrentPassPhrase();
    r.file_number = r.file_count = 1;
    r.batch_bytes_total = size;
    r.batch_bytes_done = 0;
    r.callback_data = &r;
    r.staging_folder.clear();
    if (const CCabinet* c = FindCabinet(Cabinet); c && c->IsLocal()) {
        r.flags |= engine::TF_LOCAL_STORAGE;
        r.staging_folder = GetStagingDrive(false);
    }
    if (record_length != 0) {
        r.flags |= engine::TF_RECORDS;
        r.record_length = record_length;
    }
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(log_lock);
        r.message_lines->clear();
    }
    r.listing_lines.clear();
    const std::string shown = r.server_name;
    const ProgressResult result = transfer_dialogs().RunProgress(*this, &r, shown);
    std::string name = file_name;
    if (result.return_code != 0) {
        if (result.modal_result != static_cast<int>(engine::IDCANCEL))
            engine::timed_message_box("Transfer failed. See messages for details", engine::MB_ICONEXCLAMATION,
                                      0);
        name.clear();
    }
    EndBusy();
    if (folder_out) *folder_out = TempDir;
    return name;
}

// ---- openers ----

void CQuarlowwApp::ShellOpenFile(const std::string& path) {
    if (path.empty()) return;
    DesktopServices* d = desktop();
    // The desktop's own choice; without one the folder opens, where the user can pick a program.
    if (d && !d->OpenFile(path)) {
        const size_t slash = path.rfind('/');
        d->OpenFolder(slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash));
    }
}

void CQuarlowwApp::OpenInNotepad(const std::string& path) {
    if (DesktopServices* d = desktop()) d->OpenInTextEditor(path);
}

// ---- document links ----

std::string CQuarlowwApp::GetDocLink(const std::string& file_name, RunnerFrame* owner) {
    const std::string path = enterprise + "/file/" + Cabinet + "//" + file_name;
    // A line break would end the command early and send the rest as a second one.
    if (HasControlCharacter(path)) return {};
    if (!RunServerCommand("cmd SHOW ENTITY DOCLOCN(" + Quoted(path) + ")", owner, false, false)) return {};
    engine::TransferRequest& r = requests[0];
    if (r.return_code != 0 || r.listing_lines.empty()) return {};
    return TrimmedBlanks(r.listing_lines.back());
}

std::string CQuarlowwApp::ResolveDocLink(const std::string& link, RunnerFrame* owner, bool quiet,
                                         std::string* failure_text) {
    const size_t equals = link.find('=');
    std::string id = equals == std::string::npos ? link : link.substr(equals + 1);
    id = id.substr(0, id.find_first_of("\r\n"));
    // The link comes from the clipboard or the keyboard: a parenthesis or a control character
    // would change the command around it.
    if (HasControlCharacter(id) || id.find_first_of("()") != std::string::npos) {
        if (failure_text) *failure_text = "The DocLink holds characters no link has.";
        return {};
    }
    if (!BeginBusy(true)) return {};
    std::string reply;
    if (RunServerCommand("cmd SHOW ENTITY DOCLINK(" + id + ")", owner, false, quiet) &&
        requests[0].return_code == 0) {
        for (const std::string& line : requests[0].listing_lines) reply += line + " ";
        while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    }
    if (failure_text) *failure_text = requests[0].error_detail;
    EndBusy();
    return reply;
}

void CQuarlowwApp::ShowDocLinkDialog(const std::string& link) {
    transfer_dialogs().ShowDocLink(*this, link);
}

// ---- the age test ----

int CQuarlowwApp::CompareLocalFileTime(const std::string& local_path, const std::string& server_date) {
    FileAttributeData data;
    if (!GetFileAttributesLong(local_path, &data)) return errno == ENOENT || errno == ENOTDIR ? 0 : 8;
    auto field = [&](size_t at, size_t length) {
        int n = 0;
        for (size_t i = at; i < at + length && i < server_date.size(); ++i)
            if (server_date[i] >= '0' && server_date[i] <= '9') n = n * 10 + (server_date[i] - '0');
        return n;
    };
    std::tm t{};
    switch (date_order) {
        case 1:
            t.tm_mday = field(0, 2);
            t.tm_mon = field(3, 2) - 1;
            t.tm_year = field(6, 4) - 1900;
            break;
        case 2:
            t.tm_year = field(0, 4) - 1900;
            t.tm_mon = field(5, 2) - 1;
            t.tm_mday = field(8, 2);
            break;
        default:
            t.tm_mon = field(0, 2) - 1;
            t.tm_mday = field(3, 2);
            t.tm_year = field(6, 4) - 1900;
            break;
    }
    t.tm_hour = field(11, 2);
    t.tm_min = field(14, 2);
    t.tm_sec = field(17, 2);
    const std::string half = server_date.size() >= 22 ? server_date.substr(20, 2) : std::string();
    if (half == "PM" && t.tm_hour <= 11) t.tm_hour += 12;
    // Twelve past midnight is written "12:.. AM": read as 12 it would put the time half a day late.
    if (half == "AM" && t.tm_hour == 12) t.tm_hour = 0;
    t.tm_isdst = -1;
    const std::time_t server_time = std::mktime(&t);
    return data.last_write_time.tv_sec < server_time ? 0 : 4;
}
