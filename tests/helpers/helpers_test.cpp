/*
 * Tests the engine helpers for folder creation, message boxes, SQL quoting, long-path file access,
 * privilege switching and host adapter lookup. The HelpersTest fixture gives each test a fresh
 * temporary folder. It also registers a presenter tied to the test's own thread, so each message
 * box a helper raises lands in boxes_ and is answered with box_answer_ instead of being shown.
 * Folder creation takes its question as a callback, and the tests record those questions apart
 * from boxes. Adapter lookup runs over FakeInterfaces, a hand-built list shaped like the one
 * getifaddrs returns, while get_host_info runs against the real host.
 */
#include "engine/helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

using namespace engine;

namespace fs = std::filesystem;

namespace {

// One call to the presenter: the text, the style flags and the timeout in seconds it was given.
struct Box {
    std::string text;
    uint32_t type;
    uint32_t seconds;
};

// A temporary folder per test, and a presenter on this thread that records every box it is asked to
// show and answers with a chosen value.
class HelpersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl must be a writable buffer, and
        // afterwards it holds the path of the created folder.
        std::string tmpl = (fs::temp_directory_path() / "pellary-helpers-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // Registering with this thread's id makes the test thread the one on which
        // timed_message_box presents. The lambda captures this, so it must not be called after the
        // fixture is gone.
        set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes_.push_back({text, type, seconds});
                return box_answer_;
            },
            platform::CurrentThreadId());
    }
    void TearDown() override {
        // Unregistering here keeps a later test or helper call from reaching a lambda whose
        // fixture has already been destroyed.
        set_message_box_presenter(nullptr, 0);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    std::string path(const std::string& relative) const { return (root_ / relative).string(); }
    // The file holds one byte, so it is a non-empty regular file that blocks a folder of the same
    // name.
    void make_file(const std::string& relative) const { std::ofstream(root_ / relative) << "x"; }

    fs::path root_;
    std::vector<Box> boxes_;
    // IDOK unless a test sets another answer before its call.
    uint32_t box_answer_ = IDOK;
};

// ---- create_folder_path

TEST_F(HelpersTest, CreateFolderPathResultsQuestionsAndFolders) {
    // The question is the full target path followed by this text, so for "a/b/c" it is the
    // temporary folder's "a/b/c" path, two newlines and the sentence.
    const std::string kAsk = "\n\nDoes Not Exist. Do you want to create it?";
    struct Case {
        const char* name;
        const char* existing_folder;  // made before the call, or null
        const char* path;             // relative to the temporary folder
        // Whether the helper is told to ask before creating anything.
        bool ask;
        // What the question callback returns whenever it is called.
        uint32_t answer;
        int32_t result;
        // Whether the question callback must be called, and then exactly once.
        bool asked;
        std::vector<const char*> folders_after;  // must exist afterwards
        std::vector<const char*> absent_after;   // must not exist afterwards
    } cases[] = {
        {"existing, asking", "d", "d", true, IDYES, 106, false, {"d"}, {}},
        {"existing, not asking", "d", "d", false, IDYES, 106, false, {"d"}, {}},
        {"existing with trailing separator", "d", "d/", true, IDYES, 106, false, {"d"}, {}},
        {"declined with No", nullptr, "a/b/c", true, IDNO, 7, true, {}, {"a"}},
        {"declined with Cancel", nullptr, "a/b/c", true, IDCANCEL, 2, true, {}, {"a"}},
        {"Yes to All", nullptr, "a/b/c", true, IDYESTOALL, 1136, true, {"a", "a/b", "a/b/c"}, {}},
        {"OK", nullptr, "a/b/c", true, IDOK, 1, true, {"a", "a/b", "a/b/c"}, {}},
        {"without asking", nullptr, "a/b/c", false, IDNO, 107, false, {"a", "a/b", "a/b/c"}, {}},
        {"partly existing", "a/b", "a/b/c/d", false, IDNO, 107, false, {"a/b/c", "a/b/c/d"}, {}},
        {"doubled separators", nullptr, "a//b/", false, IDNO, 107, false, {"a", "a/b"}, {}},
    };
    // Each case starts from an empty temporary folder, because earlier cases leave folders behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directory(root_);
        if (c.existing_folder) fs::create_directories(root_ / c.existing_folder);
        std::vector<std::string> questions;
        auto question = [&](const std::string& text) {
            questions.push_back(text);
            return c.answer;
        };
        // The declined cases expect "a" to be absent, so the question comes before the first
        // folder is made. An existing target, even one written with a trailing separator, is
        // reported without asking.
        EXPECT_EQ(create_folder_path(path(c.path), c.ask, question), c.result);
        if (c.asked) {
            // One question per call, even though "a/b/c" needs three folders.
            EXPECT_EQ(questions, std::vector<std::string>{path(c.path) + kAsk});
        } else {
            EXPECT_TRUE(questions.empty());
        }
        for (const char* f : c.folders_after) EXPECT_TRUE(fs::is_directory(root_ / f)) << f;
        for (const char* f : c.absent_after) EXPECT_FALSE(fs::exists(root_ / f)) << f;
        // Whether folder creation succeeds or is declined, it raises no message box; only the
        // question callback is used.
        EXPECT_TRUE(boxes_.empty());
    }
}

TEST_F(HelpersTest, CreateFolderPathStripsLongPathPrefixForQuestionAndCreation) {
    std::string target = path("x/y");
    std::vector<std::string> questions;
    // The literal is the four characters backslash, backslash, question mark, backslash. The
    // helper must drop them both from the path it puts in the question and from the path it
    // creates.
    int32_t rc = create_folder_path("\\\\?\\" + target, true, [&](const std::string& text) {
        questions.push_back(text);
        return IDOK;
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(questions, std::vector<std::string>{target + "\n\nDoes Not Exist. Do you want to create it?"});
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(HelpersTest, CreateFolderPathReportsWhatStoodInTheWay) {
    // 300 characters exceed the 255-byte limit that common Linux file systems put on a single
    // name. mkdir therefore fails on that component, while its parent "a" can still be made.
    const std::string long_name(300, 'n');
    struct Case {
        const char* name;
        std::string path;
        std::string message;
        std::vector<std::string> folders_after;  // created before the failure and kept
    } cases[] = {
        {"file of that name",
         path("f"),
         "Creation of folder " + path("f") + " failed.\nA file with the same name already exists.",
         {}},
        {"file in the middle", path("f/sub"), "Creation of folder " + path("f/") + " failed", {}},
        {"folder that cannot be made",
         path("a/" + long_name + "/c"),
         "Creation of folder " + path("a/" + long_name + "/") + " failed",
         {path("a")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directory(root_);
        make_file("f");
        boxes_.clear();
        bool asked = false;
        // Without asking, the question callback must stay unused. A failure returns 0 and is
        // reported through exactly one exclamation box with no timeout. The message names the path
        // up to and including the separator where creation stopped, so "f/sub" reports the
        // folder's "f/". Only an exact clash with a file adds the sentence about a file with the
        // same name.
        EXPECT_EQ(create_folder_path(c.path, false,
                                     [&](const std::string&) {
                                         asked = true;
                                         return IDOK;
                                     }),
                  0);
        EXPECT_FALSE(asked);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, c.message);
        EXPECT_EQ(boxes_[0].type, MB_ICONEXCLAMATION);
        EXPECT_EQ(boxes_[0].seconds, 0u);
        // Folders made before the failing component stay in place and are not removed again.
        for (const auto& f : c.folders_after) EXPECT_TRUE(fs::is_directory(f)) << f;
        EXPECT_TRUE(fs::is_regular_file(root_ / "f"));
    }
}

// ---- timed_message_box

TEST_F(HelpersTest, TimedMessageBoxOffTheUserInterfaceThreadAnswersOkAndShowsNothing) {
    // A presenter answer of IDCANCEL would show in the result if the worker's call reached the
    // presenter, so IDOK here proves that it was bypassed.
    box_answer_ = IDCANCEL;
    uint32_t answer = 0;
    // The worker is not the registered thread, so the call answers IDOK without presenting, and
    // the 30-second timeout is never waited out.
    std::thread worker([&] { answer = timed_message_box("from a worker", MB_YESNO, 30); });
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(boxes_.empty());

    // A null presenter registered for this same thread leaves nothing to show, and the call again
    // answers IDOK.
    set_message_box_presenter(nullptr, platform::CurrentThreadId());
    EXPECT_EQ(timed_message_box("before registration", MB_YESNO, 0), IDOK);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HelpersTest, TimedMessageBoxPassesStyleAndSecondsAndReturnsTheAnswer) {
    struct Case {
        uint32_t type;
        uint32_t seconds;
        uint32_t answer;
        // The style the presenter receives, which some cases give as a plain number. The two
        // MB_ADD_OKCANCEL cases with the exclamation icon expect the same value whether or not
        // MB_OKCANCEL is also passed, so adding it a second time changes nothing.
        uint32_t shown_type;
    } cases[] = {
        {MB_OK, 0, IDOK, MB_OK},
        {MB_ICONEXCLAMATION, 30, IDOK, MB_ICONEXCLAMATION},
        {MB_YESNO | MB_ICONQUESTION, 0, IDNO, 36},
        {MB_ICONEXCLAMATION | MB_SETFOREGROUND, 30, IDOK, 65584},
        {MB_ADD_OKCANCEL | MB_ICONEXCLAMATION, 0, IDCANCEL, 49},
        {MB_ADD_OKCANCEL | MB_OKCANCEL | MB_ICONEXCLAMATION, 0, IDOK, 49},
        {MB_ADD_OKCANCEL, 7, IDOK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        boxes_.clear();
        box_answer_ = c.answer;
        // The presenter's answer comes back unchanged, and the seconds reach it as given, 0
        // included.
        EXPECT_EQ(timed_message_box("question", c.type, c.seconds), c.answer);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "question");
        EXPECT_EQ(boxes_[0].type, c.shown_type);
        EXPECT_EQ(boxes_[0].seconds, c.seconds);
    }
}

// ---- sql_quote_append

TEST(SqlQuoteAppend, QuotesAndDoublesEmbeddedQuotes) {
    // The text is appended inside single quotes, with each embedded quote doubled. "it's" becomes
    // 'it''s' and a lone quote becomes four quotes, while backslashes and spaces pass through
    // untouched.
    struct Case {
        const char* before;
        const char* text;
        const char* after;
    } cases[] = {
        {"", "it's", "'it''s'"},
        {"", "", "''"},
        {"", "'", "''''"},
        {"STOR ", "\\home\\ann\\a b.txt", "STOR '\\home\\ann\\a b.txt'"},
        {"RETR ", "''x''", "RETR '''''x'''''"},
    };
    for (const auto& c : cases) {
        // out starts non-empty in some cases to show that the call appends after what is there
        // rather than replacing it.
        std::string out = c.before;
        sql_quote_append(out, c.text);
        EXPECT_EQ(out, c.after) << c.text;
    }
}

// ---- long-path file access

TEST_F(HelpersTest, AttributesFollowTypeNameAndOwnerWrite) {
    // Each kind of entry the attribute mapping tells apart is made here: directories, names
    // starting with a dot, a file without owner write permission and a FIFO.
    fs::create_directory(root_ / "dir");
    fs::create_directory(root_ / ".hiddendir");
    make_file("plain.txt");
    make_file(".hidden");
    make_file("readonly.txt");
    // 0444 clears the owner write bit, which maps to FILE_ATTRIBUTE_READONLY.
    ASSERT_EQ(::chmod(path("readonly.txt").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        // Directories map to FILE_ATTRIBUTE_DIRECTORY and regular files to FILE_ATTRIBUTE_ARCHIVE.
        // A leading dot adds HIDDEN, a missing owner write bit adds READONLY, and the FIFO maps to
        // NORMAL alone. A trailing separator or "/." still finds a directory, but after a regular
        // file it makes the path invalid.
        uint32_t attributes;
    } cases[] = {
        {"dir", FILE_ATTRIBUTE_DIRECTORY},
        {"dir/", FILE_ATTRIBUTE_DIRECTORY},
        {".hiddendir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {".hiddendir/", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"plain.txt", FILE_ATTRIBUTE_ARCHIVE},
        {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"readonly.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"fifo", FILE_ATTRIBUTE_NORMAL},
        {"dir/.", FILE_ATTRIBUTE_DIRECTORY},
        {"missing", INVALID_FILE_ATTRIBUTES},
        {"plain.txt/", INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases) EXPECT_EQ(long_path_get_attributes(path(c.name)), c.attributes) << c.name;
}

TEST_F(HelpersTest, FopenOpensCloseOnExecAndCreateDirectoryReportsCreation) {
    // The file is written through the helper and then read back through it, so both modes must
    // open the same file.
    FILE* f = long_path_fopen(path("data.bin"), "wb");
    ASSERT_NE(f, nullptr);
    // The descriptor carries FD_CLOEXEC, so programs this process executes do not inherit the
    // file.
    EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(std::fputs("abc", f), 1);
    std::fclose(f);
    f = long_path_fopen(path("data.bin"), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "abc");
    std::fclose(f);
    // Opening for reading gives nullptr when a folder on the way does not exist.
    EXPECT_EQ(long_path_fopen(path("missing/data.bin"), "rb"), nullptr);

    // Nonzero means the folder was created. An existing folder and a missing parent both give 0,
    // so the helper creates no parents.
    EXPECT_NE(long_path_create_directory(path("new"), nullptr), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "new"));
    EXPECT_EQ(long_path_create_directory(path("new"), nullptr), 0);
    EXPECT_EQ(long_path_create_directory(path("missing/new"), nullptr), 0);
}

// ---- enable_privilege

TEST(EnablePrivilege, SucceedsOnlyForRootAndSaysSoOtherwise) {
    // Both enabling and disabling are checked, and each must give the same outcome.
    for (bool enable : {true, false}) {
        testing::internal::CaptureStdout();
        int rc = enable_privilege("SeSecurityPrivilege", enable);
        std::string out = testing::internal::GetCapturedStdout();
        // Only an effective user id of 0 succeeds silently. Any other user gets 0 and the notice
        // on standard output, which is the stream captured here.
        if (::geteuid() == 0) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out, "The token does not have the specified privilege. \n");
        }
    }
}

// ---- host information

HostInfo unknown_host(const char* address) {
    // Starts a HostInfo as a failed lookup must leave it: zeroed, with the given address and
    // "Unknown" in every name, so a case that finds nothing can be checked against these same
    // values.
    HostInfo info{};
    std::strcpy(info.host_name, "Unknown");
    std::strcpy(info.address, address);
    std::strcpy(info.adapter_name, "Unknown");
    std::strcpy(info.adapter_description, "Unknown");
    return info;
}

// An interface list as getifaddrs hands it back: link-layer entries first, then addresses.
class FakeInterfaces {
  public:
    // One interface entry, of which only the fields for its family are used.
    struct Entry {
        const char* name;
        int family;               // AF_PACKET, AF_INET, or 0 for an entry without address
        const char* address;      // AF_INET
        std::vector<uint8_t> hw;  // AF_PACKET
    };
    // Each vector is sized once here and never resized, so the ifa_next, ifa_name and ifa_addr
    // pointers into them stay valid while the object lives. The list must not be used after the
    // object is gone.
    explicit FakeInterfaces(const std::vector<Entry>& entries)
        : names_(entries.size()), addresses_(entries.size()), list_(entries.size()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            names_[i] = entries[i].name;
            ifaddrs& ifa = list_[i];
            // Entries are chained in the given order, with the last one ending the list, so the
            // lookup meets them as listed.
            ifa.ifa_next = i + 1 < entries.size() ? &list_[i + 1] : nullptr;
            ifa.ifa_name = names_[i].data();
            // The storage and the ifaddrs were value-initialized, so every address starts zeroed
            // and an entry of family 0 keeps a null ifa_addr.
            auto* storage = &addresses_[i];
            if (entries[i].family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(storage);
                in->sin_family = AF_INET;
                EXPECT_EQ(inet_pton(AF_INET, entries[i].address, &in->sin_addr), 1);
                ifa.ifa_addr = reinterpret_cast<sockaddr*>(storage);
            } else if (entries[i].family == AF_PACKET) {
                auto* ll = reinterpret_cast<sockaddr_ll*>(storage);
                ll->sll_family = AF_PACKET;
                // sll_halen records the full length, 20 for the long entry, although sll_addr
                // itself has room for only 8 bytes.
                ll->sll_halen = static_cast<unsigned char>(entries[i].hw.size());
                // Long link-layer addresses run past sll_addr into the rest of the storage, as they do
                // in the system's own list.
                std::memcpy(reinterpret_cast<unsigned char*>(storage) + offsetof(sockaddr_ll, sll_addr),
                            entries[i].hw.data(), entries[i].hw.size());
                ifa.ifa_addr = reinterpret_cast<sockaddr*>(storage);
            }
        }
    }
    const ifaddrs* list() const { return list_.empty() ? nullptr : &list_[0]; }

  private:
    std::vector<std::string> names_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<ifaddrs> list_;
};

TEST(HostAdapter, WalkFindsTheInterfaceCarryingTheAddress) {
    const std::vector<uint8_t> mac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    const std::vector<uint8_t> zero6(6, 0);
    // 20 bytes, so the test can check that the lookup keeps only the first 8.
    std::vector<uint8_t> long_hw(20);
    for (size_t i = 0; i < long_hw.size(); ++i) long_hw[i] = static_cast<uint8_t>(0xa0 + i);
    const FakeInterfaces interfaces({
        {"lo", AF_PACKET, nullptr, zero6},
        {"pell0", AF_PACKET, nullptr, mac},
        {"pellib0", AF_PACKET, nullptr, long_hw},
        {"pelltun0", 0, nullptr, {}},
        {"lo", AF_INET, "127.0.0.1", {}},
        {"pell0", AF_INET, "192.0.2.7", {}},
        {"pell0", AF_INET, "198.51.100.1", {}},
        {"pelltun0", AF_INET, "10.8.0.2", {}},
        {"pellib0", AF_INET, "10.9.0.1", {}},
        {"pellib0", AF_INET, "198.51.100.1", {}},
    });
    struct Case {
        const char* address;
        int rc;
        const char* adapter;  // also its description: none of these has a driver
        std::vector<uint8_t> hw;
    } cases[] = {
        {"192.0.2.7", 0, "pell0", mac},
        {"127.0.0.1", 0, "lo", zero6},
        {"198.51.100.1", 0, "pell0", mac},  // the first interface in the list wins
        {"10.8.0.2", 0, "pelltun0", {}},    // no link layer: no hardware address
        {"10.9.0.1", 0, "pellib0", std::vector<uint8_t>(long_hw.begin(), long_hw.begin() + 8)},
        {"127.0.1.1", -1, "Unknown", {}},
        {"0.0.0.0", -1, "Unknown", {}},
    };
    // On a miss the lookup returns -1 and leaves every field as unknown_host set it, including a
    // hardware length of zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        HostInfo info = unknown_host(c.address);
        EXPECT_EQ(find_host_adapter(interfaces.list(), &info), c.rc);
        EXPECT_STREQ(info.adapter_name, c.adapter);
        EXPECT_STREQ(info.adapter_description, c.adapter);
        EXPECT_STREQ(info.address, c.address);
        ASSERT_EQ(info.hw_address_length, c.hw.size());
        EXPECT_EQ(std::vector<uint8_t>(info.hw_address, info.hw_address + info.hw_address_length), c.hw);
    }
    HostInfo info = unknown_host("127.0.0.1");
    // A null list finds nothing and also gives -1.
    EXPECT_EQ(find_host_adapter(nullptr, &info), -1);
}

TEST(GetHostInfo, ThisHostGivesDottedAddressAndConsistentAdapter) {
    HostInfo info;
    // Filling with 0x5a first exposes any field the call leaves unwritten, because such a field
    // has no terminating zero byte for the memchr checks below to find.
    std::memset(&info, 0x5a, sizeof info);
    int rc = get_host_info(&info);
    // -1 is accepted because the test host may have no adapter carrying its address; either way,
    // the fields must be well formed.
    ASSERT_TRUE(rc == 0 || rc == -1);
    ASSERT_NE(std::memchr(info.host_name, 0, sizeof info.host_name), nullptr);
    ASSERT_NE(std::memchr(info.address, 0, sizeof info.address), nullptr);
    ASSERT_NE(std::memchr(info.adapter_name, 0, sizeof info.adapter_name), nullptr);
    ASSERT_NE(std::memchr(info.adapter_description, 0, sizeof info.adapter_description), nullptr);
    in_addr parsed;
    // Even on failure the address must parse as dotted IPv4 text.
    EXPECT_EQ(inet_pton(AF_INET, info.address, &parsed), 1) << info.address;
    EXPECT_STRNE(info.host_name, "");
    EXPECT_LE(info.hw_address_length, 8u);
    if (rc == 0) {
        EXPECT_STRNE(info.address, "0.0.0.0");
        EXPECT_STRNE(info.adapter_name, "Unknown");
        EXPECT_STRNE(info.adapter_description, "Unknown");
    } else {
        // On failure the hardware address is empty with a zero first byte, and both adapter names
        // stay "Unknown".
        EXPECT_EQ(info.hw_address_length, 0u);
        EXPECT_EQ(info.hw_address[0], 0);
        EXPECT_STREQ(info.adapter_name, "Unknown");
        EXPECT_STREQ(info.adapter_description, "Unknown");
    }
}

}  // namespace
