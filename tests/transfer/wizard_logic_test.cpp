// The transfer wizard's plain logic: the page order of each direction and its buttons, the options
// check, the review text, the run list over a real folder tree, the put driver's steps and
// judgements, the names the server pages list and the readers of the stand-in's own listing lines.
#include "transfer/wizard_logic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>

#include "app/cabinet.h"
#include "app/file_attributes.h"
#include "app/server_paths.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "server/listing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"
#include "transfer/put_options.h"

namespace fs = std::filesystem;

namespace {

// Records the boxes shown on this thread and answers them in turn (OK when none is left).
class Boxes {
  public:
    // The presenter is registered for the current thread only, so boxes raised on other threads
    // are not captured. Each call records the text and type, then returns the front of answers, or
    // IDOK once the queue is empty. With answers {IDRETRY, IDIGNORE}, the first box gets Retry,
    // the second Ignore, and any third OK.
    Boxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t) {
                texts.push_back(text);
                types.push_back(type);
                if (answers.empty()) return engine::IDOK;
                const uint32_t a = answers.front();
                answers.pop_front();
                return a;
            },
            platform::CurrentThreadId());
    }
    // The presenter lambda captures this, so it is removed here before the object and its vectors
    // go away.
    ~Boxes() { engine::set_message_box_presenter(nullptr, 0); }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    // Answers are consumed from the front, one per box.
    std::deque<uint32_t> answers;
};

// Local calendar time at 12:00, with tm_isdst -1 letting mktime decide daylight saving. Noon keeps
// a one-hour shift from moving the result into another day.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 2024-03-15 becomes year 124, month 2, day 15.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// A folder made unique by mkdtemp and removed with all its contents when the object is destroyed.
// Its helpers create files and folders under it and return absolute paths as strings.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "pellary-wizard-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of a
        // non-const string.
        root_ = mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root_, ec);
    }
    // Missing parent folders are created first; the default content is one byte, "x".
    std::string File(const std::string& relative, const std::string& data = "x") {
        fs::create_directories((root_ / relative).parent_path());
        WriteFile(root_ / relative, data);
        return (root_ / relative).string();
    }
    std::string Folder(const std::string& relative) {
        fs::create_directories(root_ / relative);
        return (root_ / relative).string();
    }
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

// Builds one listing line with fixed dates and record attributes, so only the name, size and
// folder flag vary between calls. The reader tests check which of those fixed fields come back
// out.
std::string Line(const std::string& name, uint64_t size, bool folder = false) {
    archive::ListingEntry e;
    e.folder = folder;
    e.size = size;
    e.modified = "20240304:130509";
    e.captured = "20240305:070000";
    e.discard = "20310304";
    e.recfm = "FB";
    e.lrecl = "80";
    e.blksize = "8000";
    e.name = name;
    return archive::listing_line(e, false);
}

// Returns an owned cabinet; the driver fixture pushes three of these to see how each one's
// encrypt, compress and local settings become request flags.
std::unique_ptr<CCabinet> Cabinet(const std::string& name, bool encrypt, bool compress, bool local) {
    auto c = std::make_unique<CCabinet>();
    c->SetName(name);
    c->SetEncrypt(encrypt);
    c->SetCompress(compress);
    c->SetLocal(local);
    return c;
}

}  // namespace

// ---- pages and buttons ----

TEST(WizardPages, EachDirectionHasItsOwnSetWhicheverWasChosenBefore) {
    using V = std::vector<int>;
    // Starts on the direction page and follows WizardNextPage until it returns -1, so the vector
    // is the whole page order for one direction.
    auto walk = [](int direction) {
        V pages{kWizardDirectionPage};
        for (int p = WizardNextPage(kWizardDirectionPage, direction); p != -1;
             p = WizardNextPage(p, direction))
            pages.push_back(p);
        return pages;
    };
    // To contains page 1 but neither 4 nor 5, and From the reverse; both share 0, 3, 6, 7 and 8.
    const V to{0, 1, 3, 6, 7, 8}, from{0, 3, 4, 5, 6, 7, 8};
    // Whatever was chosen before, back on the first page the new choice decides alone.
    for (const V& order :
         {walk(kWizardToArchive), walk(kWizardFromArchive), walk(kWizardToArchive), walk(kWizardFromArchive)})
        EXPECT_TRUE(order == to || order == from);
    // After the alternating walks, each direction is checked exactly again, so a walk cannot leave
    // state that changes the next one.
    EXPECT_EQ(walk(kWizardToArchive), to);
    EXPECT_EQ(walk(kWizardFromArchive), from);
    // With no direction chosen, the first page has no next page.
    EXPECT_EQ(WizardNextPage(kWizardDirectionPage, std::nullopt), -1) << "no direction yet";
    // The local-file page never belongs to a From-Archive run, the server pages never to a To one.
    EXPECT_EQ(WizardNextPage(kWizardLocalFilesPage, kWizardFromArchive), -1);
    EXPECT_EQ(WizardNextPage(kWizardFolderPage, kWizardToArchive), -1);
    // The complete page is the last of a To run.
    EXPECT_EQ(WizardNextPage(kWizardCompletePage, kWizardToArchive), -1);
}

TEST(WizardPages, ButtonsPerPage) {
    // Each row is a page, whether the local list is empty, whether it became empty by a removal,
    // and the Back, Next and Finish states expected. The local-file rows trace a session: only
    // emptied-by-removal turns Back off as well.
    struct Case {
        int page;
        bool empty, emptied;
        bool back, next, finish;
    } cases[] = {
        {kWizardDirectionPage, true, false, false, false, false},
        {kWizardLocalFilesPage, true, false, true, false, false},  // on showing: Back only
        {kWizardLocalFilesPage, false, false, true, true, false},  // an entry added
        {kWizardLocalFilesPage, true, true, false, false, false},  // the last entry removed
        {kWizardLocalFilesPage, false, true, true, true, false},   // added again
        {kWizardCabinetPage, true, false, true, true, false},
        {kWizardFolderPage, true, false, true, true, false},
        {kWizardServerFilesPage, true, false, true, true, false},
        {kWizardOptionsPage, true, false, true, true, false},
        {kWizardReviewPage, true, false, true, true, false},
        {kWizardCompletePage, false, false, false, false, true},  // Finish without Back
    };
    for (const Case& c : cases) {
        const WizardButtons b = WizardButtonsOf(c.page, c.empty, c.emptied);
        EXPECT_EQ(b.back, c.back) << c.page << c.empty << c.emptied;
        EXPECT_EQ(b.next, c.next) << c.page << c.empty << c.emptied;
        EXPECT_EQ(b.finish, c.finish) << c.page;
    }
}

// ---- options ----

TEST(WizardOptions, RetentionPeriods) {
    Boxes boxes;
    const std::time_t now = LocalNoon(2026, 1, 1);
    // From 1926, 99,999 days stays within the limit, while the same count from 2026 passes 2199.
    // The limit is on the end date, not on the count alone.
    const std::time_t early = LocalNoon(1926, 1, 1);  // 99,999 days from here ends in 2199
    const std::string kInvalid = kWizardInvalidPeriodText;
    // Number and unit as typed, the time counted from, and the box texts expected in order; no
    // texts means the check must return true.
    struct Case {
        std::string number, unit;
        std::time_t now;
        std::vector<std::string> boxes;
    } cases[] = {
        {"0", "Days", now, {}},
        {"7", "Years", now, {}},
        {"99999", "Days", early, {}},
        {"100000", "Days", early, {kInvalid}},
        {"99999", "Days", now, {kInvalid}},  // ends after 2199
        {"173", "Years", now, {}},           // 2199
        {"174", "Years", now, {kInvalid}},   // 2200
        {"", "Days", now, {"Please specify a retention period or expiry date", kInvalid}},
        {"12a", "Days", now, {"Invalid retention period or expiry date", kInvalid}},
        // Eight digits are an expiry date elsewhere: here only a count, so refused.
        {"20301231", "Days", now, {kInvalid}},
        {"12345678", "Days", now, {"Invalid month in expiry date", kInvalid}},
    };
    // Recorded boxes are cleared per case, so an earlier case's texts cannot leak into the next
    // comparison.
    for (const Case& c : cases) {
        boxes.texts.clear();
        boxes.types.clear();
        // The result must be true exactly when no box is expected. Every refusal ends with the
        // general invalid-period text, sometimes after a more specific one, as the empty input
        // shows.
        EXPECT_EQ(CheckWizardRetention(c.number, c.unit, c.now), c.boxes.empty()) << c.number << c.unit;
        EXPECT_EQ(boxes.texts, c.boxes) << c.number << c.unit;
        // Only the last box's type is checked, and only when some box appeared.
        if (!boxes.types.empty()) {
            EXPECT_EQ(boxes.types.back(), engine::MB_ICONEXCLAMATION);
        }
    }
}

// ---- review ----

TEST(WizardReviewLines, EachDirectionInOrder) {
    // direction keeps its default, which the expected heading shows to be To-Archive. Blank lines
    // are a single space, and the entries follow last in the order given.
    WizardReview to;
    to.cabinet = "Documents";
    to.retention_number = "30";
    to.retention_unit = "Days";
    to.entries = {"/home/ann/a.txt", "/home/ann/tree"};
    EXPECT_EQ(WizardReviewLines(to),
              (std::vector<std::string>{
                  "The following files will be transferred to cabinet:", " ", "    Documents", " ",
                  "The files will be kept on the server for:", " ", "    30 Days", " ",
                  "Existing files will not be replaced.", " ", "/home/ann/a.txt", "/home/ann/tree"}));
    // The From review lists no entries; the replace wording and the target folder take the place
    // of the retention lines.
    WizardReview from;
    from.direction = kWizardFromArchive;
    from.cabinet = "Documents";
    from.replace = true;
    from.target_folder = "/home/ann/out";
    EXPECT_EQ(
        WizardReviewLines(from),
        (std::vector<std::string>{"The following files will be transferred from cabinet:", " ",
                                  "    Documents", " ", "Existing files will be replaced,", " ",
                                  "The files will be transferred to folder:", " ", "    /home/ann/out"}));
}

// ---- the run list over a folder tree ----

class RunListTest : public ::testing::Test {
  protected:
    // Strips the root plus "/" from each path. std::min turns a path shorter than that base into
    // an empty string instead of letting substr throw out_of_range.
    std::vector<std::string> Relative(const WizardRunList& list) const {
        std::vector<std::string> out;
        const std::string base = tree.root().string() + "/";
        for (const std::string& p : list.paths) out.push_back(p.substr(std::min(base.size(), p.size())));
        return out;
    }
    // Members are destroyed in reverse order, so the boxes presenter is removed before the tree is
    // deleted.
    TempTree tree;
    Boxes boxes;
};

TEST_F(RunListTest, FoldersBecomeTheirFilesOrAStepOfTheirOwn) {
    using V = std::vector<std::string>;
    // The empty folder becomes a step of its own. "only" is given with a trailing slash and comes
    // back as "only", followed by its files and its empty subfolder "other". The hidden file is
    // kept.
    tree.Folder("empty");
    tree.File("only/sub/a.txt", "aaaa");
    tree.File("only/sub/.hidden", "hh");
    tree.Folder("only/other");
    tree.File("file.txt", "12345");
    const WizardRunList list =
        CollectWizardRunList({tree.Path("empty"), tree.Path("only") + "/", tree.Path("file.txt")});
    V got = Relative(list);
    // The walk's order within a folder is the file system's; the entries keep theirs.
    ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "empty");
    EXPECT_EQ(got[1], "only");
    EXPECT_EQ(got[5], "file.txt");
    // The three entries inside "only" are sorted because their walk order belongs to the file
    // system.
    V middle(got.begin() + 2, got.begin() + 5);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (V{"only/other", "only/sub/.hidden", "only/sub/a.txt"}));
    // Only the files count: 4 + 2 + 5 = 11 bytes, and folders add nothing.
    EXPECT_EQ(list.total_bytes, 4 + 2 + 5);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(RunListTest, AMissingEntryAsksAbortRetryIgnore) {
    const std::string a = tree.File("a.txt"), b = tree.File("b.txt");
    const std::string gone = tree.Path("gone.txt");
    // Retry finds it still missing, then Ignore skips it.
    boxes.answers = {engine::IDRETRY, engine::IDIGNORE};
    EXPECT_EQ(CollectWizardRunList({a, gone, b}).paths, (std::vector<std::string>{a, b}));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "File not found:" + gone);
    // The box offers Abort, Retry and Ignore with the exclamation icon.
    EXPECT_EQ(boxes.types[0], engine::MB_ABORTRETRYIGNORE | engine::MB_ICONEXCLAMATION);
    // Retry after the file came takes it.
    boxes.texts.clear();
    boxes.answers.clear();
    // This presenter replaces the one Boxes installed. It writes the missing file before answering
    // Retry, so the retry finds it and gone keeps its place between a and b after a single box.
    engine::set_message_box_presenter(
        [&](const std::string& text, uint32_t, uint32_t) {
            boxes.texts.push_back(text);
            WriteFile(gone, "now");
            return engine::IDRETRY;
        },
        platform::CurrentThreadId());
    EXPECT_EQ(CollectWizardRunList({a, gone, b}).paths, (std::vector<std::string>{a, gone, b}));
    EXPECT_EQ(boxes.texts.size(), 1u);
    // Removed so the Abort case below sees it missing again.
    fs::remove(gone);
    // Abort keeps what was collected before.
    Boxes again;
    again.answers = {engine::IDABORT};
    EXPECT_EQ(CollectWizardRunList({a, gone, b}).paths, (std::vector<std::string>{a}));
}

TEST_F(RunListTest, LinkedFoldersAreNotEnteredAndNamesTheServerCannotTakeAreSkipped) {
    tree.File("d/a.txt");
    // The link points d/loop back at d itself; the result shows it is neither entered nor listed.
    fs::create_directory_symlink(tree.root() / "d", tree.root() / "d" / "loop");
    tree.File("d/bad\\name.txt");
    std::vector<std::string> got = Relative(CollectWizardRunList({tree.Path("d")}));
    EXPECT_EQ(got, (std::vector<std::string>{"d/a.txt"}));
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The first 18 characters are the fixed text "Invalid file name:", followed by the refused
    // path.
    EXPECT_EQ(boxes.texts[0].substr(0, 18), "Invalid file name:");
}

// ---- the put driver ----

class WizardDriverTest : public ::testing::Test, public GetBatchPrompts {
  protected:
    // Three cabinets: Docs encrypts and compresses, Plain does neither, and Local compresses and
    // is marked local. values starts with a 30-day retention and a pass phrase.
    void SetUp() override {
        s.app.cabinets.push_back(Cabinet("Docs", true, true, false));
        s.app.cabinets.push_back(Cabinet("Plain", false, false, false));
        s.app.cabinets.push_back(Cabinet("Local", false, true, true));
        values.cabinet = "Docs";
        values.retention_number = "30";
        values.retention_unit = "Days";
        values.passphrase = "secret phrase";
        values.now = std::time(nullptr);
    }
    // The replace prompt answers a fixed 7 and is never recorded.
    int Replace(const std::string&) override { return 7; }
    // Records caption, message and whether the all choice was offered ("all" or "-"). It answers
    // from failed_answers in turn, or 7 once the queue is empty.
    int TransferFailed(const std::string& caption, const std::string& message, bool allow) override {
        asked.push_back(caption + "|" + message + "|" + (allow ? "all" : "-"));
        if (failed_answers.empty()) return 7;
        const int a = failed_answers.front();
        failed_answers.pop_front();
        return a;
    }
    // Runs a batch over the app's first request, with this fixture as its prompts. Only the paths
    // of the run list are filled; total_bytes keeps its default.
    WizardPutBatch Batch(const std::vector<std::string>& paths) {
        WizardPutBatch batch(s.app, s.app.requests[0], values, *this);
        WizardRunList list;
        list.paths = paths;
        batch.Begin(list);
        return batch;
    }

    TempHome home;
    AppUnderTest s;
    TempTree tree;
    Boxes boxes;
    WizardPutValues values;
    std::vector<std::string> asked;
    std::deque<int> failed_answers;
};

// The text is "modified=" plus the timestamp, then " FSIZE=" plus the size, then the suffix as
// given, which supplies its own leading space. With the first argument true the text is empty, as
// for the folder step below.
TEST_F(WizardDriverTest, OptionTexts) {
    EXPECT_EQ(WizardOptionText(false, "20240315:120000", 3, " RETPD=30"),
              "modified=20240315:120000 FSIZE=3 RETPD=30");
    EXPECT_EQ(WizardOptionText(false, "20240315:120000", 0, " RETPD=30 replace"),
              "modified=20240315:120000 FSIZE=0 RETPD=30 replace");
    EXPECT_EQ(WizardOptionText(true, "20240315:120000", 3, " RETPD=30"), "");
    // The suffix is " RETPD=" plus the number, with " replace" appended when values.replace is
    // set.
    EXPECT_EQ(WizardOptionSuffix(values), " RETPD=30");
    values.replace = true;
    EXPECT_EQ(WizardOptionSuffix(values), " RETPD=30 replace");
}

TEST_F(WizardDriverTest, StepsCarryTheWholePathFlagsAndTime) {
    const std::string a = tree.File("a.txt", "abc");
    const std::string empty = tree.Folder("empty");
    // UTIME_OMIT leaves the access time alone while the modification time becomes local noon on
    // 2024-03-15. That is why the option text below reads modified=20240315:120000.
    struct timespec times[2] = {{0, UTIME_OMIT}, {LocalNoon(2024, 3, 15), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    values.replace = true;
    WizardPutBatch batch = Batch({a, empty});
    engine::TransferRequest& r = s.app.requests[0];
    // Bits the engine set in an earlier step are carried; others are not.
    r.flags = engine::TF_REPLACE_ALL | engine::TF_SKIP_ALL_IN_USE | engine::TF_REPLACE | engine::TF_QUIET;
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(r.function, "put");
    EXPECT_EQ(r.local_path, a);
    // The server name is the whole local path in the server's form, beginning with a backslash.
    EXPECT_EQ(r.server_name, *LocalToServerPath(a));
    EXPECT_EQ(r.server_name.front(), '\\');
    EXPECT_EQ(r.option_text, "modified=20240315:120000 FSIZE=3 RETPD=30 replace");
    // The replace choice travels in the text only.
    EXPECT_EQ(r.flags,
              engine::TF_REPLACE_ALL | engine::TF_SKIP_ALL_IN_USE | engine::TF_ENCRYPT | engine::TF_COMPRESS);
    EXPECT_EQ(r.passphrase, "secret phrase");
    EXPECT_EQ(r.area, "Docs");
    EXPECT_EQ(r.local_size, 3);
    // file_number counts from 1; file_count is the length of the run list, here 2.
    EXPECT_EQ(r.file_number, 1);
    EXPECT_EQ(r.file_count, 2);
    // Zero lets the batch go on to the next step.
    EXPECT_EQ(batch.AfterTransfer(0, false), 0);
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(r.flags & engine::TF_FOLDER, engine::TF_FOLDER);
    EXPECT_EQ(r.option_text, "");
    EXPECT_EQ(r.server_name, *LocalToServerPath(empty));
    EXPECT_FALSE(batch.TransferNextFile());

    // Plain adds no flags, while a name matching none of the app's cabinets gets both encrypt and
    // compress.
    struct Case {
        const char* cabinet;
        uint32_t flags;
    } cases[] = {
        {"Plain", 0},
        {"Unknown", engine::TF_ENCRYPT | engine::TF_COMPRESS},
    };
    for (const Case& c : cases) {
        values.cabinet = c.cabinet;
        WizardPutBatch one = Batch({a});
        // Flags are zeroed before each step so nothing is carried over from the previous case.
        r.flags = 0;
        ASSERT_TRUE(one.TransferNextFile());
        EXPECT_EQ(r.flags, c.flags) << c.cabinet;
    }
    // A local-storage cabinet needs a staging drive; without one the batch stops.
    values.cabinet = "Local";
    WizardPutBatch local = Batch({a});
    EXPECT_FALSE(local.TransferNextFile());
    EXPECT_TRUE(local.stopped());
    EXPECT_EQ(r.return_code, 8);
}

TEST_F(WizardDriverTest, AFileThatCannotBeReadGoesWithSizeZeroAndNow) {
    const std::string gone = tree.Path("gone.txt");
    WizardPutBatch batch = Batch({gone});
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(batch.TransferNextFile());
    const std::string& text = s.app.requests[0].option_text;
    EXPECT_EQ(text.substr(0, 9), "modified=");
    // The 15 characters after "modified=" are the timestamp. Its digits have fixed width, so the
    // string comparison orders them as times.
    EXPECT_GE(text.substr(9, 15), ServerTimeStamp(before));
    // Spaces on both sides make the match the whole size field, with the retention suffix after
    // it.
    EXPECT_NE(text.find(" FSIZE=0 "), std::string::npos);
}

TEST_F(WizardDriverTest, ServerNamesOfMoreThan251CharactersStopTheBatch) {
    // "/" + 250 characters is 251 in the server's form; one more is refused.
    const std::string root = tree.root().string();
    // Appends chunks of at most 200 'n' separated by "/" until the path reaches exactly length.
    // With a 20-character root, p starts at 21, grows by 200 to 221, gets "/" for 222, then takes
    // the last 29 to reach 251.
    auto path_of = [&](size_t length) {
        std::string p = root + "/";
        while (p.size() < length) {
            const size_t left = length - p.size();
            p += std::string(std::min<size_t>(left, 200), 'n');
            if (p.size() < length) p += "/";
        }
        return p;
    };
    const std::string fits = path_of(251), too_long = path_of(252);
    ASSERT_EQ(fits.size(), 251u);
    fs::create_directories(fs::path(fits).parent_path());
    WriteFile(fits, "x");
    fs::create_directories(fs::path(too_long).parent_path());
    WriteFile(too_long, "y");
    // The first step passes; the too-long second one stops the whole batch with one box, so the
    // third never runs.
    WizardPutBatch batch = Batch({fits, too_long, fits});
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(s.app.requests[0].server_name.size(), 251u);
    EXPECT_EQ(batch.AfterTransfer(0, false), 0);
    EXPECT_FALSE(batch.TransferNextFile());
    EXPECT_TRUE(batch.stopped());
    EXPECT_EQ(boxes.texts, std::vector<std::string>{
                               "Target Filename too log.\n\n. Filename must not exceed 251 characters"});
    // Five bytes in two two-byte sequences and one ASCII byte count as 3 characters: the limit is
    // counted in UTF-8 characters, not bytes.
    EXPECT_EQ(CharacterCount("\xc3\xa9t\xc3\xa9"), 3u);
}

// Each row gives the steps in the batch, the return code, whether the user cancelled, the
// logon_failure class, the queued answers, the expected result, and the expected prompt prefix.
// With one step, codes 0 and 4 are silent. With several, answer 1 continues with 0, while 7, 2 and
// 1136 give 8 in the rows shown.
TEST_F(WizardDriverTest, AfterTransferForOneAndSeveralSteps) {
    const std::string a = tree.File("a.txt"), b = tree.File("b.txt");
    struct Case {
        int steps, rc;
        bool cancelling;
        int failure_class;
        std::deque<int> answers;
        int result;
        std::string prompt;  // the box or the failed prompt's caption
    } cases[] = {
        {1, 0, false, 0, {}, 0, ""},
        {1, 4, false, 0, {}, 0, ""},
        {1, 8, false, 0, {}, 8, "Transfer failed for " + a + ". See messages for details"},
        {1, 8, false, 2, {}, 8, ""},  // the file exists: the progress dialog told already
        {1, 20, true, 0, {}, 8, "Transfer cancelled."},
        {2, 0, false, 0, {}, 0, ""},
        {2, 4, false, 0, {}, 0, ""},
        {2, 8, false, 0, {1}, 0, "Transfer failed, continue?|" + a + "\n\nTransfer failed.\n\nDo you wish"},
        {2, 8, false, 2, {7}, 8, "Transfer failed, continue?"},
        {2, 8, false, 0, {2}, 8, "Transfer failed, continue?"},
        {2, 20, true, 0, {1}, 0, "Transfer Cancelled, continue?|" + a + "\n\nTransfer Cancelled.\n\nDo you"},
        {2, 20, true, 0, {1136}, 8, "Transfer Cancelled, continue?"},
    };
    for (const Case& c : cases) {
        asked.clear();
        boxes.texts.clear();
        failed_answers = c.answers;
        WizardPutBatch batch =
            Batch(c.steps == 1 ? std::vector<std::string>{a} : std::vector<std::string>{a, b});
        ASSERT_TRUE(batch.TransferNextFile());
        s.app.requests[0].logon_failure = c.failure_class;
        EXPECT_EQ(batch.AfterTransfer(c.rc, c.cancelling), c.result) << c.steps << " " << c.rc;
        // The failed prompt wins if one was asked, then the first box. Prefixes are compared so
        // long message tails need not be spelled out.
        const std::string seen = !asked.empty() ? asked[0] : !boxes.texts.empty() ? boxes.texts[0] : "";
        EXPECT_EQ(seen.substr(0, c.prompt.size()), c.prompt) << c.steps << " " << c.rc;
        if (c.prompt.empty()) {
            EXPECT_TRUE(seen.empty()) << seen;
        }
    }
    // Restores the class on the shared request after the loop.
    s.app.requests[0].logon_failure = 0;
}

TEST_F(WizardDriverTest, YesToAllHoldsButACancelledStepStillAsks) {
    const std::string a = tree.File("a.txt"), b = tree.File("b.txt"), c = tree.File("c.txt");
    // 1136 answers the first failure, after which yes_to_all is set; 7 answers the later cancelled
    // step.
    failed_answers = {1136, 7};
    WizardPutBatch batch = Batch({a, b, c});
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(batch.AfterTransfer(8, false), 0);
    EXPECT_TRUE(batch.yes_to_all());
    ASSERT_TRUE(batch.TransferNextFile());
    // Yes-to-all lets the second failure continue without asking, so asked stays at one.
    EXPECT_EQ(batch.AfterTransfer(8, false), 0);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_TRUE(batch.TransferNextFile());
    // A cancelled step still asks, and without the all choice; the queued 7 then stops the batch
    // with 8.
    EXPECT_EQ(batch.AfterTransfer(20, true), 8);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find("|-"), std::string::npos);  // without "Yes to &All"
}

// The archive attribute stays set after a warning (rc 4) and after rc 0 without stored. It is
// cleared only when rc is 0 and the request reports stored.
TEST_F(WizardDriverTest, ADoneFileIsRecordedAsArchived) {
    const std::string a = tree.File("a.txt", "abc");
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesLong(a, &data));
    ASSERT_NE(data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE, 0u);
    WizardPutBatch failed = Batch({a});
    ASSERT_TRUE(failed.TransferNextFile());
    EXPECT_EQ(failed.AfterTransfer(4, false), 0);
    ASSERT_TRUE(GetFileAttributesLong(a, &data));
    EXPECT_NE(data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE, 0u) << "a warning is not done";
    // rc 0 without the file stored: the engine passed it over (replace answered No, identical).
    WizardPutBatch passed_over = Batch({a});
    ASSERT_TRUE(passed_over.TransferNextFile());
    EXPECT_EQ(passed_over.AfterTransfer(0, false), 0);
    ASSERT_TRUE(GetFileAttributesLong(a, &data));
    EXPECT_NE(data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE, 0u) << "a file passed over was not archived";
    WizardPutBatch done = Batch({a});
    ASSERT_TRUE(done.TransferNextFile());
    // Set after the step has begun and before AfterTransfer reads it.
    s.app.requests[0].stored = true;
    EXPECT_EQ(done.AfterTransfer(0, false), 0);
    ASSERT_TRUE(GetFileAttributesLong(a, &data));
    EXPECT_EQ(data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE, 0u);
}

// ---- the server pages ----

TEST(WizardListNames, TopFolderAndMask) {
    // The cabinet name in front is dropped, the remaining segments are joined with backslashes,
    // and "\*" is appended; the cabinet alone lists just "*".
    EXPECT_EQ(WizardFolderListName("Documents"), "*");
    EXPECT_EQ(WizardFolderListName("Documents/a"), "a\\*");
    EXPECT_EQ(WizardFolderListName("Documents/a/b"), "a\\b\\*");
    // An empty folder gives the mask alone; otherwise the folder, a backslash and the mask.
    EXPECT_EQ(WizardFileListName("", "*"), "*");
    EXPECT_EQ(WizardFileListName("a\\b", "*"), "a\\b\\*");
    EXPECT_EQ(WizardFileListName("a\\b", "*.txt"), "a\\b\\*.txt");
}

// Only folder lines contribute names. A listing holding nothing but a file gives an empty vector.
TEST(WizardFolderReader, DirLinesSortedShortOnesSkipped) {
    const std::string header = archive::listing_header(false);
    EXPECT_EQ(FillFolder({header, Line("a.txt", 3), std::string(archive::kListingTrailer)}),
              std::vector<std::string>{})
        << "no folder: no children";
    // The 73-character line ends before the name column, so it is skipped. The folder names come
    // back sorted.
    std::string short_dir = Line("", 0, true);  // the name column is never reached
    ASSERT_EQ(short_dir.size(), 73u);
    EXPECT_EQ(FillFolder({header, Line("zeta", 0, true), Line("Alpha", 0, true), short_dir,
                          Line("beta", 0, true), Line("file", 9), std::string(archive::kListingTrailer)}),
              (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    // Only the first 255 characters of a line are looked at.
    const std::string long_name(300, 'L');
    // The name column begins at offset 73 and reading stops at 255, so 255 - 73 = 182 of the 300
    // 'L's remain.
    EXPECT_EQ(FillFolder({Line(long_name, 0, true)}), std::vector<std::string>{std::string(255 - 73, 'L')});
}

// Rows begin after a header. Short lines and folder lines are skipped, and a trailer ending in
// "\r" still closes the listing.
TEST(WizardListingReader, RowsFieldsHeadersAndShortLines) {
    const std::string header = archive::listing_header(false);
    const std::string trailer(archive::kListingTrailer);
    std::string short_line = Line("", 5);
    ASSERT_EQ(short_line.size(), 73u);
    // The size column shows 1234 as "1234 " and 200,000 bytes as " 195K", because 200,000 / 1024
    // is 195.3.
    const std::vector<WizardListingRow> rows =
        ParseServerListing({header, Line("a.txt", 1234), short_line, Line("sub", 0, true),
                            Line("b c.txt", 200'000), trailer + "\r"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Name(), "a.txt");
    EXPECT_EQ(rows[0].Size(), "1234 ");
    EXPECT_EQ(rows[0].Modified(), "20240304:130509");
    EXPECT_EQ(rows[0].Captured(), "20240305:070000");
    EXPECT_EQ(rows[0].Discard(), "20310304");
    EXPECT_EQ(rows[1].Name(), "b c.txt");
    EXPECT_EQ(rows[1].Size(), " 195K");
    // A second header begins the rows again.
    const std::vector<WizardListingRow> again =
        ParseServerListing({header, Line("a.txt", 1), trailer, header, Line("z.txt", 2), trailer});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Name(), "z.txt");

    // The entries of a run: all rows, or the selected ones; DSN keeps record format and length.
    std::vector<GetEntry> all = WizardGetEntries(rows, nullptr, false, 2);
    // With no selection every row becomes an entry. The path gets a leading backslash, the size is
    // trimmed, and the record format stays empty without the DSN flag.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "\\a.txt");
    EXPECT_EQ(all[0].size, "1234");
    EXPECT_EQ(all[0].bytes, 1234);
    // The last argument is passed on to FormatListingTime as given.
    EXPECT_EQ(all[0].modified, FormatListingTime("20240304:130509", 2));
    EXPECT_EQ(all[0].recfm, "");
    const std::vector<size_t> second{1};
    std::vector<GetEntry> chosen = WizardGetEntries(rows, &second, true, 0);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].path, "\\b c.txt");
    // With the DSN flag, the record format and record length are joined by "/".
    EXPECT_EQ(chosen[0].recfm, "FB/80");
    // bytes is read back from " 195K", giving 195 * 1024 = 199,680 rather than the original
    // 200,000.
    EXPECT_EQ(chosen[0].bytes, 195 * 1024);
    // A name that cannot become a local one is never retrieved.
    const std::vector<WizardListingRow> unsafe = ParseServerListing({Line("..", 1), Line("x/y", 1)});
    EXPECT_TRUE(WizardGetEntries(unsafe, nullptr, false, 0).empty());
}
