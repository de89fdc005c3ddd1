#pragma once
// The one pair of functions between local paths and the names the archive server keeps. Server
// names use "\" between components; a local path enters that form only through LocalToServerPath
// and leaves it only through ServerToLocalPath, so a file archived with its path restores to the
// same place: /home/ann/a.txt is \home\ann\a.txt on the server and back.
#include <optional>
#include <string>
#include <string_view>

// The server's form of a local path, or nothing when the path has none: a component holding "\"
// (the server would read it as a separator) or a control character, and a "." or ".." component
// (the same file would get a second name). Runs of "/" count as one.
std::optional<std::string> LocalToServerPath(std::string_view local);

// The local path of a server name, or nothing when the name has no local form: a component holding
// "/" or a NUL, and a "." or ".." component (a name from the server never steps out of the folder it
// is restored into).
std::optional<std::string> ServerToLocalPath(std::string_view server);

// The message for a local path that LocalToServerPath refuses, naming the path and the reason.
std::string ServerFormRefusalText(std::string_view local);
