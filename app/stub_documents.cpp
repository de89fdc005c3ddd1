// Stub documents, document links and the openers of retrieved files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/launchable.h"
#include "app/message_log.h"
#include "app/messages_dialog_port.h"
#include "app/stub_format.h"
#include "engine/helpers.h"

namespace {

// ReplaceFileWithStub writes the stub beside the file under the file's name plus this suffix.
// RetrieveStubFile takes the local name back by dropping the stub name's last four characters,
// which is this suffix's length.
constexpr const char* kStubSuffix = ".qvd";
// The message box's information icon.
constexpr uint32_t kInformationIcon = 0x40;

// With show false the caller gets only the return code of ReplaceFileWithStub, and no box appears.
void StubBox(bool show, const std::string& text) {
    if (show) engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
}

// A name that stays one entry of the temporary folder: a server name may hold anything. A name
// from a listing holding "\" is a path on the server, not one file's name.
bool IsPlainLocalName(const std::string& name, bool from_listing) {
    // Joined to the viewing folder with "/", an empty name would name the folder itself, and "."
    // or ".." would name the folder or its parent, so these are refused.
    if (name.empty() || name == "." || name == "..") return false;
    // A "/" would reach into another folder. Control characters are refused everywhere, but a
    // backslash only when the name comes from a listing; in a stub's own name it is an ordinary
    // character.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F || (from_listing && c == '\\')) return false;
    return true;
}

// The message of a refused local name goes to the box and stays in the message log.
void RefuseLocalName(CQuarlowwApp& app, const std::string& text) {
    // The refusal is recorded in the message log with the failed-image mark before the box is
    // shown, so it can still be read after the box times out.
    app.AddMessage(text, MessageLog::kImageFailed);
    engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
}

// What a file gets that the stub writer did not make.
std::string StubFailureText(const std::string& stub_path) {
    // The same text is used for a stub that does not parse and for a stub whose own name gives no
    // usable local name.
    return "Open failed for " + stub_path + "\nReason:not a stub document";
}

// Doubles every "'" and encloses the text in "'".
std::string Quoted(const std::string& text) {
    // For example, a'b becomes 'a''b'.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Only spaces and tabs are cut, at both ends: "  x \t" gives "x", and an all-blank text gives an
// empty string.
std::string TrimmedBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // find_last_not_of cannot return npos here, since a non-blank character was found at first.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An id has 1 to 64 characters, each an ASCII letter, a digit, '-' or '_'. Quotes, blanks,
// parentheses and line ends are all refused, so an id cannot change the command it is put into.
bool IsDocLinkId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

// The tests run in order: the path must name a regular file (stat follows links, so a missing path
// or a folder is never launchable), then any execute bit, then a suffix from the list compared in
// lower case, then ".so." inside the name, and last the file's first 16 bytes.
bool IsLaunchable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    // With no "/", rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string lower = path.substr(path.rfind('/') + 1);
    // Only ASCII capitals are lowered, so "Setup.EXE" matches ".exe".
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* suffix : {".desktop", ".kdelnk", ".sh", ".so", ".exe", ".msi", ".msp", ".bat", ".cmd",
                               ".com", ".scr", ".pif", ".lnk", ".cpl", ".vbs", ".jar", ".jnlp", ".appimage"})
        if (lower.ends_with(suffix)) return true;
    if (lower.find(".so.") != std::string::npos) return true;
    char head[16] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file that passed the mode and suffix tests but cannot be opened for reading counts as not
    // launchable.
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // A failed read (-1) or an empty file gives an empty view, which matches no prefix.
    const std::string_view start(head, got > 0 ? static_cast<size_t>(got) : 0);
    // "MZ" opens every Windows program, whatever its name says.
    return start.starts_with("\177ELF") || start.starts_with("#!") || start.starts_with("[Desktop Entry]") ||
           start.starts_with("MZ");
}

// ---- stubs ----

int CQuarlowwApp::ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                      bool binary, int64_t size, bool show_messages) {
    // Uses the app's current Cabinet and type as the stub's cabinet and server class.
    return ReplaceFileWithStub(local_path, server_name, binary, size, show_messages, Cabinet, type);
}

// Returns 0 when the file has been replaced by its stub. Returns 4 when nothing changed and no
// stub is left. Returns 8 when the file could not be deleted: the stub is then removed again and
// the file stays.
int CQuarlowwApp::ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                      bool binary, int64_t size, bool show_messages,
                                      const std::string& cabinet, const std::string& server_class) {
    // The path itself is looked at, not what a link leads to: replacing a link would lose the
    // link, not the file, whatever the link names (a folder, a read-only file or nothing).
    struct stat link_status {};
    if (::lstat(local_path.c_str(), &link_status) != 0) {
        StubBox(show_messages, "Cannot get file attributes, cannot be archived.");
        return 4;
    }
    FileAttributeData data;
    if (!S_ISLNK(link_status.st_mode)) {
        if (!GetFileAttributesLong(local_path, &data)) {
            StubBox(show_messages, "Cannot get file attributes, cannot be archived.");
            return 4;
        }
        if (data.attributes & engine::FILE_ATTRIBUTE_READONLY) {
            StubBox(show_messages, "File is read only and cannot be archived.");
            return 4;
        }
        if (data.attributes & engine::FILE_ATTRIBUTE_DIRECTORY) {
            StubBox(show_messages, "File is a folder and cannot be archived.");
            return 4;
        }
    } else {
        StubBox(show_messages, "File is a junction and cannot be archived.");
        return 4;
    }
    // A stub that would read back cut or shifted names another file, or none: the file stays.
    const std::optional<std::string> text =
        StubDocumentText({cabinet, server_class, server_name, binary ? "I" : "A", size});
    if (!text) {
        StubBox(show_messages, "File name is too long for a stub, cannot be archived.");
        return 4;
    }
    // For example, /home/u/report.doc gets the stub /home/u/report.doc.qvd.
    const std::string stub = local_path + kStubSuffix;
    // Mode "w" truncates a stub that already has this name.
    FILE* f = engine::long_path_fopen(stub, "w");
    if (!f) {
        StubBox(show_messages, "Open failed for " + stub + "\nReason:" + std::strerror(errno) +
                                   "\nFile copied but not archived");
        return 4;
    }
    const bool written = std::fwrite(text->data(), 1, text->size(), f) == text->size();
    // errno is saved right after the write, before fclose can change it. The message then reports
    // the first failure that happened.
    const int write_error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        const int error = !written ? write_error : errno;
        // A stub that is cut short or was not closed is removed, so it is never read back later as
        // a stub.
        std::remove(stub.c_str());
        StubBox(show_messages, "Open failed for " + stub + "\nReason:" + std::strerror(error) +
                                   "\nFile copied but not archived");
        return 4;
    }
    // The file is deleted only after its stub is completely written and closed, so a failure at
    // any earlier step leaves the file untouched.
    if (::unlink(local_path.c_str()) != 0) {
        StubBox(show_messages, "Delete failed for " + local_path + ". File copied but not archived");
        std::remove(stub.c_str());
        return 8;
    }
    return 0;
}

bool CQuarlowwApp::OpenStubFromCommandLine(const std::string& path) {
    const std::string local = RetrieveStubFile(path);
    // An empty result means RetrieveStubFile has already shown why, so there is nothing to open.
    if (local.empty()) return false;
    OpenRetrievedFile(local);
    return true;
}

// Returns an empty string when TempDir is unset or no folder can be made. Otherwise the name is
// per user, for example TempDir "/tmp", product name "P" and effective user 1000 give
// "/tmp/P-1000".
std::string CQuarlowwApp::ViewingFolder() {
    if (TempDir.empty()) return {};
    // The temporary folder may be one every local user writes to (/tmp): a file fetched there
    // could be put in place or swapped by another user before it is opened. Only this user's
    // own folder inside it is used.
    const std::string folder = TempDir + "/" + product_name + "-" + std::to_string(::geteuid());
    // EEXIST is accepted here, because the lstat below decides whether the existing entry can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // lstat does not follow a link, so a link of that name fails the directory test. The folder
    // must also be owned by this user.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        // An own folder with looser permission bits is narrowed to 0700. If chmod fails, the
        // private folder below is used instead.
        if ((st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0) return folder;
    }
    // Someone else holds that name: a folder of a name no one can know in advance.
    if (private_viewing_folder_.empty()) {
        std::string pattern = folder + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return {};
        private_viewing_folder_ = pattern;
    }
    return private_viewing_folder_;
}

std::string CQuarlowwApp::RetrieveStubFile(const std::string& stub_path) {
    FILE* f = engine::long_path_fopen(stub_path, "r");
    if (!f) {
        engine::timed_message_box("Open failed for " + stub_path + "\nReason:" + std::strerror(errno),
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    // The buffer is one byte longer than any stub. A longer file therefore reads kStubMaxBytes + 1
    // bytes, and ReadStubDocument refuses it by its size without the rest being read.
    std::string text(kStubMaxBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    const bool read_error = std::ferror(f) != 0;
    // errno is saved before fclose can overwrite it.
    const int error = errno;
    std::fclose(f);
    if (read_error) {
        engine::timed_message_box("Open failed for " + stub_path + "\nReason:" + std::strerror(error),
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    const std::optional<StubDocument> stub = ReadStubDocument(text);
    if (!stub) {
        engine::timed_message_box(StubFailureText(stub_path), engine::MB_ICONEXCLAMATION, 0);
        return {};
    }

    const size_t slash = stub_path.rfind('/');
    std::string name = slash == std::string::npos ? stub_path : stub_path.substr(slash + 1);
    // The last four characters are dropped whatever they are, so "report.doc.qvd" gives
    // "report.doc". A name of four characters or fewer gives an empty name, which the next test
    // refuses.
    name = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
    if (!IsPlainLocalName(name, false)) {
        RefuseLocalName(*this, StubFailureText(stub_path));
        return {};
    }
    const std::string folder = ViewingFolder();
    if (folder.empty()) {
        // errno here is whatever the failing call inside ViewingFolder left.
        engine::timed_message_box("Open failed for " + TempDir + "\nReason:" + std::strerror(errno),
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    std::string local = folder + "/" + name;

    // Once BeginBusy succeeds, every return below goes through exactly one EndBusy.
    if (!BeginBusy(true)) return {};
    if (!ClaimInteractiveRequest()) {
        EndBusy();
        return {};
    }
    engine::TransferRequest& r = requests[0];
    r.function = "get";
    FillLogonFields(&r);
    r.local_path = local;
    r.server_name = stub->server_name;
    r.option_text.clear();
    r.area = stub->cabinet;
    r.class_ = stub->server_class;
    // The transfer is text only when the stub's mode starts with 'A'. "I", an empty mode or any
    // other mode gives a binary transfer.
    r.binary = !stub->mode.empty() && stub->mode[0] == 'A' ? 0 : 1;
    r.flags = engine::TF_REPLACE;
    r.stored_size = stub->size;
    // The expected local size is the size the stub recorded. It is a single file in a batch of
    // one, so the batch total is that same size.
    r.local_size = r.stored_size;
    r.bytes_transferred = 0;
    r.passphrase = GetCurrentPassPhrase();
    r.file_number = r.file_count = 1;
    r.batch_bytes_total = r.stored_size;
    r.batch_bytes_done = 0;
    r.callback_data = &r;
    if (r.message_lines) {
        // The message lines are cleared only if the request has them, and log_lock is held while
        // they are cleared.
        std::lock_guard<std::recursive_mutex> guard(log_lock);
        r.message_lines->clear();
    }
    r.listing_lines.clear();
    // The progress dialog shows the server name while the transfer runs. The request's return code
    // is read from result after it ends.
    const ProgressResult result = transfer_dialogs().RunProgress(*this, &r, stub->server_name);
    EndBusy();
    if (result.return_code != 0) {
        engine::timed_message_box("Transfer failed!\n\nSee messages for details", engine::MB_ICONEXCLAMATION,
                                  0);
        if (messages_dialog) messages_dialog->ShowMessagesDialog();
        // On failure the path is cleared, so the caller opens nothing.
        local.clear();
    }
    return local;
}

// Returns the bare file name, not its path, and gives the folder through folder_out. folder_out is
// set only when the transfer was started, whether it succeeded or not. Returns an empty string on
// refusal or failure.
std::string CQuarlowwApp::RetrieveToTempFolder(const std::string& cabinet, const std::string& server_folder,
                                               const std::string& file_name, const std::string& size_text,
                                               const std::string& mode_text, int record_length,
                                               std::string* folder_out) {
    // from_listing is true here, so a backslash, which marks a server path in a listing, is
    // refused.
    if (!IsPlainLocalName(file_name, true)) {
        RefuseLocalName(*this,
                        "Invalid file name: " + file_name + ". It cannot be retrieved as a local file.");
        return {};
    }
    const int64_t size = ParseSizeText(size_text);
    const std::string folder = ViewingFolder();
    if (folder.empty()) {
        engine::timed_message_box("Open failed for " + TempDir + "\nReason:" + std::strerror(errno),
                                  engine::MB_ICONEXCLAMATION, 0);
        return {};
    }
    const std::string local = folder + "/" + file_name;
    if (!BeginBusy(true)) return {};
    if (!ClaimInteractiveRequest()) {
        EndBusy();
        return {};
    }
    engine::TransferRequest& r = requests[0];
    r.function = "get";
    FillLogonFields(&r);
    r.local_path = local;
    // At the cabinet's top folder the file is named alone.
    r.server_name = server_folder.empty() ? file_name : server_folder + "/" + file_name;
    r.option_text.clear();
    r.area = cabinet;
    // The server class is the app's current type, not a parameter.
    r.class_ = type;
    // The transfer is text only for a mode of exactly "A"; any other mode is binary.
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
    // When the app's current Cabinet is a local one, the transfer is marked as local storage and
    // staged through GetStagingDrive(false).
    if (const CCabinet* c = FindCabinet(Cabinet); c && c->IsLocal()) {
        r.flags |= engine::TF_LOCAL_STORAGE;
        r.staging_folder = GetStagingDrive(false);
    }
    // A record length of 0 means no fixed-length records.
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
        // A cancel in the progress dialog fails quietly; any other failure shows the box. Either
        // way the returned name is empty.
        if (result.modal_result != static_cast<int>(engine::IDCANCEL))
            engine::timed_message_box("Transfer failed. See messages for details", engine::MB_ICONEXCLAMATION,
                                      0);
        name.clear();
    }
    EndBusy();
    if (folder_out) *folder_out = folder;
    return name;
}

// ---- openers ----

CQuarlowwApp::ShellOpenResult CQuarlowwApp::ShellOpenFile(const std::string& path) {
    // An empty path returns without asking the desktop.
    if (path.empty()) return ShellOpenResult::kNoDesktop;
    DesktopServices* d = desktop();
    if (!d) return ShellOpenResult::kNoDesktop;
    // The desktop's own choice; without one the folder opens, where the user can pick a program.
    // A retrieved file is outside input: handed to the opener, a program or a script would run.
    const bool program = IsLaunchable(path);
    if (!program && d->OpenFile(path)) return ShellOpenResult::kOpened;
    const size_t slash = path.rfind('/');
    // The folder is everything before the last "/". A path with no "/" or with its only "/" at the
    // start, like "/a", gives "/".
    d->OpenFolder(slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash));
    // kProgram means the file was withheld as launchable. kNoProgram means the desktop could not
    // open it, and the folder was shown instead.
    return program ? ShellOpenResult::kProgram : ShellOpenResult::kNoProgram;
}

void CQuarlowwApp::OpenRetrievedFile(const std::string& path) {
    const ShellOpenResult result = ShellOpenFile(path);
    // An opened file or an empty path shows nothing. kNoDesktop with a non-empty path falls
    // through to the "no program" message.
    if (result == ShellOpenResult::kOpened || path.empty()) return;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string why = result == ShellOpenResult::kProgram
                                ? "\"" + name + "\" is a program and is not started from here."
                                : "There is no program to open \"" + name + "\".";
    // The path is repeated in the message so the user can find the saved file, shown with the
    // information icon rather than the exclamation icon.
    engine::timed_message_box(why + "\nThe file was saved as \"" + path + "\".", kInformationIcon, 0);
}

void CQuarlowwApp::OpenInNotepad(const std::string& path) {
    // Without a desktop nothing happens and nothing is reported.
    if (DesktopServices* d = desktop()) d->OpenInTextEditor(path);
}

// ---- document links ----

std::string CQuarlowwApp::GetDocLink(const std::string& file_name, RunnerFrame* owner) {
    // For example, enterprise "ent", cabinet "main" and file "a.txt" give "ent/file/main//a.txt".
    const std::string path = enterprise + "/file/" + Cabinet + "//" + file_name;
    // A line break would end the command early and send the rest as a second one.
    if (HasControlCharacter(path)) return {};
    // Quoted doubles any "'" in the path, so the name stays inside one quoted argument of the
    // command.
    if (!RunServerCommand("cmd SHOW ENTITY DOCLOCN(" + Quoted(path) + ")", owner, false, false)) return {};
    engine::TransferRequest& r = requests[0];
    // A failed command, a non-zero return code or an empty listing all give an empty link.
    if (r.return_code != 0 || r.listing_lines.empty()) return {};
    // The last line is the server's closing reply, code included: the link is what follows it.
    std::string link = TrimmedBlanks(r.listing_lines.back());
    // The lambda is only reached after the size test on the next line has passed, so link[0] to
    // link[3] exist.
    auto digit = [&](size_t i) { return link[i] >= '0' && link[i] <= '9'; };
    // A leading three-digit code followed by a space or "-" is cut off: "200 AB-12" gives "AB-12".
    // A line without such a code is returned as it is, only trimmed.
    if (link.size() >= 4 && digit(0) && digit(1) && digit(2) && (link[3] == ' ' || link[3] == '-'))
        link = TrimmedBlanks(link.substr(4));
    return link;
}

std::string CQuarlowwApp::ResolveDocLink(const std::string& link, RunnerFrame* owner, bool quiet,
                                         std::string* failure_text) {
    const size_t equals = link.find('=');
    // The id is whatever follows the first "=". With no "=", the whole link is the id. For
    // example, "x?id=ab-12\r\n" gives "ab-12" once the next line cuts at the first CR or LF.
    std::string id = equals == std::string::npos ? link : link.substr(equals + 1);
    id = id.substr(0, id.find_first_of("\r\n"));
    // The link comes from the clipboard or the keyboard and goes into the command as it is: only
    // what a link id is made of is sent.
    if (!IsDocLinkId(id)) {
        if (failure_text) *failure_text = "Invalid DocLink";
        return {};
    }
    // If the app cannot be made busy, the result is empty and failure_text is left as it was.
    if (!BeginBusy(true)) return {};
    std::string reply;
    if (RunServerCommand("cmd SHOW ENTITY DOCLINK(" + id + ")", owner, false, quiet) &&
        requests[0].return_code == 0) {
        // The listing lines are joined with single spaces, and the trailing spaces are removed.
        for (const std::string& line : requests[0].listing_lines) reply += line + " ";
        while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    }
    // failure_text takes the request's error detail whether or not the command succeeded.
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
    // Reads a fixed window of the date text and keeps only its digits: non-digits are skipped, and
    // a window past the end of the text adds nothing. For example, field(0, 2) of a text starting
    // "1x" gives 1.
    auto field = [&](size_t at, size_t length) {
        int n = 0;
        for (size_t i = at; i < at + length && i < server_date.size(); ++i)
            if (server_date[i] >= '0' && server_date[i] <= '9') n = n * 10 + (server_date[i] - '0');
        return n;
    };
    std::tm t{};
    // date_order 1 reads day, month, year; 2 reads year, month, day; any other value reads month,
    // day, year. Time fields follow at the fixed offsets 11, 14 and 17, and AM or PM at offset 20.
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
    // For example, "03:15:00 PM" becomes hour 15, while "12:.. PM" stays 12.
    if (half == "PM" && t.tm_hour <= 11) t.tm_hour += 12;
    // Twelve past midnight is written "12:.. AM": read as 12 it would put the time half a day late.
    if (half == "AM" && t.tm_hour == 12) t.tm_hour = 0;
    // -1 lets mktime decide whether daylight saving time applies to the local time.
    t.tm_isdst = -1;
    const std::time_t server_time = std::mktime(&t);
    return data.last_write_time.tv_sec < server_time ? 0 : 4;
}
