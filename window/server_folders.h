#pragma once
// The server folder tree's logic without a window: the folder names of a DLST listing, the path
// index the tree items point into, and the two walks over the tree (a stored file's folder put in
// place, the tree opened along the current selection). The walks see the tree only through
// FolderTreeAccess, which the pane implements over its Qt items and the tests over plain nodes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_folders {

// The pane's commands.
inline constexpr int kRefresh = 32783;
inline constexpr int kDelete = 32782;
inline constexpr int kTransferAll = 32902;
inline constexpr int kTransferNone = 32903;
inline constexpr int kTransferNextLevel = 32904;
inline constexpr int kRestoreAll = 32905;
inline constexpr int kRestoreNextLevel = 32906;
inline constexpr int kRestoreNone = 32907;

inline constexpr const char* kPlaceholderText = "Expand This";

// Where a listing line's name starts when the line carries no scheduled-retrieval column, and the
// most of a line the tree reads.
inline constexpr size_t kDlstNameColumn = 73;
inline constexpr size_t kLineLimit = 255;

// The first `limit` bytes of a UTF-8 line, cut back so that no character is split.
std::string_view CutUtf8(std::string_view line, size_t limit);

// The folder a DLST listing line names, or nothing: only "<dir>" lines name one, from column 73
// to the end of the line's first 255 bytes. A line too short to hold a name, and a name the tree
// could not keep as one path level (empty, "." or "..", holding "/", "\" or a control
// character), name nothing.
std::optional<std::string> DlstFolderName(std::string_view line);

// Every folder of a DLST listing, in the listing's order.
std::vector<std::string> DlstFolderNames(const std::vector<std::string>& lines);

// The server path of every tree item; an item's data is its index here. Entries are only
// appended, so an index stays valid until the tree is reloaded or cleared.
class FolderPaths {
  public:
    int Add(std::string path) {
        paths_.push_back(std::move(path));
        return static_cast<int>(paths_.size()) - 1;
    }
    // "" for an index that is not there.
    const std::string& At(int index) const {
        static const std::string kNone;
        return index >= 0 && static_cast<size_t>(index) < paths_.size() ? paths_[index] : kNone;
    }
    bool Has(int index) const { return index >= 0 && static_cast<size_t>(index) < paths_.size(); }
    void Clear() { paths_.clear(); }
    size_t size() const { return paths_.size(); }

  private:
    std::vector<std::string> paths_;
};

// The non-empty parts of a server folder name between "\" (a leading "\" and doubled "\\" add
// nothing, as the server lists such names).
std::vector<std::string> FolderSegments(std::string_view server_folder);

// ASCII letters compared without their case, as the server compares folder paths.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// What the walks need of the tree; an item is an opaque handle, nullptr for none.
class FolderTreeAccess {
  public:
    using Item = void*;
    virtual ~FolderTreeAccess() = default;
    virtual Item Top() = 0;
    virtual Item FirstChild(Item item) = 0;
    virtual Item NextSibling(Item item) = 0;
    virtual std::string Text(Item item) = 0;
    virtual int PathIndex(Item item) = 0;
    virtual bool IsPlaceholder(Item item) = 0;
    virtual bool IsExpanded(Item item) = 0;
    // A folder item in the tree's alphabetical order, with a placeholder under it.
    virtual Item InsertFolder(Item parent, const std::string& name, int path_index) = 0;
    // A placeholder under an item that has no children, carrying the item's path index.
    virtual void AddPlaceholder(Item item) = 0;
    // Makes the item the selected one (the selection change follows as for the user's).
    virtual void Select(Item item) = 0;
    // Lists the folders under `parent`, whose path is `path`; the placeholder stays when that
    // could not be done. The listing waits for the server while the user can act: false when the
    // tree was built anew meanwhile, so that `parent` and every item held before are gone.
    virtual bool ListFolder(Item parent, const std::string& path) = 0;
};

// The folder of a newly stored file: cabinet, and the server name with "\" between its levels.
// Inserts the first level the tree lacks below a listed, expanded folder (with a placeholder), or
// a placeholder under a folder that is not expanded and has no children. `top_name` is the
// cabinet the tree shows; `current_selection` the application's. True when the server file list
// is to reload (the current selection is a prefix of the folder's path).
bool AddFolderPath(FolderTreeAccess& tree, FolderPaths& paths, const std::string& top_name,
                   const std::string& current_selection, const std::string& cabinet,
                   const std::string& server_name);

// How a walk along the selection ended.
enum class WalkEnd {
    kSelected,       // the item of the path was selected
    kNoMatch,        // a level does not hold the path's next folder
    kListingFailed,  // a level could not be listed: nothing selected
    kTreeRebuilt,    // the tree was built anew while a level was listed: nothing selected
};

// One walk from the top item along cabinet and the folder's "\"-separated levels, listing the
// levels not listed yet. A tree built anew during a listing ends the walk: the items it held
// are gone, and the new tree is not the one the walk set out along.
WalkEnd WalkToPath(FolderTreeAccess& tree, const std::string& cabinet, const std::string& server_folder);

// The tree opened along the current selection: when the folder is no longer there, the cabinet
// alone becomes the selection (`select_cabinet`) and its top item is selected. A tree whose top
// item is not the cabinet is left as it is. Answers how the last walk ended (kNoMatch when the
// tree does not show the cabinet).
template <class SelectCabinet>
WalkEnd ExpandToPath(FolderTreeAccess& tree, const std::string& cabinet, const std::string& server_folder,
                     SelectCabinet select_cabinet) {
    FolderTreeAccess::Item top = tree.Top();
    if (!top || tree.Text(top) != cabinet) return WalkEnd::kNoMatch;
    const WalkEnd end = WalkToPath(tree, cabinet, server_folder);
    if (end != WalkEnd::kNoMatch) return end;
    select_cabinet(cabinet);
    return WalkToPath(tree, cabinet, "");
}

// Where a restore of the server folder lands: the folder's local form when its first folder
// exists on this machine, else nothing.
std::optional<std::string> RestoreTarget(const std::string& server_folder);

}  // namespace server_folders
