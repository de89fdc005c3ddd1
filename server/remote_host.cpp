// The remote-host mode: `ls -l` listings of a folder tree on this machine.
#include "server/remote_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "server/session.h"

namespace archive {

namespace {

// Falls back to the numeric id when there is no entry or the lookup fails.
std::string OwnerName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[1024];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// The type letter is followed by nine bits, from owner read (0400) down to other execute (0001). A
// 0755 folder reads "drwxr-xr-x"; types other than folder and link show '-'.
std::string ModeText(mode_t mode) {
    std::string text(1, S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : '-');
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

std::string LsLine(const std::string& name, const struct stat& st) {
    // Owner and group names longer than eight characters are cut. The %8lld size ends at index 40,
    // and the 12-character date is followed by a space, so the name starts at 41 + 1 + 12 + 1 =
    // 55.
    char head[64];
    // 10 + 1 + 3 + 1 + 8 + 1 + 8 + 1 = 33 characters before the size.
    std::snprintf(head, sizeof head, "%s %3lu %-8.8s %-8.8s ", ModeText(st.st_mode).c_str(),
                  static_cast<unsigned long>(st.st_nlink), OwnerName(st.st_uid).c_str(),
                  GroupName(st.st_gid).c_str());
    char size[32];
    std::snprintf(size, sizeof size, "%8lld", static_cast<long long>(st.st_size));
    std::tm local{};
    const std::time_t when = st.st_mtim.tv_sec;
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%b %d %H:%M", &local);
    return std::string(head) + size + " " + date + " " + name;
}

// Whether path is root or lies below it, by whole components.
bool Within(const std::string& path, const std::string& root) {
    // With root "/a/b", the paths "/a/b" and "/a/b/c" pass but "/a/bc" does not; root "/" admits
    // every path that starts with "/".
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

}  // namespace

RemoteListing remote_ls_listing(const std::string& root, std::string_view path) {
    RemoteListing out;
    // '<folder>/*', '//*' and '*': the folder is what comes before the last "*".
    if (!path.empty() && path.back() == '*') path.remove_suffix(1);
    std::string relative;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        // Empty and "." parts are skipped, so "a//./b" becomes "/a/b".
        if (part.empty() || part == ".") continue;
        // ".." and wildcard parts are refused from the text alone, before the file system is
        // touched.
        if (part == ".." || part.find('*') != std::string_view::npos ||
            part.find('?') != std::string_view::npos) {
            out.status = RemoteListStatus::Refused;
            return out;
        }
        relative += "/";
        relative += part;
    }
    char resolved_root[PATH_MAX], resolved[PATH_MAX];
    // If either realpath fails, the status stays Missing.
    if (!::realpath(root.c_str(), resolved_root)) return out;
    const std::string folder = std::string(resolved_root) + relative;
    if (!::realpath(folder.c_str(), resolved)) return out;
    // A link may lead out of the tree: what it resolves to must still lie inside.
    if (!Within(resolved, resolved_root)) {
        out.status = RemoteListStatus::Refused;
        return out;
    }
    DIR* dir = ::opendir(resolved);
    if (!dir) return out;
    std::vector<std::pair<std::string, struct stat>> entries;
    long long blocks = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // The entry itself is examined, not its target, so a link lists as 'l'. An entry that
        // vanishes meanwhile is left out.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        blocks += static_cast<long long>(st.st_blocks);
        entries.emplace_back(name, st);
    }
    ::closedir(dir);
    // Names are ordered by byte value.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Blocks are halved to give the 1K units that ls reports from 512-byte blocks.
    out.text = "total " + std::to_string(blocks / 2) + "\r\n";
    for (const auto& [name, st] : entries) out.text += LsLine(name, st) + "\r\n";
    out.status = RemoteListStatus::Listed;
    return out;
}

namespace {

// Hands out the listing in chunks of at most 64 KiB, then reports the end.
class TextSource : public DataSource {
  public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    bool Next(std::string& chunk) override {
        if (at_ >= text_.size()) return false;
        const size_t n = std::min<size_t>(65536, text_.size() - at_);
        chunk = text_.substr(at_, n);
        at_ += n;
        return true;
    }

  private:
    std::string text_;
    size_t at_ = 0;
};

}  // namespace

// A refused path answers 550 and a missing one 451. Otherwise the whole listing goes out over the
// data connection, with its full byte count as the pump's total and any data_close fault value as
// its limit. The source lives on this frame, so the pump may use it only within Transfer.
Session::Outcome Session::RemoteList(const std::string& path, const FaultActions& fault) {
    RemoteListing listing = remote_ls_listing(host_.remote_root(), path);
    if (listing.status == RemoteListStatus::Refused)
        return Refuse("550 Permission denied: outside the remote root");
    if (listing.status == RemoteListStatus::Missing) return Refuse("451 RUQF023E No files found");
    const uint64_t total = listing.text.size();
    TextSource source(std::move(listing.text));
    Pump pump;
    pump.sending = true;
    pump.source = &source;
    pump.total = total;
    if (fault.data_close) pump.limit = *fault.data_close;
    return Transfer(
        fault, "150 Opening data connection for listing", pump,
        [&](uint64_t n) { return CompletionText(n, fault); }, [](PumpEnd) { return Outcome{}; });
}

}  // namespace archive
