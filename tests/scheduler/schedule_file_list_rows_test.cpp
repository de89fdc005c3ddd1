// The file-list dialog's rows of an archiving and a retrieving list, the buttons a selection
// allows, and Remove on the item's lists.
#include <gtest/gtest.h>

#include "app/cabinet.h"
#include "scheduler/schedule_file_list_rows.h"
#include "scheduler/schedule_item.h"

namespace {

std::unique_ptr<CScheduledItemFileList> Archiving(std::vector<std::string> files,
                                                  std::vector<std::string> excluded = {}) {
    auto l = std::make_unique<CScheduledItemFileList>();
    l->archiving_list = 1;
    l->local_folder = "/home/ann/work/";
    l->cabinet = "Docs";
    l->files = std::move(files);
    l->excluded_files = std::move(excluded);
    l->file_mask = "*.*";
    l->modified_timestamp = "File";
    l->retention_value = "7";
    l->retention_unit = "Years";
    return l;
}

std::vector<std::string> Column0(const std::vector<FileListRow>& rows) {
    std::vector<std::string> texts;
    for (const auto& r : rows) texts.push_back(r.cells[0]);
    return texts;
}

}  // namespace

// Rows 0 to 5 come from the archiving list and rows 6 to 8 from the retrieving one. Each list
// opens with a header row, and its files, folders, mask, exclusions, store-as pattern or prefix
// follow as rows indented by four spaces.
TEST(FileListRowsTest, HeadersAndEntries) {
    CScheduledItem item(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    auto put = Archiving({"a.txt"}, {"sub/old.txt"});
    put->folders = {"sub"};
    put->include_sub_folders = 1;
    put->store_as_flag = 1;
    put->store_as = "\\home\\ann\\work\\**\\*.*";
    put->keep_versions = 1;
    put->number_of_versions = "3";
    put->versions_retention_period = "30";
    put->versions_retention_unit = "Days";
    put->runtime_pass_phrase = 1;
    put->keep_path = 0;
    item.lists.push_back(std::move(put));
    auto get = std::make_unique<CScheduledItemFileList>();
    get->archiving_list = 0;
    get->folder = "\\docs\\";
    get->local_folder = "/home/ann/out/";
    get->cabinet = "Local";
    get->include_sub_folders = 1;
    get->sub_folder_depth = 2;
    get->file_mask = "*.txt";
    get->single_retrieval = 1;
    get->modified_time_choice = 1;
    item.lists.push_back(std::move(get));
    CCabinet local;
    local.SetName("Local");
    local.SetEncrypt(false);
    local.SetCompress(false);
    // The lookup resolves only "Local" and gives nullptr for any other name. The expectations show
    // Encrypt and Compress in the flags of the unresolved "Docs" list, but not in those of
    // "Local", whose cabinet has both switched off.
    const auto rows =
        BuildFileListRows(item, [&](const std::string& n) { return n == "Local" ? &local : nullptr; });
    // Trace: 0 is the header of the local folder, 1 the file, and 2 the folder. Row 3 is the mask
    // for sub folders, which follows the folder because include_sub_folders is set. Then come 4
    // the exclusion, 5 the store-as pattern, 6 the remote folder header, 7 its mask, and 8 the
    // prefix taken from local_folder.
    EXPECT_EQ(Column0(rows), (std::vector<std::string>{
                                 "/home/ann/work/", "    a.txt", "    sub", "    Mask for sub folders:*.*",
                                 "    Exclude:sub/old.txt", "    Store As:\\home\\ann\\work\\**\\*.*",
                                 "\\docs\\", "    Mask:*.txt", "    Prefix:/home/ann/out/"}));
    EXPECT_EQ(rows[0].cells[1], "To:Docs");
    // keep_path 0 shows as "Keeppath off". Every flag, the last one too, is followed by a comma.
    EXPECT_EQ(rows[0].cells[2], "Encrypt,Include SubFolders,Compress,Keeppath off,");
    EXPECT_EQ(rows[0].cells[3], "File");
    EXPECT_EQ(rows[0].cells[4], "7 Years");
    // The versions cell joins number_of_versions, versions_retention_period and
    // versions_retention_unit with commas.
    EXPECT_EQ(rows[0].cells[5], "3,30,Days");
    EXPECT_EQ(rows[0].cells[6], "Run time");
    EXPECT_EQ(rows[6].cells[1], "From:Local");
    // A sub_folder_depth of 2 shows as "(Next Level)", and modified_time_choice 1 shows as
    // "Modified time:Transfer".
    EXPECT_EQ(rows[6].cells[2],
              "Include SubFolders(Next Level),Single Retrieval,Creation time:File,Modified time:Transfer,");
    EXPECT_EQ(rows[6].cells[5], "");

    // Buttons: a mask row allows neither Remove nor Properties; a file row no Change.
    const auto b = [&](std::vector<int> s) { return FileListButtonsFor(rows, s); };
    EXPECT_FALSE(b({}).remove);
    EXPECT_FALSE(b({3}).remove);
    EXPECT_FALSE(b({3}).properties);
    EXPECT_TRUE(b({1}).remove);
    EXPECT_FALSE(b({1}).change);
    // Row 6 is a list header, so Change is allowed on it.
    EXPECT_TRUE(b({6}).change);
    EXPECT_FALSE(b({5}).remove);  // the store-as pattern holds a "*"
}

// Each case builds fresh archiving lists and answers every confirmation with c.answer. It then
// compares the refusal messages and, per list, the files left.
TEST(FileListRowsTest, RemoveTable) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> lists;  // files of each list (a "+x" entry: excluded x)
        std::vector<int> selected;
        bool answer;
        std::vector<std::string> messages;
        std::vector<int> files_left;  // per list; -1 deleted
    };
    // These are the only two refusals. One keeps at least one file, the other at least one list.
    const std::string last = "You cannot remove the last file! There must be at least one file to transfer.";
    const std::string only =
        "You cannot remove the only file list! There must be at least one file list to transfer.";
    // With lists {a},{b} the rows are 0 header a, 1 a, 2 header b, 3 b. In the case {0,2}, list 0
    // is deleted and then list b, now the only one, is refused. In the case {0,3}, list 0 goes and
    // removing b would empty the last list, so it is refused.
    const std::vector<Case> cases = {
        {"one of two files", {{"a", "b"}}, {1}, true, {}, {1}},
        {"the last file of the only list", {{"a"}}, {1}, true, {last}, {1}},
        {"the last file of a list with exclusions goes with it",
         {{"a", "+x"}, {"b"}},
         {1},
         true,
         {},
         {-1, 1}},
        {"the only list", {{"a"}}, {0}, true, {only}, {1}},
        {"a list of two, yes", {{"a"}, {"b"}}, {0}, true, {}, {-1, 1}},
        {"a list of two, no", {{"a"}, {"b"}}, {0}, false, {}, {1, 1}},
        {"both lists: the second is refused", {{"a"}, {"b"}}, {0, 2}, true, {only}, {-1, 1}},
        {"then its last file", {{"a"}, {"b"}}, {0, 3}, true, {last}, {-1, 1}},
        {"an exclusion row stays", {{"a", "+x"}}, {2}, true, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduledItem item(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
        for (const auto& entries : c.lists) {
            std::vector<std::string> files, excluded;
            for (const auto& e : entries)
                (e[0] == '+' ? excluded : files).push_back(e[0] == '+' ? e.substr(1) : e);
            item.lists.push_back(Archiving(files, excluded));
        }
        // No cabinet lookup is given, so no cabinet resolves.
        const auto rows = BuildFileListRows(item, nullptr);
        std::vector<std::string> asked;
        // The callback records each question and returns the case's answer. A false answer keeps
        // the list, as "a list of two, no" shows.
        const auto messages = RemoveFileListRows(item, rows, c.selected, [&](const std::string& q) {
            asked.push_back(q);
            return c.answer;
        });
        EXPECT_EQ(messages, c.messages);
        // A deleted list counts as -1, so deletion and the file count are checked in one vector.
        for (size_t i = 0; i < c.files_left.size(); ++i)
            EXPECT_EQ(item.lists[i]->IsDeleted() ? -1 : static_cast<int>(item.lists[i]->files.size()),
                      c.files_left[i])
                << i;
    }
}
