#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "engine/answers.h"

struct ifaddrs;

namespace engine {

// Plain helpers shared by the engine and every window: the program's one message box, folder-path
// creation, file access, privileges, server-name quoting and the local host's identity.

// Attribute word of a local path, in the encoding the program tests.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Results of create_folder_path besides the answers of engine/answers.h.
inline constexpr int32_t kFolderCreateFailed = 0;
inline constexpr int32_t kFolderExisted = 106;
inline constexpr int32_t kFolderCreatedUnasked = 107;

// The local host as the logon and client commands report it. Field order and sizes are those the
// session start copies from; each text is NUL-terminated within its field.
struct HostInfo {
    char host_name[255];            // up to 254 characters; "Unknown"
    char address[32];               // first IPv4 address, dotted; "0.0.0.0"
    uint32_t hw_address_length;     // valid bytes of hw_address; 0
    uint8_t hw_address[8];          // the adapter's hardware address; first byte 0
    char adapter_name[260];         // the interface carrying the address; "Unknown"
    char adapter_description[132];  // its driver, else its name again; "Unknown"
};

// Fills info with the host name, its first IPv4 address and the interface that carries that address.
// 0 when such an interface was found, -1 otherwise (the fields found so far stay filled, the rest keep
// their unknown values).
int get_host_info(HostInfo* info);

// The interface walk of get_host_info over a given interface list: finds the first AF_INET entry whose
// address equals info->address and copies that interface's name, description and hardware address
// (from its AF_PACKET entry, at most 8 bytes). 0 when found; -1 leaves the adapter fields untouched.
int find_host_adapter(const struct ifaddrs* list, HostInfo* info);

// The command line as the log file shows it: the logon password and password(...) values masked.
// The program's log file and message records mask with it too, so no secret reaches either.
std::string mask_for_log(const std::string& line, const std::string& password);

// Appends text in single quotes, each embedded quote doubled: it's -> 'it''s'.
void sql_quote_append(std::string& out, std::string_view text);

// Shows a box on the user-interface thread and returns the answer. The presenter closes the box after
// `seconds` (0: never) and then answers IDOK.
using MessageBoxPresenter = std::function<uint32_t(const std::string& text, uint32_t type, uint32_t seconds)>;

// Registers the presenter of timed_message_box and the thread allowed to show boxes (the UI thread's
// platform::CurrentThreadId()). An empty presenter unregisters.
void set_message_box_presenter(MessageBoxPresenter presenter, uint32_t ui_thread_id);

// The program's one message box. Off the user-interface thread (or before a presenter is registered)
// nothing is shown and the answer is IDOK, so a worker that asks a question takes OK.
uint32_t timed_message_box(const std::string& text, uint32_t type, uint32_t seconds);

// True when timed_message_box shows its box on the calling thread, so that a warning meant to be
// seen once is not spent on a thread where it would be answered unseen.
bool message_box_shown_here();

// Creates every missing folder of path. Results: kFolderExisted (no question asked), kFolderCreatedUnasked
// (ask clear), IDOK or IDYESTOALL (created after question answered so), kFolderCreateFailed (a folder could
// not be created or a file is in the way; reported in a box), or any other answer of question (nothing
// created). question is called only when ask is set and the path is missing.
int32_t create_folder_path(const std::string& path, bool ask,
                           const std::function<uint32_t(const std::string&)>& question);

// fopen with close-on-exec, so files held by the engine do not leak into spawned programs.
FILE* long_path_fopen(const std::string& path, const char* mode);

// The attribute word of path (FILE_ATTRIBUTE_*), INVALID_FILE_ATTRIBUTES when it does not exist.
uint32_t long_path_get_attributes(const std::string& path);

// Nonzero when the folder was created. security is accepted for the callers' sake and ignored: the new
// folder gets the default mode under the umask.
int long_path_create_directory(const std::string& path, void* security);

// Privileges are being root here: 1 when the process runs as root, else 0 with a diagnostic line on
// standard output.
int enable_privilege(const char* name, bool enable);

}  // namespace engine
