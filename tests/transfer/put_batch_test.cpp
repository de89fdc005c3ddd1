// The archiving dialog's plain logic: the option checks and texts, the flags and server names of
// a put, the collection over a real folder tree, the list's totals and the judging of each step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/cabinet.h"
#include "app/file_attributes.h"
#include "app/server_paths.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"
#include "transfer/put_batch.h"
#include "transfer/put_list.h"
#include "transfer/put_options.h"

namespace fs = std::filesystem;

namespace {

// Records the boxes shown on this thread and answers them in turn (OK when none is left).
class Boxes {
  public:
    // Installed for the current thread only; the destructor removes it, so each Boxes covers just
    // its own scope.
    Boxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t) {
                texts.push_back(text);
                types.push_back(type);
                // Answers are used in the order queued, and IDOK once the queue is empty. An
                // unexpected prompt therefore continues rather than cancels.
                if (answers.empty()) return engine::IDOK;
                const uint32_t a = answers.front();
                answers.pop_front();
                return a;
            },
            platform::CurrentThreadId());
    }
    ~Boxes() { engine::set_message_box_presenter(nullptr, 0); }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    std::deque<uint32_t> answers;
};

// Arguments in order: name, encrypt, compress, keep path, store as, local storage.
std::unique_ptr<CCabinet> Cabinet(const std::string& name, bool encrypt, bool compress, bool keep_path,
                                  bool store_as, bool local) {
    auto c = std::make_unique<CCabinet>();
    c->SetName(name);
    c->SetEncrypt(encrypt);
    c->SetCompress(compress);
    c->SetKeepPath(keep_path);
    c->SetStoreAs(store_as);
    c->SetLocal(local);
    return c;
}

// A fixed moment: 2024-03-15 12:00 local time.
std::time_t Noon() {
    std::tm t{};
    // tm_year counts years since 1900 and tm_mon counts from 0, so 124 and 2 give the year and
    // month named above.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 12;
    // -1 lets mktime decide summer time, so the result is local noon in any season.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class TempTree {
  public:
    TempTree() {
        // mkdtemp replaces the six X's with a unique suffix and creates the folder.
        std::string pattern = (fs::temp_directory_path() / "pellary-put-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing if removal fails.
        fs::remove_all(root_, ec);
    }
    void File(const std::string& relative, const std::string& data = "x") {
        fs::create_directories((root_ / relative).parent_path());
        WriteFile(root_ / relative, data);
    }
    void Folder(const std::string& relative) { fs::create_directories(root_ / relative); }
    // The base carries a trailing "/" so that it can serve as a plain prefix of collected paths.
    std::string base() const { return root_.string() + "/"; }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

std::vector<std::string> Relative(const std::vector<std::string>& paths, const std::string& base) {
    std::vector<std::string> out;
    // std::min stops substr from going past the end: a path that equals the base folder without
    // its slash gives "".
    for (const std::string& p : paths) out.push_back(p.substr(std::min(base.size(), p.size())));
    return out;
}

}  // namespace

// ---- ValidateOptions, checks 2 to 6 ----

TEST(CheckPutOptions, RetentionExpiryTimeCabinetAndStoreAsInOrder) {
    // Docs keeps paths and has no store-as; Named has store-as and does not keep paths.
    auto docs = Cabinet("Docs", true, true, true, false, false);
    auto named = Cabinet("Named", true, true, false, true, false);
    // Names match exactly, so "docs" finds no cabinet.
    const CabinetLookup find = [&](const std::string& n) -> const CCabinet* {
        return n == "Docs" ? docs.get() : n == "Named" ? named.get() : nullptr;
    };
    const std::string kPeriod = "Invalid Retention Period. Period must end before year 2200.";
    // shape holds the counts of files and folders selected: {2, 0} is many files, {0, 1} a folder,
    // {1, 0} one file.
    struct Case {
        const char* what;
        std::function<void(PutDialogValues&)> set;
        PutSelectionShape shape;
        std::string box;  // empty: accepted
    } cases[] = {
        {"0 days ends today",
         [](PutDialogValues& v) { v.retention_number = "0", v.retention_unit = "Days"; },
         {2, 0},
         ""},
        {"63,000 days ends in 2196",
         [](PutDialogValues& v) { v.retention_number = "63000", v.retention_unit = "Days"; },
         {2, 0},
         ""},
        // The server's limit is 99,999 days, but from 2024 that ends after 2199 all the same.
        {"99,999 days",
         [](PutDialogValues& v) { v.retention_number = "99999", v.retention_unit = "Days"; },
         {2, 0},
         kPeriod},
        {"100,000 days",
         [](PutDialogValues& v) { v.retention_number = "100000", v.retention_unit = "Days"; },
         {2, 0},
         kPeriod},
        {"period past 2199",
         [](PutDialogValues& v) { v.retention_number = "176", v.retention_unit = "Years"; },
         {2, 0},
         kPeriod},
        {"not digits", [](PutDialogValues& v) { v.retention_number = "7 "; }, {2, 0}, kPeriod},
        {"eight digits", [](PutDialogValues& v) { v.retention_number = "20300101"; }, {2, 0}, kPeriod},
        {"expiry year 2200",
         [](PutDialogValues& v) {
             // The braces give year and month first and the day last, as the "today" case below
             // shows.
             v.retention_choice = 1, v.expiry_date = {2200, 1, 0, 1};
         },
         {2, 0},
         "Invalid expiry date. Year must be less than 2200."},
        {"expiry today refused by ValidateRetention",
         [](PutDialogValues& v) {
             // A retention of 0 days is accepted above, but an expiry date equal to the reference
             // day is refused.
             v.retention_choice = 1, v.expiry_date = {2024, 3, 0, 15};
         },
         {2, 0},
         "Invalid expiry date, must be greater than today"},
        {"time stamp year 2200",
         [](PutDialogValues& v) {
             v.time_choice = 1, v.specified_date = {2200, 1, 0, 1};
         },
         {2, 0},
         "Invalid last modified timestamp. Year must be less than 2200."},
        {"unknown cabinet",
         [](PutDialogValues& v) { v.cabinet = "docs"; },
         {2, 0},
         "Please select a valid cabinet."},
        {"empty cabinet",
         [](PutDialogValues& v) { v.cabinet.clear(); },
         {2, 0},
         "Please select a valid cabinet."},
        {"store-as * for many",
         [](PutDialogValues& v) { v.cabinet = "Named", v.store_as = "*"; },
         {2, 0},
         ""},
        {"store-as name for many",
         [](PutDialogValues& v) { v.cabinet = "Named", v.store_as = "report.txt"; },
         {2, 0},
         "Invalid store as filename, must end in \"*.*\" or \"*\""},
        {"store-as name for a folder",
         [](PutDialogValues& v) { v.cabinet = "Named", v.store_as = "report.txt"; },
         {0, 1},
         "Invalid store as filename, must end in \"*.*\" or \"*\""},
        {"one file is exempt",
         [](PutDialogValues& v) { v.cabinet = "Named", v.store_as = "report.txt"; },
         {1, 0},
         ""},
    };
    // A fresh Boxes for each case means texts holds only that case's boxes.
    for (const Case& c : cases) {
        Boxes boxes;
        PutDialogValues v;
        // Docs is valid, so a case fails only on the field it sets.
        v.cabinet = "Docs";
        c.set(v);
        // Noon() is the reference moment for every date rule, which keeps the year limits
        // independent of the clock.
        const bool ok = CheckPutOptions(v, c.shape, find, Noon());
        EXPECT_EQ(ok, c.box.empty()) << c.what;
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.texts.empty()) << c.what;
        } else {
            // Each refused case shows exactly one box: the first failing check stops the rest.
            ASSERT_EQ(boxes.texts.size(), 1u) << c.what;
            EXPECT_EQ(boxes.texts[0], c.box) << c.what;
        }
    }
}

TEST(BuildPutOptionTexts, BytesOfPrefixSuffixAndTime) {
    PutDialogValues v;
    v.retention_number = "007";
    v.retention_unit = "Days";
    // "007" is written as 7.
    EXPECT_EQ(BuildPutOptionTexts(v, Noon()).suffix, " RETPD=7");
    EXPECT_EQ(BuildPutOptionTexts(v, Noon()).prefix, "");
    EXPECT_EQ(BuildPutOptionTexts(v, Noon()).time_text, "");

    v.recfm = "FB";
    v.lrecl = "80";
    v.blksize = "800";
    v.single_retrieval = true;
    v.versions = 3;
    v.time_choice = 1;
    v.specified_date = {2031, 2, 0, 3};
    // The last three fields give the 04:05:06 in the time text.
    v.specified_time = {0, 0, 0, 0, 4, 5, 6};
    PutOptionTexts t = BuildPutOptionTexts(v, Noon());
    // VERCTL joins the number of versions with the retention number and unit: (3,7Days).
    EXPECT_EQ(t.prefix, " RECFM=FB LRECL=80 BLKSIZE=800 SRET=P VERCTL=(3,7Days)");
    EXPECT_EQ(t.time_text, "20310203:040506");
    // The option text is prefix, then " modified=" with the time, then FSIZE with the size, then
    // the suffix.
    EXPECT_EQ(PutOptionText(t, false, t.time_text, 1234),
              t.prefix + " modified=20310203:040506 FSIZE=1234 RETPD=7");
    // With the flag set only the prefix remains; the folder step in the driver test below has an
    // empty option text.
    EXPECT_EQ(PutOptionText(t, true, t.time_text, 1234), t.prefix);

    // Attributes that are no valid ones never reach the command; nor does anything after a blank.
    v.recfm = "FB replace";
    v.lrecl = "8 0";
    v.blksize = "";
    v.versions = 0;
    v.single_retrieval = false;
    // An invalid recfm and lrecl, an empty blocksize, 0 versions and no single retrieval leave no
    // prefix at all.
    EXPECT_EQ(BuildPutOptionTexts(v, Noon()).prefix, "");

    v.retention_choice = 1;
    v.expiry_text = "20300101";
    v.time_choice = 2;
    t = BuildPutOptionTexts(v, Noon());
    // An expiry choice puts EXPDT with the given text in place of RETPD.
    EXPECT_EQ(t.suffix, " EXPDT=20300101");
    // Time choice 2 stamps the reference moment in the server's form.
    EXPECT_EQ(t.time_text, ServerTimeStamp(Noon()));
    EXPECT_EQ(t.time_text.substr(0, 9), "20240315:");
}

TEST(ProposeStoreAs, ProposalAndProtectedBase) {
    // Slashes become backslashes and the trailing one is kept.
    const std::string base = BaseFolderServerForm("/home/ann/docs/");
    EXPECT_EQ(base, "\\home\\ann\\docs\\");
    // One file without the flag proposes the file's own name, and many files propose "*.*".
    EXPECT_EQ(ProposeStoreAs("", {1, 0}, "a.txt", false, base), "a.txt");
    EXPECT_EQ(ProposeStoreAs("", {2, 0}, "", false, base), "*.*");
    // With the flag, a selection that includes a folder proposes a recursive "**" pattern under
    // the base, and files alone propose "*.*" under the base.
    EXPECT_EQ(ProposeStoreAs("", {1, 1}, "a.txt", true, base), "\\home\\ann\\docs\\**\\*.*");
    EXPECT_EQ(ProposeStoreAs("", {3, 0}, "", true, base), "\\home\\ann\\docs\\*.*");
    // A non-empty store-as text is kept unchanged.
    EXPECT_EQ(ProposeStoreAs("mine*", {3, 0}, "", true, base), "mine*");
}

// ---- flags ----

TEST(PutRequestFlags, FromCabinetOptionsAndChoices) {
    using namespace engine;
    // The first field with every bit set turns on each "all" flag at once.
    auto plain = Cabinet("P", false, false, false, false, false);
    auto full = Cabinet("F", true, true, true, false, false);
    auto local = Cabinet("L", false, false, false, false, true);
    struct Case {
        PutFlagInputs in;
        uint32_t flags;
    } cases[] = {
        {{0, nullptr}, TF_ENCRYPT | TF_COMPRESS},  // unknown cabinet: encrypt and compress
        {{0, plain.get()}, 0},
        {{0, full.get()}, TF_ENCRYPT | TF_COMPRESS},
        {{0xFFFFFFFF, plain.get()},
         TF_REPLACE_ALL | TF_SKIP_ALL_IN_USE | TF_VERSIONS_ANSWERED | TF_IGNORE_PERMISSIONS},
        {{0, plain.get(), true, false, false, 0, true, true}, TF_FOLDER | TF_VERIFY | TF_SAVE_PERMISSIONS},
        {{0, plain.get(), false, true}, TF_REPLACE},
        {{0, plain.get(), false, true, true, 0}, TF_REPLACE},
        {{0, plain.get(), false, true, true, 1}, TF_OVERWRITE},
        {{0, local.get(), false, false}, TF_REPLACE | TF_LOCAL_STORAGE},
    };
    // The case index is printed because the cases have no labels.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PutRequestFlags(cases[i].in), cases[i].flags) << i;
}

// ---- server names ----

TEST(PutTargetName, StoreAsKeepPathAndPlainNames) {
    const std::string base = "/home/ann/base/";
    // Keep-path pattern: everything below the base is kept under the base's server form.
    const std::string pattern = "\\home\\ann\\base\\**\\*.*";
    struct Case {
        std::string path;
        bool folder, store_as, keep_path;
        std::string text, target;
    } cases[] = {
        {"/home/ann/base/a.txt", false, true, true, pattern, "\\home\\ann\\base\\a.txt"},
        {"/home/ann/base/s/a.txt", false, true, true, pattern, "\\home\\ann\\base\\s\\a.txt"},
        {"/home/ann/base/s/t/a.txt", false, true, true, pattern, "\\home\\ann\\base\\s\\t\\a.txt"},
        {"/home/ann/base/s", true, true, true, pattern, "\\home\\ann\\base\\s"},
        {"/home/ann/base/a.txt", false, true, false, "*.*", "a.txt"},
        {"/home/ann/base/a.txt", false, true, false, "x\\*", "x\\a.txt"},
        {"/home/ann/base/a.txt", false, true, false, "renamed.txt", "renamed.txt"},
        // A "*" in a name is the name's own, never the pattern's.
        {"/home/ann/base/a*b", false, true, false, "*.*", "a*b"},
        {"/home/ann/base/s/a.txt", false, false, true, "", "\\home\\ann\\base\\s\\a.txt"},
        {"/home/ann/base/s", true, false, true, "", "\\home\\ann\\base\\s"},
        {"/home/ann/base/", true, false, true, "", "\\home\\ann\\base"},
        {"/home/ann/base/s/a.txt", false, false, false, "", "a.txt"},
        // A folder has no name of its own to store flat.
        {"/home/ann/base/s", true, false, false, "", ""},
        // Doubled "\" reduced, a leading pair (a network path) kept.
        {"/home/ann/base/a.txt", false, true, false, "\\\\srv\\\\x\\*", "\\\\srv\\x\\a.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PutTargetName(c.path, c.folder, base, c.store_as, c.keep_path, c.text).value_or("<none>"),
                  c.target)
            << c.path << " " << c.text;
    // A local name containing "\" has no server form at all.
    EXPECT_FALSE(PutTargetName("/home/ann/base/a\\b", false, base, false, true, ""));
}

// ---- collection over a folder tree ----

class CollectTest : public ::testing::Test {
  protected:
    std::vector<std::string> Collect(const std::vector<PutBatchEntry>& entries, const std::string& mask,
                                     bool sub_folders = true) {
        // Collection rules, with the current time as the reference moment.
        PutCollectRules rules;
        rules.base_folder = tree.base();
        rules.mask = mask;
        rules.include_sub_folders = sub_folders;
        rules.now = std::time(nullptr);
        PutCollector collector(rules);
        collector.Collect(entries);
        // Paths are shown relative to the base so the expected lists do not depend on the
        // temporary folder's name.
        return Relative(collector.TakePaths(), tree.base());
    }
    TempTree tree;
    // Answers OK to any box, so missing names are skipped unless a test queues other answers.
    Boxes boxes;
};

TEST_F(CollectTest, ExclusionsRemoveOnlyWhatWasCollectedBeforeThem) {
    tree.File("d/a.txt");
    tree.File("d/b.tmp");
    tree.File("d/s/c.tmp");
    tree.File("d/s/e.txt");
    tree.File("top.tmp");
    using V = std::vector<std::string>;
    // The top file is collected before the folder; the folder's "-*.tmp" removes it too.
    EXPECT_EQ(Collect({{"top.tmp"}, {"d"}}, "*,-*.tmp"), (V{"d/a.txt", "d/s/e.txt"}));
    // Exclusion first: nothing had been collected in the folder yet, so its ".tmp" files stay;
    // the sub folder's pass removes the base folder's.
    EXPECT_EQ(Collect({{"d"}}, "-*.tmp,*"), (V{"d/a.txt", "d/s/c.tmp", "d/s/e.txt"}));
    // Two masks that take the same name put it once.
    EXPECT_EQ(Collect({{"d"}}, "*.txt,a*", false), (V{"d/a.txt"}));
    // "*.*" takes a name without a dot.
    tree.File("n/README");
    // "*.*" matches a name that has no dot.
    EXPECT_EQ(Collect({{"n"}}, "*.*"), (V{"n/README"}));
    // Excluded entries are not collected; an empty list is the base folder itself.
    EXPECT_EQ(Collect({{"top.tmp", true}}, "*"), V{});
    // No entries means the base folder itself, which becomes "".
    EXPECT_EQ(Collect({}, "*"), V{""});
}

TEST_F(CollectTest, AFolderWithoutMatchingFilesIsItsOwnStep) {
    tree.File("d/a.doc");
    tree.Folder("d/empty");
    // "d" holds only a.doc, which does not match, so "d" becomes a step itself; d/empty does the
    // same.
    EXPECT_EQ(Collect({{"d"}}, "*.txt"), (std::vector<std::string>{"d", "d/empty"}));
}

TEST_F(CollectTest, LinksToFoldersAreNeverEnteredAndLoopsEnd) {
    tree.File("d/a.txt");
    // A link back to d would loop forever if followed.
    fs::create_directory_symlink(tree.root() / "d", tree.root() / "d" / "loop");
    fs::create_symlink(tree.root() / "d" / "a.txt", tree.root() / "d" / "link.txt");
    std::vector<std::string> got = Collect({{"d"}}, "*");
    // Directory order is unspecified, so the list is sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"d/a.txt", "d/link.txt"}));
    // A link to a folder given directly yields nothing either.
    EXPECT_EQ(Collect({{"d/loop"}}, "*"), std::vector<std::string>{});
}

TEST_F(CollectTest, MissingAndUnsendableNamesAskAndCancelStops) {
    tree.File("ok.txt");
    tree.File("bad\\name.txt");
    // OK skips each bad name and collection goes on to ok.txt.
    boxes.answers = {engine::IDOK, engine::IDOK};
    EXPECT_EQ(Collect({{"gone.txt"}, {"bad\\name.txt"}, {"ok.txt"}}, "*"),
              std::vector<std::string>{"ok.txt"});
    ASSERT_EQ(boxes.texts.size(), 2u);
    // The box text joins "File not found:" and the full path with no space.
    EXPECT_EQ(boxes.texts[0], "File not found:" + tree.base() + "gone.txt");
    EXPECT_EQ(boxes.texts[1],
              "Invalid file name:" + tree.base() +
                  "bad\\name.txt. Name cannot contain control or \\ characters.\nFile will be skipped.");
    boxes.texts.clear();
    // Cancel on the first box ends the collection, and ok.txt, which comes later, is not taken
    // either.
    boxes.answers = {engine::IDCANCEL};
    EXPECT_EQ(Collect({{"gone.txt"}, {"ok.txt"}}, "*"), std::vector<std::string>{});
}

// ---- the list's totals ----

TEST(PutList, TotalsExclusionsAndSubFolders) {
    TempTree tree;
    // Sizes: a.txt 2048, b.tmp 2, s/c.txt 1024, s/d.tmp 2 bytes.
    tree.File("a.txt", std::string(2048, 'a'));
    tree.File("b.tmp", "bb");
    tree.File("s/c.txt", std::string(1024, 'c'));
    tree.File("s/d.tmp", "dd");
    PutListRules rules;
    rules.base_folder = tree.base();
    rules.mask = "*,-*.tmp";
    rules.now = std::time(nullptr);
    PutList list;
    list.Compute(rules, nullptr);
    // The list shows only the top level (s and a.txt), while the totals also count what is inside
    // s: 2048 + 1024 bytes in two files.
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[0].name, "s");  // folders first
    EXPECT_EQ(list.totals().bytes, 2048 + 1024);
    EXPECT_EQ(list.totals().files, 2);
    EXPECT_EQ(list.totals().folders, 1);

    // Entry 1 is a.txt, because folders come first.
    list.SetExcluded(1, true, rules.base_folder, rules.mask);
    EXPECT_EQ(list.totals().files, 1);
    EXPECT_EQ(list.totals().excluded, 1);
    // The mark stays across a recompute.
    list.Compute(rules, nullptr);
    EXPECT_TRUE(list.entries()[1].excluded);
    // With a.txt excluded, only s/c.txt's 1024 bytes remain.
    EXPECT_EQ(list.totals().bytes, 1024);

    std::vector<std::string> chosen{"..", "b.tmp", "s"};
    // A list of chosen names replaces the folder listing.
    list.Compute(rules, &chosen);
    EXPECT_EQ(list.entries().size(), 2u);
    // 1234567 × 1024 bytes is 1,234,567 KB, grouped with the given separator.
    EXPECT_EQ(PutKBText(1234567 * 1024ull, ","), "1,234,567 KB");
    // 1023 bytes rounds down to 0 KB.
    EXPECT_EQ(PutKBText(1023, ","), "0 KB");
}

// ---- the driver against the application ----

class DriverTest : public ::testing::Test, public PutBatchPrompts {
  protected:
    void SetUp() override {
        s.app.cabinets.push_back(Cabinet("Docs", true, true, true, false, false));
        values.cabinet = "Docs";
        values.base_folder = tree.base();
        values.mask = "*";
        values.passphrase = "secret phrase";
    }
    // Each call is recorded as caption|message|all or -. The answer comes from the queue, or 7
    // when the queue is empty.
    int TransferFailed(const std::string& caption, const std::string& message, bool allow) override {
        asked.push_back(caption + "|" + message + "|" + (allow ? "all" : "-"));
        if (failed_answers.empty()) return 7;
        const int a = failed_answers.front();
        failed_answers.pop_front();
        return a;
    }
    void AddFolderPath(const std::string& cabinet, const std::string& server_name) override {
        // Recorded as cabinet:server name.
        added.push_back(cabinet + ":" + server_name);
    }

    TempHome home;
    AppUnderTest s;
    TempTree tree;
    Boxes boxes;
    PutDialogValues values;
    // Empty prefix, " RETPD=7" suffix and a fixed time text.
    PutOptionTexts texts{"", " RETPD=7", "20240315:120000"};
    std::vector<std::string> asked, added;
    std::deque<int> failed_answers;
};

TEST_F(DriverTest, StepsFillTheRequestAndSkipFoldersWithoutKeepPath) {
    tree.File("a.txt", "abc");
    tree.Folder("empty");
    PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
    // Two steps: a file and an empty folder.
    batch.Begin({{"a.txt"}, {"empty"}}, 3, std::time(nullptr));
    ASSERT_TRUE(batch.TransferNextFile());
    engine::TransferRequest& r = s.app.requests[0];
    EXPECT_EQ(r.function, "put");
    EXPECT_EQ(r.local_path, tree.base() + "a.txt");
    EXPECT_EQ(r.server_name, *LocalToServerPath(tree.base() + "a.txt"));
    // FSIZE=3 is the three bytes of "abc".
    EXPECT_EQ(r.option_text, " modified=20240315:120000 FSIZE=3 RETPD=7");
    EXPECT_EQ(r.flags, engine::TF_ENCRYPT | engine::TF_COMPRESS);
    EXPECT_EQ(r.passphrase, "secret phrase");
    EXPECT_EQ(r.area, "Docs");
    EXPECT_EQ(r.file_number, 1);
    // The folder counts as a step, so this is file 1 of 2.
    EXPECT_EQ(r.file_count, 2);
    EXPECT_EQ(batch.AfterTransfer(0, false), 0);
    ASSERT_TRUE(batch.TransferNextFile());
    // The folder step sets TF_FOLDER and has an empty option text.
    EXPECT_EQ(r.flags & engine::TF_FOLDER, engine::TF_FOLDER);
    EXPECT_EQ(r.option_text, "");
    EXPECT_EQ(r.server_name, *LocalToServerPath(tree.base() + "empty"));
    // Both steps are done.
    EXPECT_FALSE(batch.TransferNextFile());

    // Without keep path a folder has no server name, so its only step is dropped.
    s.app.cabinets[0]->SetKeepPath(false);
    PutBatch plain(s.app, s.app.requests[0], values, texts, *this);
    plain.Begin({{"empty"}}, 0, std::time(nullptr));
    EXPECT_FALSE(plain.TransferNextFile());
    // No step ran, which gives 8.
    EXPECT_EQ(plain.BatchReturnCode(0), 8);  // no step ran
}

TEST_F(DriverTest, AfterTransferAnswersForOneAndManyFiles) {
    tree.File("a.txt");
    tree.File("b.txt");
    struct Case {
        int files, rc;
        bool cancelling;
        std::deque<int> answers;
        int result;
        std::string prompt;  // the box or the failed prompt's caption
    } cases[] = {
        {1, 0, false, {}, 0, ""},
        {1, 4, false, {}, 0, ""},
        {1, 8, false, {}, 8, "Transfer failed for "},
        {1, 20, true, {}, 8, "Transfer cancelled."},
        {2, 8, false, {1}, 0, "Transfer failed, continue?"},
        {2, 8, false, {7}, 8, "Transfer failed, continue?"},
        {2, 8, false, {2}, 8, "Transfer failed, continue?"},
        {2, 20, true, {1}, 0, "Transfer Cancelled, continue?"},
        {2, 20, true, {1136}, 8, "Transfer Cancelled, continue?"},
    };
    for (const Case& c : cases) {
        asked.clear();
        boxes.texts.clear();
        failed_answers = c.answers;
        PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
        std::vector<PutBatchEntry> entries{{"a.txt"}};
        if (c.files == 2) entries.push_back({"b.txt"});
        batch.Begin(entries, 0, std::time(nullptr));
        ASSERT_TRUE(batch.TransferNextFile());
        EXPECT_EQ(batch.AfterTransfer(c.rc, c.cancelling), c.result) << c.rc;
        // The caption comes first in an asked record, so its start can be compared the same way as
        // a box text.
        const std::string seen = !asked.empty() ? asked[0] : !boxes.texts.empty() ? boxes.texts[0] : "";
        // Only the start is compared, because the messages go on with the path.
        EXPECT_EQ(seen.substr(0, c.prompt.size()), c.prompt) << c.rc;
        if (c.prompt.empty()) {
            EXPECT_TRUE(seen.empty()) << seen;
        }
    }
    // The file-exists class is told by the progress dialog already.
    boxes.texts.clear();
    PutBatch exists(s.app, s.app.requests[0], values, texts, *this);
    exists.Begin({{"a.txt"}}, 0, std::time(nullptr));
    ASSERT_TRUE(exists.TransferNextFile());
    // With logon_failure at 2, rc 8 shows no box, as the comment above explains; it is reset
    // afterwards for later uses of request 0.
    s.app.requests[0].logon_failure = 2;
    EXPECT_EQ(exists.AfterTransfer(8, false), 8);
    EXPECT_TRUE(boxes.texts.empty());
    s.app.requests[0].logon_failure = 0;
}

TEST_F(DriverTest, YesToAllGoesOnSilentlyButACancelledStepStillAsks) {
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) tree.File(n);
    // 1136 answers the first failure; 7 answers the cancelled step.
    failed_answers = {1136, 7};
    PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
    batch.Begin({{"a.txt"}, {"b.txt"}, {"c.txt"}}, 0, std::time(nullptr));
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(batch.AfterTransfer(8, false), 0);
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(batch.AfterTransfer(8, false), 0);
    // After Yes to All the second failure is not asked.
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_TRUE(batch.TransferNextFile());
    // A cancelled step asks all the same, without Yes to All, and 7 ends the batch with 8.
    EXPECT_EQ(batch.AfterTransfer(20, true), 8);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find("|-"), std::string::npos);  // without "Yes to &All"
    // After a cancelled step the batch code is 20.
    EXPECT_EQ(batch.BatchReturnCode(8), 20);
}

TEST_F(DriverTest, ArchiveModePromptsForStubsAndReadOnlyFiles) {
    tree.File("old.qvd");
    tree.File("ro.txt");
    tree.File("ok.txt");
    ::chmod((tree.root() / "ro.txt").c_str(), 0444);
    // 1 is archive mode; 0 is backup mode, used by the backup test.
    values.backup_or_archive = 1;
    // OK skips the stub, and No skips the read-only file rather than sending it without archiving.
    boxes.answers = {engine::IDOK, engine::IDNO};
    PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
    batch.Begin({{"old.qvd"}, {"ro.txt"}, {"ok.txt"}}, 0, std::time(nullptr));
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(s.app.requests[0].local_path, tree.base() + "ok.txt");
    EXPECT_EQ(s.app.requests[0].file_number, 1);  // skipped paths are not counted
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0],
              tree.base() +
                  "old.qvd is already archived.\nClick OK to skip file and continue or CANCEL to "
                  "abort, remaining transfers.");
    EXPECT_EQ(
        boxes.texts[1],
        "File is read only and cannot be archived.\nDo you want to continue transfer without archiving?");

    // Cancel on the stub question ends the batch with 8.
    boxes.answers = {engine::IDCANCEL};
    PutBatch stopped(s.app, s.app.requests[0], values, texts, *this);
    stopped.Begin({{"ok.txt"}, {"old.qvd"}}, 0, std::time(nullptr));
    ASSERT_TRUE(stopped.TransferNextFile());
    // Cancel is given at the stub question, which comes after ok.txt has already transferred.
    EXPECT_EQ(stopped.AfterTransfer(0, false), 0);
    EXPECT_FALSE(stopped.TransferNextFile());
    EXPECT_EQ(stopped.BatchReturnCode(0), 8);
}

TEST_F(DriverTest, BackupResetsTheArchiveAttributeAndTellsTheFolderTree) {
    tree.File("a.txt", "data");
    const std::string path = tree.base() + "a.txt";
    FileAttributeData before;
    ASSERT_TRUE(GetFileAttributesLong(path, &before));
    // A freshly written file carries the archive attribute here.
    ASSERT_TRUE(before.attributes & engine::FILE_ATTRIBUTE_ARCHIVE);
    PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
    batch.Begin({{"a.txt"}}, 4, std::time(nullptr));
    ASSERT_TRUE(batch.TransferNextFile());
    s.app.requests[0].stored = true;  // as the engine leaves a put the server took
    EXPECT_EQ(batch.AfterTransfer(0, false), 0);
    FileAttributeData after;
    ASSERT_TRUE(GetFileAttributesLong(path, &after));
    EXPECT_FALSE(after.attributes & engine::FILE_ATTRIBUTE_ARCHIVE);
    // A stored put also tells the folder tree, once, as cabinet:server name.
    EXPECT_EQ(added, std::vector<std::string>{"Docs:" + *LocalToServerPath(path)});
    EXPECT_EQ(batch.BatchReturnCode(0), 0);
}

// Return code 0 with nothing stored (the user's "No", an identical file): the local file stays as
// it was in both modes, and a request left stored by the file before does not count for this one.
TEST_F(DriverTest, AFilePassedOverKeepsItsAttributeAndIsNeverStubbed) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // The file is written again in each round, so both modes start alike.
        tree.File("a.txt", "data");
        const std::string path = tree.base() + "a.txt";
        values.backup_or_archive = mode;
        PutBatch batch(s.app, s.app.requests[0], values, texts, *this);
        batch.Begin({{"a.txt"}}, 4, std::time(nullptr));
        // stored is left set before the step, to show that TransferNextFile clears it.
        s.app.requests[0].stored = true;
        ASSERT_TRUE(batch.TransferNextFile());
        EXPECT_FALSE(s.app.requests[0].stored) << "each put starts unstored";
        EXPECT_EQ(batch.AfterTransfer(0, false), 0);
        FileAttributeData after;
        ASSERT_TRUE(GetFileAttributesLong(path, &after)) << "the file is still there";
        EXPECT_TRUE(after.attributes & engine::FILE_ATTRIBUTE_ARCHIVE);
        // A ".qvd" file next to the file would mean a stub was made.
        EXPECT_FALSE(std::filesystem::exists(path + ".qvd"));
        EXPECT_EQ(ReadFile(path), "data");
    }
}
