#pragma once
#include <optional>
#include <string>
#include <string_view>

// The remote-host mode (--remote-root DIR): the stand-in plays a remote client's machine, whose
// folders the desktop client's local panes list in remote mode. A LIST '<path>/*' answers the
// `ls -l` layout of DIR/path ('//*' and '*' name DIR itself); SITE is not understood there.
//
//   total <n>
//   drwxr-xr-x   2 ann      ann          4096 Mar 01 10:00 Projects
//   -rw-r--r--   1 ann      ann           123 Mar 01 10:00 notes.txt
//   0         1         2         3         4         5
//   0123456789012345678901234567890123456789012345678901234567890
//
// The size is right-aligned ending at index 40 (a wider one pushes the rest right, as the client
// expects), the name starts at 55. Lines end in CR LF.

namespace archive {

enum class RemoteListStatus { Listed, Missing, Refused };

struct RemoteListing {
    RemoteListStatus status = RemoteListStatus::Missing;
    std::string text;
};

// The listing of the folder that path names below root. A path whose folder lies outside root
// (by "..", or through a link) is refused; one that is no readable folder is missing.
RemoteListing remote_ls_listing(const std::string& root, std::string_view path);

}  // namespace archive
