#pragma once
// What the local folder tree decides without a window: the drives' labels, which root a folder
// lies under, the folder names it lists or leaves out, and the rules a new folder name must keep.
// Paths are "/" paths without a trailing "/" ("/" itself excepted).
#include <string>
#include <string_view>
#include <vector>

#include "app/volumes.h"

// The home folder: $HOME, else the password database's entry; "/" when neither names one.
std::string HomeFolder();

// A drive as the tree names it: "docs on 'srv' (/mnt/docs)" for a network share, the volume's
// label or its type's name otherwise, then the mount path in parentheses.
std::string DriveLabel(const MountedVolume& volume);

// The share and server of a network mount's source: "//srv/docs" and "srv:/export/docs" both give
// docs and srv. False when the source names no server.
bool NetworkShareOf(const std::string& source, std::string* share, std::string* server);

// A drive text as callers give it, without its trailing "/" ("/" stays "/").
std::string NormalizeFolderPath(std::string path);

// Whether path is root or lies below it, compared by whole components: "/a/bc" is not below "/a/b".
bool IsPathWithin(std::string_view path, std::string_view root);

// The index of the root whose path is the longest whole-component prefix of folder; -1 for none.
int ChooseRoot(const std::vector<std::string>& root_paths, const std::string& folder);

// The components of folder below root ("/a/b/c" below "/a" gives b, c); empty when they are equal
// or folder does not lie below root.
std::vector<std::string> ComponentsBelow(const std::string& root, const std::string& folder);

// parent + "/" + name, without doubling the "/" of the root.
std::string JoinFolderPath(const std::string& parent, const std::string& name);

// The folders the tree never shows: the recycle bins and volume records of other systems, the
// desktop trash (".Trash", ".Trash-<uid>").
bool IsSkippedFolderName(std::string_view name);

// The sub-folders of a folder in the order the tree shows them (case-insensitive, then byte-wise).
// Links to folders count as folders; they are listed, never followed further than one level.
struct SubFolderListing {
    bool ok = false;  // the folder could be searched
    int error = 0;    // errno of a failed search
    std::vector<std::string> names;
};
SubFolderListing ListSubFolders(const std::string& path);
void SortFolderNames(std::vector<std::string>& names);

// Why a folder may not take a name; empty when it may. Refused: an empty name, one that holds a
// "/" (it would move the folder elsewhere), "." and "..".
std::string CheckFolderName(const std::string& name);

// Renames from to to without ever replacing an entry that is there: 0 on success, else the errno
// (EEXIST when to exists).
int RenameWithoutReplace(const std::string& from, const std::string& to);

// The message of a refused rename of the folder named name.
std::string RenameFailedText(const std::string& name, const std::string& reason);
