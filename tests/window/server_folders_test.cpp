// The server folder tree's logic without a window: the folder names of DLST lines (as the
// stand-in writes them), the walk that puts a stored file's folder into the tree, and the walk
// that opens the tree along the current selection, over a plain tree with a scripted server.
#include "window/server_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "server/listing.h"

namespace {

using namespace server_folders;

archive::ListingEntry Folder(const std::string& name) {
    archive::ListingEntry e;
    e.folder = true;
    e.modified = e.captured = "20240229:120000";
    e.name = name;
    return e;
}

TEST(DlstFolderName, ReadsTheStandInsLinesAndRefusesWhatIsNoFolderName) {
    archive::ListingEntry file;
    file.size = 1234;
    file.modified = file.captured = "20240229:120000";
    file.versions = 1;
    file.name = "report.txt";
    const std::string dir = archive::listing_line(Folder("docs"), false);
    ASSERT_EQ(dir.size(), 77u) << "the name starts at 73 without the retrieval column";

    // A name whose two-byte character straddles byte 255 is cut before that character.
    const std::string straddling =
        std::string(73, ' ').replace(0, 5, "<dir>") + std::string(181, 'n') + "\xC3\xA9z";
    const std::string at_limit = std::string(73, ' ').replace(0, 5, "<dir>") + std::string(182, 'n') + "tail";

    struct Case {
        std::string line;
        std::optional<std::string> name;
    } cases[] = {
        {dir, "docs"},
        {archive::listing_line(Folder("Caf\xC3\xA9 notes"), false), "Caf\xC3\xA9 notes"},
        {archive::listing_line(file, false), std::nullopt},
        {archive::listing_header(false), std::nullopt},
        {std::string(archive::kListingTrailer), std::nullopt},
        {dir.substr(0, 73), std::nullopt},
        {dir.substr(0, 74), "d"},
        {"<dir>", std::nullopt},
        {"<DIR>" + dir.substr(5), std::nullopt},
        {straddling, std::string(181, 'n')},
        {at_limit, std::string(182, 'n')},
        {archive::listing_line(Folder("a\\b"), false), std::nullopt},
        {archive::listing_line(Folder("a/b"), false), std::nullopt},
        {archive::listing_line(Folder(".."), false), std::nullopt},
        {archive::listing_line(Folder("tab\there"), false), std::nullopt},
        {dir + "\r", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DlstFolderName(c.line), c.name) << "line: " << c.line;

    EXPECT_EQ(
        DlstFolderNames({archive::listing_header(false), dir, archive::listing_line(file, false),
                         archive::listing_line(Folder("b"), false), std::string(archive::kListingTrailer)}),
        (std::vector<std::string>{"docs", "b"}));
}

// A tree of plain nodes over a scripted server: folder path -> the folders listed there.
struct Node {
    std::string text;
    int path = -1;
    bool placeholder = false;
    bool expanded = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

class PlainTree : public FolderTreeAccess {
  public:
    PlainTree() = default;
    explicit PlainTree(const std::string& cabinet) {
        top = std::make_unique<Node>();
        top->text = cabinet;
        top->path = paths.Add(cabinet);
        AddPlaceholder(top.get());
    }

    Item Top() override { return top.get(); }
    Item FirstChild(Item item) override {
        Node* n = N(item);
        return n->children.empty() ? nullptr : n->children.front().get();
    }
    Item NextSibling(Item item) override {
        Node* n = N(item);
        if (!n->parent) return nullptr;
        auto& siblings = n->parent->children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == n) return siblings[i + 1].get();
        return nullptr;
    }
    std::string Text(Item item) override { return N(item)->text; }
    int PathIndex(Item item) override { return N(item)->path; }
    bool IsPlaceholder(Item item) override { return N(item)->placeholder; }
    bool IsExpanded(Item item) override { return N(item)->expanded; }
    Item InsertFolder(Item parent, const std::string& name, int path_index) override {
        auto node = std::make_unique<Node>();
        node->text = name;
        node->path = path_index;
        node->parent = N(parent);
        Node* raw = node.get();
        auto& siblings = N(parent)->children;
        auto at = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& s) { return !s->placeholder && s->text > name; });
        siblings.insert(at, std::move(node));
        AddPlaceholder(raw);
        return raw;
    }
    void AddPlaceholder(Item item) override {
        auto node = std::make_unique<Node>();
        node->text = kPlaceholderText;
        node->path = N(item)->path;
        node->placeholder = true;
        node->parent = N(item);
        N(item)->children.push_back(std::move(node));
    }
    void Select(Item item) override { selected = paths.At(N(item)->path); }
    bool ListFolder(Item parent, const std::string& given) override {
        const std::string path = given;  // may name an entry of paths, which grows below
        listed.push_back(path);
        if (path == rebuilt_during) {
            // As the pane built anew while the listing waited: every item held before is freed.
            const std::string cabinet = top->text;
            paths.Clear();
            top = std::make_unique<Node>();
            top->text = cabinet;
            top->path = paths.Add(cabinet);
            AddPlaceholder(top.get());
            return false;
        }
        if (failing.count(path)) return true;
        N(parent)->children.clear();
        for (const std::string& name : server[path]) InsertFolder(parent, name, paths.Add(path + "/" + name));
        return true;
    }

    // The item of a path, walking texts from the top ("Docs/a/b").
    Node* Find(const std::string& path) {
        Node* n = top.get();
        if (!n) return nullptr;
        size_t start = path.find('/');
        while (start != std::string::npos) {
            const size_t end = path.find('/', start + 1);
            const std::string part = path.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            Node* next = nullptr;
            for (auto& c : n->children)
                if (!c->placeholder && c->text == part) next = c.get();
            if (!next) return nullptr;
            n = next;
            start = end;
        }
        return n;
    }
    // "a,b,[+]" for the children's texts, a placeholder as "+".
    std::string Children(const std::string& path) {
        std::string out;
        for (auto& c : Find(path)->children)
            out += (out.empty() ? "" : ",") + (c->placeholder ? "+" : c->text);
        return out;
    }
    // Lists and opens a level, as the user's expansion does.
    void Open(const std::string& path) {
        Node* n = Find(path);
        ListFolder(n, paths.At(n->path));
        n->expanded = true;
    }

    static Node* N(Item item) { return static_cast<Node*>(item); }

    FolderPaths paths;
    std::unique_ptr<Node> top;
    std::map<std::string, std::vector<std::string>> server;
    std::set<std::string> failing;
    std::string rebuilt_during;  // the listing during which the tree is built anew
    std::vector<std::string> listed;
    std::string selected;
};

// Docs (open) holds a (open: b, closed and never listed) and c (collapsed with reset: no children).
PlainTree ListedTree() {
    PlainTree tree("Docs");
    tree.server = {{"Docs", {"a", "c"}}, {"Docs/a", {"b"}}};
    tree.Open("Docs");
    tree.Open("Docs/a");
    tree.Find("Docs/c")->children.clear();
    return tree;
}

TEST(AddFolderPath, AddsOnlyTheFirstMissingLevelBelowAnOpenFolder) {
    struct Case {
        const char* server_name;
        const char* selection;
        bool reload;
        const char* changed;  // the path whose children change, "" for none
        const char* children;
    } cases[] = {
        {"x.txt", "Docs", true, "", ""},
        {"x.txt", "Docs/a", false, "", ""},
        {"a\\b\\new\\f.txt", "Docs/a/b", true, "", ""},  // b is not listed yet: it lists it all
        {"a\\new\\deeper\\f.txt", "Docs/c", false, "Docs/a", "b,new"},
        {"a\\new\\deeper\\f.txt", "Docs/a/new", true, "Docs/a", "b,new"},
        {"\\a\\\\new\\f.txt", "Docs/c", false, "Docs/a", "b,new"},
        {"A\\new\\f.txt", "Docs/c", false, "Docs/a", "b,new"},
        {"c\\x\\f.txt", "Docs/c", true, "Docs/c", "+"},
        {"zz\\f.txt", "Docs/c", false, "Docs", "a,c,zz"},
    };
    for (const Case& c : cases) {
        PlainTree tree = ListedTree();
        const std::string before_a = tree.Children("Docs/a");
        const std::string before_docs = tree.Children("Docs");
        EXPECT_EQ(AddFolderPath(tree, tree.paths, "Docs", c.selection, "Docs", c.server_name), c.reload)
            << c.server_name << " with " << c.selection;
        if (*c.changed) {
            EXPECT_EQ(tree.Children(c.changed), c.children) << c.server_name;
        } else {
            EXPECT_EQ(tree.Children("Docs/a"), before_a) << c.server_name;
            EXPECT_EQ(tree.Children("Docs"), before_docs) << c.server_name;
        }
        EXPECT_TRUE(tree.listed.size() == 2u) << "adding never lists: " << c.server_name;
    }

    // The new level carries its own path and a placeholder, so its expansion lists it.
    PlainTree tree = ListedTree();
    AddFolderPath(tree, tree.paths, "Docs", "Docs", "Docs", "a\\new\\deeper\\f.txt");
    Node* added = tree.Find("Docs/a/new");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(tree.paths.At(added->path), "Docs/a/new");
    EXPECT_EQ(tree.Children("Docs/a/new"), "+");
    EXPECT_EQ(tree.paths.At(added->children[0]->path), "Docs/a/new");

    // Another cabinet than the one shown, and a tree never opened, change nothing.
    PlainTree other = ListedTree();
    EXPECT_TRUE(AddFolderPath(other, other.paths, "Docs", "Proj", "Proj", "a\\f.txt"));
    EXPECT_EQ(other.Children("Docs"), "a,c");
    PlainTree closed("Docs");
    EXPECT_FALSE(AddFolderPath(closed, closed.paths, "Docs", "Docs/q", "Docs", "a\\f.txt"));
    EXPECT_EQ(closed.Children("Docs"), "+");
}

TEST(ExpandToPath, ListsTheLevelsOnTheWayAndFallsBackToTheCabinet) {
    struct Case {
        const char* cabinet;
        const char* folder;
        std::set<std::string> failing;
        WalkEnd end;
        const char* selected;
        std::vector<std::string> listed;
        const char* fallback;
    } cases[] = {
        {"Docs", "a\\b", {}, WalkEnd::kSelected, "Docs/a/b", {"Docs", "Docs/a"}, ""},
        {"Docs", "", {}, WalkEnd::kSelected, "Docs", {}, ""},
        {"Docs", "a", {}, WalkEnd::kSelected, "Docs/a", {"Docs"}, ""},
        {"Docs", "gone\\x", {}, WalkEnd::kSelected, "Docs", {"Docs"}, "Docs"},
        {"Docs", "A", {}, WalkEnd::kSelected, "Docs", {"Docs"}, "Docs"},
        {"Docs", "a\\b\\c", {}, WalkEnd::kSelected, "Docs", {"Docs", "Docs/a", "Docs/a/b"}, "Docs"},
        {"Docs", "a\\b", {"Docs/a"}, WalkEnd::kListingFailed, "", {"Docs", "Docs/a"}, ""},
        {"Other", "a", {}, WalkEnd::kNoMatch, "", {}, ""},
    };
    for (const Case& c : cases) {
        PlainTree tree("Docs");
        tree.server = {{"Docs", {"a", "z"}}, {"Docs/a", {"b"}}, {"Docs/a/b", {}}};
        tree.failing = c.failing;
        std::string fallback;
        EXPECT_EQ(ExpandToPath(tree, c.cabinet, c.folder, [&](const std::string& cab) { fallback = cab; }),
                  c.end)
            << c.cabinet << "\\" << c.folder;
        EXPECT_EQ(tree.selected, c.selected) << c.cabinet << "\\" << c.folder;
        EXPECT_EQ(tree.listed, c.listed) << c.cabinet << "\\" << c.folder;
        EXPECT_EQ(fallback, c.fallback) << c.cabinet << "\\" << c.folder;
    }

    // A walk over levels already listed asks the server nothing.
    PlainTree tree = ListedTree();
    tree.listed.clear();
    EXPECT_EQ(ExpandToPath(tree, "Docs", "a", [](const std::string&) {}), WalkEnd::kSelected);
    EXPECT_TRUE(tree.listed.empty());
    PlainTree empty;
    EXPECT_EQ(ExpandToPath(empty, "Docs", "a", [](const std::string&) { FAIL(); }), WalkEnd::kNoMatch);

    // A tree built anew while a level lists ends the walk: nothing it held is touched again (the
    // sanitizer sees it), nothing is selected, and the new tree is left as it was built.
    PlainTree rebuilt("Docs");
    rebuilt.server = {{"Docs", {"a"}}, {"Docs/a", {"b"}}};
    rebuilt.Open("Docs");
    rebuilt.rebuilt_during = "Docs/a";
    rebuilt.listed.clear();
    EXPECT_EQ(ExpandToPath(rebuilt, "Docs", "a\\b", [](const std::string&) { FAIL(); }),
              WalkEnd::kTreeRebuilt);
    EXPECT_EQ(rebuilt.selected, "");
    EXPECT_EQ(rebuilt.listed, std::vector<std::string>{"Docs/a"});
    EXPECT_EQ(rebuilt.Children("Docs"), "+");
}

TEST(RestoreTarget, IsTheLocalFormWhenItsFirstFolderIsHere) {
    EXPECT_EQ(RestoreTarget("tmp\\no such\\folder"), "/tmp/no such/folder");
    EXPECT_EQ(RestoreTarget("\\tmp\\x"), "/tmp/x");
    EXPECT_EQ(RestoreTarget("no-such-top-folder-here\\x"), std::nullopt);
    EXPECT_EQ(RestoreTarget(""), std::nullopt);
    EXPECT_EQ(RestoreTarget("tmp\\..\\etc"), std::nullopt);
    EXPECT_EQ(RestoreTarget("tmp\\a/b"), std::nullopt);
}

}  // namespace
