#pragma once
// The file finder of the local panes, the folder scan, the transfer dialogs and the scheduler's
// walks. A search names a folder and a pattern: "/home/ann/*.doc" lists the entries of
// /home/ann whose names MatchFileMask("*.doc", name) takes ("*.*" takes every name, "." and ".."
// among them, in the order the folder gives them). A folder whose path is too long for the system
// to open in one go (ENAMETOOLONG) is reached by opening it one component at a time, so that trees
// deeper than PATH_MAX can be listed all the same.
//
// As with the framework's finder, FindNextFile is called before each entry is read:
//
//     CKyvFileFind find;
//     bool more = find.FindFile(folder + "/*.*");
//     while (more) {
//         more = find.FindNextFile();
//         ... find.GetFileName(), find.IsDirectory() ...
//     }
//
// Entries are what lstat says of them: a symbolic link is never followed and is neither a folder
// nor a regular file. Names are the folder's bytes, unconverted.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

class CKyvFileFind {
  public:
    CKyvFileFind() = default;
    ~CKyvFileFind();
    CKyvFileFind(const CKyvFileFind&) = delete;
    CKyvFileFind& operator=(const CKyvFileFind&) = delete;

    // Starts a search of path (a folder, "/", and a pattern; a path without "/" searches the
    // current folder). A search still open is closed first. True when an entry matches; false with
    // errno set when none does: ENOENT when the folder has no such entry or does not exist, the
    // system's code when the folder cannot be read.
    bool FindFile(const std::string& path);
    // Makes the next entry current; false when it is the last one (it is current all the same).
    bool FindNextFile();
    // Ends the search and lets its folder go; the finder may start another.
    void Close();

    // The current entry.
    const std::string& GetFileName() const { return found_.name; }
    // The folder as the search named it, "/" and the name (the name alone for a search without "/").
    std::string GetFilePath() const;
    bool IsDots() const;
    bool IsDirectory() const { return S_ISDIR(found_.data.st_mode); }
    // A name that begins with "." ("." and ".." excepted, as elsewhere in the program).
    bool IsHidden() const;
    // The owner may not write.
    bool IsReadOnly() const { return !(found_.data.st_mode & S_IWUSR); }
    // Nothing on this system is a system file.
    bool IsSystem() const { return false; }
    // A regular file that changed since it was last archived (platform/archive_attribute.h), the
    // records of files without extended attributes kept in the running application's data folder.
    bool IsArchived() const;
    // Whether the entry has any of the attribute bits of mask (engine/helpers.h's FILE_ATTRIBUTE_*).
    bool MatchesMask(uint32_t mask) const;
    bool GetLastWriteTime(std::timespec* time) const;
    // The size in bytes; 0 for a folder.
    uint64_t GetLength() const;
    // What lstat said of the current entry, for callers that need more than the attributes (the
    // device and inode of a folder, whether the entry is a link or a pipe).
    const struct stat& GetFindData() const { return found_.data; }

  private:
    struct Entry {
        std::string name;
        struct stat data {};
    };
    bool ReadAhead();
    DIR* OpenByComponents(const std::string& folder);
    // A path of the current entry that the system can open even past PATH_MAX.
    std::string SystemPath() const;
    uint32_t Attributes(bool with_archive) const;

    DIR* dir_ = nullptr;
    bool by_components_ = false;  // the folder was opened one component at a time
    bool has_slash_ = false;      // the search named a folder
    std::string root_;            // the searched path up to its last "/"
    std::string pattern_;         // the searched path after its last "/"
    Entry found_;                 // the entry the last FindNextFile made current
    Entry next_;                  // the entry the next FindNextFile makes current
    bool has_next_ = false;
};
