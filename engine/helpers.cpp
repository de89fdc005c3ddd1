#include "engine/helpers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/thread.h"

namespace engine {

namespace {

// Copies text into a fixed field, cut so that the terminating NUL fits.
template <size_t N>
void copy_field(char (&field)[N], std::string_view text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The driver behind an interface, which is what users recognise an adapter by; virtual interfaces
// (loopback, bridges) have none and are described by their name.
std::string adapter_description(const char* name) {
    std::error_code ec;
    auto target =
        std::filesystem::read_symlink(std::filesystem::path("/sys/class/net") / name / "device/driver", ec);
    if (!ec) {
        std::string driver = target.filename().string();
        if (!driver.empty()) return driver;
    }
    return name;
}

struct PresenterRegistration {
    std::mutex mutex;
    MessageBoxPresenter presenter;
    uint32_t ui_thread_id = 0;
};

PresenterRegistration& presenter_registration() {
    static PresenterRegistration registration;
    return registration;
}

void report_folder_failure(const std::string& text) {
    timed_message_box(text, MB_ICONEXCLAMATION, 0);
}

bool is_creating_answer(int32_t result) {
    return result == static_cast<int32_t>(IDOK) || result == static_cast<int32_t>(IDYESTOALL) ||
           result == kFolderCreatedUnasked;
}

}  // namespace

int find_host_adapter(const struct ifaddrs* list, HostInfo* info) {
    const ifaddrs* match = nullptr;
    char text[INET_ADDRSTRLEN];
    for (const ifaddrs* it = list; it && !match; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::strcmp(text, info->address) == 0)
            match = it;
    }
    if (!match) return -1;

    // The hardware address is not on the address entry; the interface's link-layer entry carries it.
    info->hw_address_length = 0;
    std::memset(info->hw_address, 0, sizeof info->hw_address);
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
        if (std::strcmp(it->ifa_name, match->ifa_name) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        size_t n = std::min<size_t>(ll->sll_halen, sizeof info->hw_address);
        std::memcpy(info->hw_address, ll->sll_addr, n);
        info->hw_address_length = static_cast<uint32_t>(n);
        break;
    }
    copy_field(info->adapter_name, match->ifa_name);
    copy_field(info->adapter_description, adapter_description(match->ifa_name));
    return 0;
}

int get_host_info(HostInfo* info) {
    copy_field(info->host_name, "Unknown");
    copy_field(info->address, "0.0.0.0");
    info->hw_address_length = 0;
    std::memset(info->hw_address, 0, sizeof info->hw_address);
    copy_field(info->adapter_name, "Unknown");
    copy_field(info->adapter_description, "Unknown");

    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return -1;
    copy_field(info->host_name, name);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &resolved) != 0 || !resolved) return -1;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
    bool formatted = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(resolved);
    if (!formatted) return -1;
    copy_field(info->address, text);

    // getifaddrs hands back the whole list at once, so there is no partial read to deal with.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    int rc = find_host_adapter(list, info);
    freeifaddrs(list);
    return rc;
}

void sql_quote_append(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

std::string mask_for_log(const std::string& line, const std::string& password) {
    std::string out = line;
    // The logon lines carry the password from their sixth character on.
    const bool pass_line = out.compare(0, 5, "PASS ") == 0;
    if (pass_line || out.compare(0, 5, "$+xP:") == 0) {
        size_t n = pass_line ? out.size() - 5 : std::min(password.size(), out.size() - 5);
        out.replace(5, n, std::string(n, '*'));
    }
    // Administration commands carry passwords as password(...) values.
    static const char kKey[] = "password(";
    size_t from = 0;
    for (;;) {
        size_t hit = std::string::npos;
        for (size_t i = from; i + sizeof kKey - 1 <= out.size(); ++i) {
            if (strncasecmp(out.c_str() + i, kKey, sizeof kKey - 1) == 0) {
                hit = i;
                break;
            }
        }
        if (hit == std::string::npos) break;
        size_t start = hit + sizeof kKey - 1;
        // A value may itself hold ")": everything up to the line's last one is masked, which
        // masks more than the value when more follows, and never less.
        size_t end = out.rfind(')');
        if (end == std::string::npos || end < start) end = out.size();
        out.replace(start, end - start, "*");
        from = start + 1;
    }
    return out;
}

void set_message_box_presenter(MessageBoxPresenter presenter, uint32_t ui_thread_id) {
    auto& reg = presenter_registration();
    std::lock_guard lock(reg.mutex);
    reg.presenter = std::move(presenter);
    reg.ui_thread_id = reg.presenter ? ui_thread_id : 0;
}

uint32_t timed_message_box(const std::string& text, uint32_t type, uint32_t seconds) {
    MessageBoxPresenter presenter;
    {
        auto& reg = presenter_registration();
        std::lock_guard lock(reg.mutex);
        if (!reg.presenter || reg.ui_thread_id != platform::CurrentThreadId()) return IDOK;
        presenter = reg.presenter;
    }
    if (type & MB_ADD_OKCANCEL) type = (type & ~MB_ADD_OKCANCEL) | MB_OKCANCEL;
    // Called outside the lock: a modal box runs an event loop that may show further boxes.
    return presenter(text, type, seconds);
}

bool message_box_shown_here() {
    auto& reg = presenter_registration();
    std::lock_guard lock(reg.mutex);
    return reg.presenter && reg.ui_thread_id == platform::CurrentThreadId();
}

int32_t create_folder_path(const std::string& given, bool ask,
                           const std::function<uint32_t(const std::string&)>& question) {
    // The long-path prefix means nothing here; the rest is an ordinary path.
    std::string path = given.rfind("\\\\?\\", 0) == 0 ? given.substr(4) : given;

    int32_t result;
    uint32_t attributes = long_path_get_attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (ask) {
            result = static_cast<int32_t>(question(path + "\n\nDoes Not Exist. Do you want to create it?"));
        } else {
            result = kFolderCreatedUnasked;
        }
    } else {
        result = kFolderExisted;
    }

    if (is_creating_answer(result)) {
        std::vector<std::string> components;
        std::string rebuilt;
        size_t start = 0;
        if (!path.empty() && path[0] == '/') {
            rebuilt = "/";
            start = 1;
        }
        for (;;) {
            size_t slash = path.find('/', start);
            components.push_back(
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Each folder is checked with a trailing separator once the next component is known, so
        // the folders come into being from the root outwards.
        rebuilt += components[0];
        for (size_t i = 1; i < components.size(); ++i) {
            rebuilt += '/';
            if (long_path_get_attributes(rebuilt) == INVALID_FILE_ATTRIBUTES &&
                !long_path_create_directory(rebuilt, nullptr)) {
                report_folder_failure("Creation of folder " + rebuilt + " failed");
                return kFolderCreateFailed;
            }
            rebuilt += components[i];
        }
        if (long_path_get_attributes(rebuilt) == INVALID_FILE_ATTRIBUTES &&
            !long_path_create_directory(rebuilt, nullptr)) {
            report_folder_failure("Creation of folder " + rebuilt + " failed");
            return kFolderCreateFailed;
        }
        return result;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report_folder_failure("Creation of folder " + path +
                              " failed.\nA file with the same name already exists.");
        return kFolderCreateFailed;
    }
    return result;
}

FILE* long_path_fopen(const std::string& path, const char* mode) {
    std::string m = mode;
    m += 'e';
    return std::fopen(path.c_str(), m.c_str());
}

uint32_t long_path_get_attributes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;

    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Every regular file counts as changed since it was archived until the archive record exists.
    if (S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;

    // Hidden is a property of the name: the last component, whatever trailing separators follow it.
    std::string_view trimmed = path;
    size_t end = trimmed.find_last_not_of('/');
    trimmed = trimmed.substr(0, end == std::string_view::npos ? 0 : end + 1);
    size_t slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

int long_path_create_directory(const std::string& path, void* /*security*/) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
}

int enable_privilege(const char* /*name*/, bool /*enable*/) {
    if (::geteuid() == 0) return 1;
    std::fputs("The token does not have the specified privilege. \n", stdout);
    return 0;
}

}  // namespace engine
