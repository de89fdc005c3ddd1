#pragma once
// The desktop's trash (the freedesktop.org layout: files/ and info/ under the trash folder), where
// the local panes' Delete puts what the user deletes, so that nothing is removed for good.
#include <string>

// The user's trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::string HomeTrashFolder();

// Moves path into the trash folder trash (made when missing) with its record of where it came
// from and when. False with *error set when it could not, and then path is where it was: a path on
// another file system than the trash is refused rather than copied and removed.
bool MoveToTrash(const std::string& path, const std::string& trash, std::string* error);
