// The per-file step of an item run: server names, option texts, flags, the log lines of files that
// cannot go, retries and stub documents, over real files on disk.
#include "scheduler/scheduled_file_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/server_paths.h"
#include "engine/transferrequest.h"
#include "scheduler/scheduled_item_enumerator.h"
#include "tests/scheduler/scheduler_fixture.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Stands in for the run's surroundings. It records every log line, each return code with whether a
// request came with it, and each stub, and it answers with fixed values. A test then reads what
// the per-file step asked for.
class RecordingServices : public ScheduledFileServices {
  public:
    void LogBoth(CScheduledItem&, TransferRequest&, const std::string& text) override {
        both.push_back(text);
    }
    void LogSchedule(CScheduledItem&, const std::string& text) override { schedule.push_back(text); }
    // The code is also raised on the item, so the item's return_code shows the run's result.
    void SetItemReturnCode(int rc, CScheduledItem& item, TransferRequest* request) override {
        codes.push_back({rc, request != nullptr});
        item.RaiseReturnCode(rc);
    }
    std::string ClassSetting() override { return "FILE"; }
    bool VerifyTransfers() override { return verify; }
    std::optional<CCabinet> FindCabinet(const std::string& name) override {
        for (const CCabinet& c : cabinets)
            if (c.GetName() == name) return c;
        return std::nullopt;
    }
    Identity LoggedOn() override { return identity; }
    // The stamp is the phrase's length, so "current phrase" gives 14.
    int64_t PassPhraseStamp(const std::string& phrase) override {
        return static_cast<int64_t>(phrase.size());
    }
    uint32_t PassPhraseChecksum(const std::string&) override { return 99; }
    int ReplaceFileWithStub(const std::string& local, const std::string& server, bool binary, int64_t size,
                            const std::string& cabinet, const std::string& server_class) override {
        stubs.push_back(local + "|" + server + "|" + (binary ? "I" : "A") + "|" + std::to_string(size) + "|" +
                        cabinet + "|" + server_class);
        return stub_result;
    }
    std::time_t Now() override { return now; }

    std::vector<std::string> both, schedule, stubs;
    std::vector<std::pair<int, bool>> codes;
    std::vector<CCabinet> cabinets;
    // The logged-on user's enterprise, user and current pass phrase. When they match the item's
    // owner, the runtime pass phrase can be used.
    Identity identity{"ACME", "ann", "current phrase"};
    bool verify = false;
    int stub_result = 0;
    std::time_t now = 1'765'000'000;
};

// Known cabinets neither encrypt nor compress, so put flags come from the list alone. keep_path
// defaults to true to match the lists that List builds; a mismatch is what raises the
// changed-options warning.
CCabinet Cabinet(const std::string& name, bool local = false, bool keep_path = true) {
    CCabinet c;
    c.SetName(name);
    c.SetLocal(local);
    c.SetEncrypt(false);
    c.SetCompress(false);
    c.SetKeepPath(keep_path);
    return c;
}

class FileRequestTest : public SchedulerTest {
  protected:
    // The source folder gets an empty subfolder, a 5-byte a.txt whose size shows as local_size 5,
    // and a file whose name holds a backslash, which cannot become a server name.
    FileRequestTest() {
        src_ = Path("src") + "/";
        fs::create_directories(src_ + "sub");
        std::ofstream(src_ + "a.txt") << "12345";
        std::ofstream(src_ + "bad\\name") << "x";
        item_.number = 3;
        item_.enterprise = "ACME";
        item_.userid = "ann";
        services_.cabinets = {Cabinet("Documents")};
    }

    CScheduledItemFileList& List(std::vector<std::string> files) {
        // The item's lists are replaced by one put list over the source folder, with 10 days'
        // retention and the transfer time as its modified stamp. The returned reference stays
        // valid while the item owns the list.
        item_.lists.clear();
        auto list = std::make_unique<CScheduledItemFileList>();
        list->folder = src_;
        list->local_folder = src_;
        list->files = std::move(files);
        list->cabinet = "Documents";
        list->keep_path = 1;
        list->retention_mode = 1;
        list->retention_value = "10";
        list->retention_unit = "Days";
        list->modified_timestamp = "Transfer Time";
        item_.lists.push_back(std::move(list));
        return *item_.lists.back();
    }

    // Sets up the first file of the item's list on the request; false when there is none.
    bool First() {
        // A new enumerator starts the walk over the current lists, so a case can change the list
        // and call First again.
        enumerator_ = std::make_unique<CScheduledItemEnumerator>(&item_, false, EnumeratorSetup{});
        enumerator_->Start();
        return SetUpScheduledFileTransfer(item_, *enumerator_, request_, services_);
    }

    std::string src_;
    CScheduledItem item_;
    RecordingServices services_;
    TransferRequest request_;
    std::unique_ptr<CScheduledItemEnumerator> enumerator_;
};

TEST(ScheduledServerName, KeepPathStoreAsAndPlainNames) {
    const std::string base = "/home/ann/base/";
    struct Case {
        std::string path;
        bool folder, store_as, keep_path;
        std::string pattern, expected;
    };
    const Case cases[] = {
        {"/home/ann/base/d1/d2/f.txt", false, true, false, "**\\*.*", "d1\\d2\\f.txt"},
        {"/home/ann/base/d1/d2/f.txt", false, true, true, "arc\\**\\*", "arc\\d1\\d2\\f.txt"},
        {"/home/ann/base/f.txt", false, true, false, "**\\*.*", "\\f.txt"},
        {"/home/ann/base/d1/f.txt", false, false, true, "", "\\home\\ann\\base\\d1\\f.txt"},
        {"/home/ann/base/d1/f.txt", false, false, false, "", "f.txt"},
        {"/home/ann/base/d1", true, false, true, "", "\\home\\ann\\base\\d1"},
        // A folder has no name of its own: without keep-path a run never sends one.
        {"/home/ann/base/d1", true, false, false, "", ""},
    };
    // With store-as, the base is cut off and the part of the pattern before ** goes in front:
    // d1/d2/f.txt under "arc\**\*" gives "arc\d1\d2\f.txt", and a file right in the base keeps a
    // leading backslash. Without store-as, keep-path gives the whole local path in backslashes;
    // otherwise only the file name is used.
    for (const Case& c : cases)
        EXPECT_EQ(ScheduledServerName(c.path, c.folder, base, c.store_as, c.keep_path, c.pattern)
                      .value_or("<none>"),
                  c.expected)
            << c.path << " " << c.pattern;
    // A backslash inside a local name gives no value at all, not an empty one.
    EXPECT_FALSE(ScheduledServerName("/home/ann/base/a\\b", false, base, false, true, ""));
}

TEST(ScheduledPutOptionText, TimesRetentionSizeAndSingleRetrieval) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 14 December 2026 10:05:09 in local
    // time. mktime makes the expected stamps local, and the file time is one day older.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    const std::time_t now = std::mktime(&t);
    const std::time_t file_time = now - 86400;
    struct Case {
        std::string stamp;
        int mode;
        std::string unit, value;
        bool sret;
        std::string expected;
    };
    const Case cases[] = {
        {"Transfer Time", 1, "Days", "10", false, "modified=20261214:100509 retpd=10 fsize=42"},
        {"File", 1, "Days", "10", false, "modified=20261213:100509 retpd=10 fsize=42"},
        {"20200101:080000", 0, "", "20301231", false, "modified=20200101:080000 expdt=20301231 fsize=42"},
        {"File", 0, "", "20301231", true, "modified=20261213:100509 expdt=20301231 fsize=42 SRET=P"},
    };
    for (const Case& c : cases) {
        // "Transfer Time" stamps with now, "File" stamps with the file time, and any other stamp
        // passes through unchanged. Mode 1 turns a days value into retpd, mode 0 passes the value
        // as expdt, and single retrieval adds SRET=P.
        PutOptionInputs in{c.stamp, file_time, now, c.mode, c.unit, c.value, 42, c.sret};
        EXPECT_EQ(ScheduledPutOptionText(in).value_or("<none>"), c.expected) << c.stamp;
    }
    // A period that gives no days is no option text at all.
    EXPECT_FALSE(ScheduledPutOptionText({"File", file_time, now, 1, "Weeks", "3", 42, false}));
}

TEST_F(FileRequestTest, FlagsOfAPut) {
    struct Case {
        const char* what;
        std::function<void(CScheduledItemFileList&, RecordingServices&)> set;
        uint32_t expected;
    };
    // Every scheduled put carries these two flags.
    const uint32_t base = TF_SCHEDULED | TF_SKIP_ALL_IN_USE;
    const Case cases[] = {
        {"plain", [](auto&, auto&) {}, base},
        {"replace", [](auto& l, auto&) { l.replace = 1; }, base | TF_REPLACE},
        {"replace, only changed by attribute",
         [](auto& l, auto&) {
             // Only-changed by attribute swaps TF_REPLACE for TF_OVERWRITE, while only-changed by
             // days keeps TF_REPLACE.
             l.replace = l.only_changed = 1;
             l.only_changed_rule = 0;
         },
         base | TF_OVERWRITE},
        {"replace, only changed by days",
         [](auto& l, auto&) {
             l.replace = l.only_changed = 1;
             l.only_changed_rule = 1;
             l.days = 3;
         },
         base | TF_REPLACE},
        {"local storage",
         [](auto& l, auto& s) {
             // A local-storage cabinet adds its own flag. An unknown cabinet gets TF_ENCRYPT and
             // TF_COMPRESS, which the known cabinets turn off.
             l.replace = l.only_changed = 1;
             s.cabinets = {Cabinet("Documents", true)};
         },
         base | TF_REPLACE | TF_LOCAL_STORAGE},
        {"unknown cabinet", [](auto& l, auto&) { l.cabinet = "Elsewhere"; }, base | TF_ENCRYPT | TF_COMPRESS},
        {"verify and permissions",
         [](auto& l, auto& s) {
             s.verify = true;
             l.permissions = 1;
         },
         base | TF_VERIFY | TF_SAVE_PERMISSIONS},
    };
    for (const Case& c : cases) {
        // The services are reset and the known cabinet restored, since the local-storage case
        // replaces it.
        services_ = RecordingServices();
        services_.cabinets = {Cabinet("Documents")};
        c.set(List({"a.txt"}), services_);
        ASSERT_TRUE(First()) << c.what;
        EXPECT_EQ(request_.flags, c.expected) << c.what;
        EXPECT_EQ(request_.function, "put");
        EXPECT_EQ(request_.local_size, 5);
    }
}

TEST_F(FileRequestTest, APutOfAFileAndOfAFolder) {
    CScheduledItemFileList& list = List({"a.txt", "sub"});
    // keep_path is off on both the list and the cabinet, so no warning is logged and the server
    // name is the bare file name.
    list.keep_path = 0;
    list.keep_versions = 1;
    // Text mode makes binary 0, and keep_versions adds VERSION(+1) after the size.
    list.text_mode = 1;
    services_.cabinets = {Cabinet("Documents", false, false)};
    ASSERT_TRUE(First());
    EXPECT_EQ(request_.server_name, "a.txt");
    EXPECT_EQ(request_.option_text.substr(0, 9), "modified=");
    EXPECT_NE(request_.option_text.find(" retpd=10 fsize=5 VERSION(+1)"), std::string::npos);
    EXPECT_EQ(request_.binary, 0);
    EXPECT_EQ(request_.file_number, 1);
    ASSERT_EQ(services_.both.size(), 1u);
    EXPECT_EQ(services_.both[0],
              "File 1,put,Local Filename: " + src_ + "a.txt,Archive Cabinet: Documents,Filename: a.txt");

    // The folder entry became a folder of the list's folders, empty: without keep-path it has no
    // name of its own on the server and is passed over, as archiving it at once passes it over.
    EXPECT_FALSE(SetUpScheduledFileTransfer(item_, *enumerator_, request_, services_));
    // The folder gets no name, so the call returns false and leaves no log line and no return
    // code.
    EXPECT_EQ(services_.both.size(), 1u) << ::testing::PrintToString(services_.both);
    EXPECT_TRUE(services_.codes.empty());
}

// A run sends the folders that archiving the same selection at once sends: an empty folder goes as
// itself when names keep their path, and the list's own folder, which the walk hands out first
// when the chosen entries leave no file at its top, never goes.
TEST_F(FileRequestTest, AFolderGoesOnlyWithItsPathAndNeverTheListsOwn) {
    for (const bool keep_path : {false, true}) {
        services_ = RecordingServices();
        // The cabinet's keep_path always matches the list's, so no warning line is written.
        services_.cabinets = {Cabinet("Documents", false, keep_path)};
        CScheduledItemFileList& list = List({"sub"});
        list.keep_path = keep_path ? 1 : 0;
        list.keep_versions = 1;
        const bool sent = First();
        EXPECT_TRUE(services_.codes.empty()) << keep_path;
        if (!keep_path) {
            // Without keep-path, the only entry is passed over silently.
            EXPECT_FALSE(sent);
            EXPECT_TRUE(services_.both.empty()) << ::testing::PrintToString(services_.both);
            continue;
        }
        ASSERT_TRUE(sent);
        EXPECT_EQ(request_.local_path, src_ + "sub");
        EXPECT_EQ(request_.server_name, LocalToServerPath(src_ + "sub").value_or("<none>"));
        EXPECT_EQ(request_.flags & TF_FOLDER, TF_FOLDER);
        // A folder gets none of the modified, retention or size options, only the version option.
        EXPECT_EQ(request_.option_text, " VERSION(+1)");
        ASSERT_EQ(services_.both.size(), 1u);
        EXPECT_NE(services_.both[0].find(",put,Local Folder: " + src_ +
                                         "sub,Archive Cabinet: Documents,Folder: " + request_.server_name),
                  std::string::npos)
            << services_.both[0];
        // Nothing follows the folder, because the list's own folder is never handed out as a
        // transfer.
        EXPECT_FALSE(SetUpScheduledFileTransfer(item_, *enumerator_, request_, services_));
    }
}

TEST_F(FileRequestTest, FilesThatCannotGoAreReportedAndPassedOver) {
    // A missing file and a name with a backslash come before a.txt. Each is logged with return
    // code 8 and a request, and the walk goes on to a.txt.
    List({"gone.txt", "bad\\name", "a.txt"});
    ASSERT_TRUE(First());
    EXPECT_EQ(request_.local_path, src_ + "a.txt");
    // The two reasons sit at positions 1 and 3 of the five lines.
    ASSERT_EQ(services_.both.size(), 5u);
    EXPECT_EQ(services_.both[1], "Unable to transfer " + src_ + "gone.txt. File not found.");
    EXPECT_NE(services_.both[3].find("cannot keep a name that contains \\"), std::string::npos);
    EXPECT_EQ(services_.codes, (std::vector<std::pair<int, bool>>{{8, true}, {8, true}}));
    EXPECT_FALSE(SetUpScheduledFileTransfer(item_, *enumerator_, request_, services_));

    // A retention period that gives no days.
    List({"a.txt"}).retention_unit = "Fortnights";
    // An unknown unit such as "Fortnights" gives no days, so the only file is refused and First
    // returns false.
    EXPECT_FALSE(First());
    EXPECT_EQ(services_.both.back(), "Invalid retention period for " + src_ + "a.txt");
}

TEST_F(FileRequestTest, ChangedCabinetOptionsWarnAndTheFileStillGoes) {
    List({"a.txt"});
    // The list keeps paths but the cabinet no longer does. This logs a warning with code 2 and no
    // request, and the file still goes, named by the cabinet's rule as the full local path.
    services_.cabinets = {Cabinet("Documents", false, false)};
    ASSERT_TRUE(First());
    EXPECT_EQ(services_.both[0],
              "Warning: Cabinet options \"Keep Path\" and \"Store As\" have changed since the schedule was "
              "created.");
    EXPECT_EQ(services_.codes, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(item_.return_code, 2);
    EXPECT_EQ(request_.server_name, LocalToServerPath(src_ + "a.txt").value_or("<none>"));
}

TEST_F(FileRequestTest, RuntimePassPhraseOnlyForTheLoggedOnOwner) {
    CScheduledItemFileList& list = List({"a.txt"});
    list.cabinet = "Elsewhere";  // not in the list: encrypted
    // The item's owner matches the logged-on user, so the current phrase is used by both the
    // request and the enumerator, together with its stamp and checksum.
    list.runtime_pass_phrase = 1;
    list.saved_pass_phrase = "saved";
    ASSERT_TRUE(First());
    EXPECT_EQ(request_.passphrase, "current phrase");
    EXPECT_EQ(enumerator_->GetPassPhrase(), "current phrase");
    EXPECT_EQ(request_.passphrase_stamp, 14);
    EXPECT_EQ(request_.passphrase_check, 99u);

    // Another user is now logged on, so the saved phrase is used, and a warning is logged just
    // before the file's own line.
    services_.identity = {"ACME", "bob", "bob's phrase"};
    ASSERT_TRUE(First());
    EXPECT_EQ(request_.passphrase, "saved");
    EXPECT_EQ(services_.both[services_.both.size() - 2],
              "Runtime pass phrase not available for ACME/ann; saved pass phrase used");
}

TEST_F(FileRequestTest, AGetCreatesItsFolderAndAFolderEntryOnlyThat) {
    CScheduledItemFileList& list = List({"d1\\f.txt", "d2\\", "x\\y.txt"});
    // direction 1 makes a get. Server names join the list's server folder and the entry, local
    // paths join the local folder using slashes, and the list's class goes on the request.
    list.direction = 1;
    list.archiving_list = 0;
    list.folder = "\\docs\\";
    const std::string into = root_.string() + "/";
    list.local_folder = into;
    list.replace = 1;
    list.class_name = "DSN";
    // A file named x blocks the folder that x\y.txt needs.
    std::ofstream(Path("x")) << "a file where a folder should be";
    ASSERT_TRUE(First());
    EXPECT_EQ(request_.function, "get");
    EXPECT_EQ(request_.server_name, "\\docs\\d1\\f.txt");
    EXPECT_EQ(request_.local_path, into + "d1/f.txt");
    EXPECT_EQ(request_.class_, "DSN");
    EXPECT_EQ(request_.flags, TF_SCHEDULED | TF_SKIP_ALL_IN_USE | TF_REPLACE | TF_SHOW_DIRINFO);
    // The local folder for d1/f.txt is created before the transfer.
    EXPECT_TRUE(fs::is_directory(Path("d1")));
    // The folder entry is made and passed over; the file under a file cannot get its folder.
    EXPECT_FALSE(SetUpScheduledFileTransfer(item_, *enumerator_, request_, services_));
    EXPECT_TRUE(fs::is_directory(Path("d2")));
    EXPECT_EQ(services_.both.back(), "Unable to create " + into + "x/y.txt. Unable to create directory.");
    // The folder that cannot be created leaves return code 8 on the item.
    EXPECT_EQ(item_.return_code, 8);
}

TEST_F(FileRequestTest, RetriesCountPerFileUpToTheLimit) {
    struct Case {
        int limit;
        std::vector<int> failing_files;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {2, {5, 5, 5}, {true, true, false}},
        {2, {5, 5, 6, 6, 6}, {true, true, true, true, false}},
        {0, {5}, {false}},
        {1, {5, 5}, {true, false}},
        {-1, std::vector<int>(10, 5), std::vector<bool>(10, true)},
    };
    // Each case gets a fresh item, so counts start at zero. The limit applies per file, and a new
    // file number starts its own count: with limit 2, file 5 is retried twice, then file 6 gets
    // two retries of its own. A limit of 0 allows none, and -1 sets no limit.
    for (const Case& c : cases) {
        CScheduledItem item;
        item.retry_limit = c.limit;
        std::vector<bool> got;
        for (int file : c.failing_files) {
            request_.file_number = file;
            request_.flags = TF_REPLACE;
            got.push_back(RetryScheduledTransfer(request_, item, services_));
        }
        EXPECT_EQ(got, c.expected) << c.limit;
    }
    EXPECT_EQ(services_.both.back(), "Retrying transfer");
    // A retry turned TF_REPLACE alone into TF_RESTARTED.
    EXPECT_EQ(request_.flags, TF_RESTARTED);
    request_.flags = TF_REPLACE | TF_LOCAL_STORAGE;
    // A default item allows at least one retry. With TF_LOCAL_STORAGE set, the replace flag stays
    // beside TF_RESTARTED.
    CScheduledItem item;
    ASSERT_TRUE(RetryScheduledTransfer(request_, item, services_));
    EXPECT_EQ(request_.flags, TF_REPLACE | TF_LOCAL_STORAGE | TF_RESTARTED);
    // The same item and file have already used one retry, so a limit of 1 abandons the transfer.
    item.retry_limit = 1;
    EXPECT_FALSE(RetryScheduledTransfer(request_, item, services_));
    EXPECT_EQ(services_.both.back(), "Retry failed - Abandoning transfer of file");
}

TEST_F(FileRequestTest, ArchiveModeLeavesAStubAndSaysSo) {
    // The request looks like a finished binary put of a.txt into the Documents cabinet.
    request_.local_path = src_ + "a.txt";
    request_.server_name = "a.txt";
    request_.binary = 1;
    request_.local_size = 5;
    request_.area = "Documents";
    request_.class_ = "FILE";
    // Success writes a stub from the request's values and logs the success to the schedule log.
    EXPECT_EQ(FormatArchiveResult(item_, request_, services_), 0);
    EXPECT_EQ(services_.stubs, (std::vector<std::string>{src_ + "a.txt|a.txt|I|5|Documents|FILE"}));
    EXPECT_EQ(services_.schedule.back(), src_ + "a.txt successfully archived ");
    services_.stub_result = 8;
    // A failing stub's code is returned and logged.
    EXPECT_EQ(FormatArchiveResult(item_, request_, services_), 8);
    EXPECT_EQ(services_.schedule.back(), src_ + "a.txt archive failed rc=8");
    // A folder request gets no stub and returns 0.
    request_.flags = TF_FOLDER;
    EXPECT_EQ(FormatArchiveResult(item_, request_, services_), 0);
    EXPECT_EQ(services_.stubs.size(), 2u);
}

}  // namespace
