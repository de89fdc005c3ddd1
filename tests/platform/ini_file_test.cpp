/*
 * Tests platform::IniFile against real files in a temporary folder per test. The tests cover how
 * section and key names match, how unknown lines, order and line ends survive a rewrite, how
 * binary and integer values read, and how deletes reach every block of a section. Batches are
 * opened by Lock or IniFile::Batch and ended by Unlock or End. They nest, see their own writes and
 * save once at the outermost end. Peer starts the ini_file_peer program held on a pipe, so its
 * batches race the test's threads on one file. WriteInChild runs a write in a forked child with
 * fewer privileges or a file size limit, so that a failed save can be checked from outside.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

// posix_spawn hands this environment on to the peer.
extern char** environ;

namespace fs = std::filesystem;
using platform::IniDocument;
using platform::IniFile;

namespace {

// A temporary folder per test.
class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
        std::string tmpl = (fs::temp_directory_path() / "pellary-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // Some tests take the write permission away from a folder; it must come back for removal.
        std::error_code ec;
        // A folder left at 0555 can still be listed and searched, so the walk reaches everything
        // below it and gives each folder its write bit back.
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
            if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
        fs::remove_all(root_, ec);
    }

    // Defaults to the file that most tests use.
    std::string Path(const std::string& name = "profile.ini") const { return (root_ / name).string(); }
    // Lists only the folder's own entries, so a temporary or lock file left over from a save shows
    // up by name.
    std::set<std::string> Listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    // A failed stat leaves st zeroed and gives inode 0. Comparing inodes before and after a save
    // tells a file replaced by a new one from a file left alone.
    static ino_t Inode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Only the permission bits, including setuid, setgid and sticky, so that expectations can
        // be written as octal modes such as 0600.
        return st.st_mode & 07777;
    }

    fs::path root_;
};

// ini_file_peer (see its source) started held; Go lets it run its batches.
class Peer {
  public:
    // If the pipe cannot be made, the peer is never started: pid_ and go_fd_ stay -1, Go does
    // nothing and Wait returns -1.
    Peer(const std::string& path, const std::string& section, int count) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the peer, while the dup2 below gives it the read
        // end as standard input without that flag. If the peer inherited the write end, closing it
        // here would never give the peer an end of input.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        const std::string count_text = std::to_string(count);
        std::vector<char*> argv{const_cast<char*>(INI_FILE_PEER), const_cast<char*>(path.c_str()),
                                const_cast<char*>(section.c_str()), const_cast<char*>(count_text.c_str()),
                                nullptr};
        // A failed spawn sets pid_ to -1 but still keeps the write end, which Wait then closes.
        if (::posix_spawn(&pid_, INI_FILE_PEER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        // After the read end is closed, only the peer holds it, so the peer sees end of input once
        // go_fd_ is closed.
        go_fd_ = fds[1];
    }
    // Waiting in the destructor reaps the child even when a failed ASSERT leaves the test early,
    // and closing the pipe releases a peer that was never told to go.
    ~Peer() { Wait(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Go() {
        // One byte is enough, because the peer reads a single byte or end of input and then runs.
        if (go_fd_ >= 0 && ::write(go_fd_, "g", 1) != 1) ADD_FAILURE() << "cannot start the peer";
    }
    // Its exit code; -1 when it could not be started or ended by a signal.
    int Wait() {
        if (go_fd_ >= 0) ::close(go_fd_);  // an end of input lets it go too
        go_fd_ = -1;
        if (pid_ > 0) {
            int status = 0;
            // waitpid is retried only when a signal interrupts it.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            // Later calls find pid_ at -1 and return the stored code again.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exit_code_;
    }

  private:
    pid_t pid_ = -1;
    int go_fd_ = -1;
    int exit_code_ = -1;
};

// What a write run in a child process reported.
struct ChildWrite {
    // ok is the write's result, and error is the text it produced.
    bool ok = false;
    std::string error;
};

// Runs `write` in a forked child, as user 65534 when `drop_privileges` and the test runs as root
// (CI does, and root passes every permission check), and returns its result and error text.
ChildWrite WriteInChild(bool drop_privileges, const std::function<bool(std::string*)>& write) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, "pipe failed"};
    const pid_t pid = ::fork();
    // Only the child takes this branch; it closes its unused read end first.
    if (pid == 0) {
        ::close(fds[0]);
        // The order is groups, then group id, then user id, because once the user id is no longer
        // 0 the others could not be changed. Exit code 3 marks a failed drop, which the parent
        // sees as a failed child.
        if (drop_privileges && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        std::string error;
        // The report is a '1' or '0' for the result followed by the error text, so it is never
        // empty even when the error is.
        const std::string report = (write(&error) ? "1" : "0") + error;
        const bool sent =
            ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent closed its own write end first, so this read loop ends when the child exits.
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A nonzero exit, an end by signal or an empty report all count as a failed write with the
    // fixed text "the child failed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) return {false, "the child failed"};
    return {report[0] == '1', report.substr(1)};
}

TEST_F(IniFileTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    struct Case {
        const char* written_section;
        const char* written_key;
        const char* read_section;
        const char* read_key;
    };
    // Each case writes with one spelling and then reads and rewrites with another. The file must
    // keep the first spelling of both names, and matching folds case beyond ASCII, as "Ärger"
    // against "äRGER" shows. A "]" inside a section name is allowed.
    const Case cases[] = {
        {"Settings", "LastUser", "SETTINGS", "lastuser"},
        {"ACME/6a6f65", "Cabinet", "acme/6A6F65", "CABINET"},
        {"Software\\KYV SOFTWARE\\Pellary\\QUARLOW", "NoDrives", "SOFTWARE\\kyv software\\pellary\\Quarlow",
         "nodrives"},
        {"Ärger", "Größe", "äRGER", "GRÖßE"},
        {"a]b", "Key", "A]B", "kEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written_section);
        const std::string path = Path();
        fs::remove(path);
        IniFile ini(path);
        ASSERT_TRUE(ini.WriteString(c.written_section, c.written_key, "one"));
        EXPECT_EQ(ini.GetString(c.read_section, c.read_key), "one");
        ASSERT_TRUE(ini.WriteString(c.read_section, c.read_key, "two"));
        // The second write replaced the value in place instead of adding a line under the new
        // spelling.
        EXPECT_EQ(ReadFile(path), std::string("[") + c.written_section + "]\n" + c.written_key + "=two\n");
        EXPECT_EQ(ini.SectionNames(), std::vector<std::string>{c.written_section});
        EXPECT_EQ(ini.KeyNames(c.read_section), std::vector<std::string>{c.written_key});
    }
}

TEST_F(IniFileTest, NamesThatDifferBeyondCaseStayApart) {
    // Slash against backslash, an added space, ä against a, and a trailing backslash each make a
    // different name.
    const std::pair<const char*, const char*> pairs[] = {
        {"ACME/6a6f65", "ACME\\6a6f65"}, {"Key1", "Key 1"}, {"ä", "a"}, {"Software\\KYV", "Software\\KYV\\"}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first);
        const std::string path = Path();
        fs::remove(path);
        IniFile ini(path);
        ASSERT_TRUE(ini.WriteString(first, first, "1"));
        ASSERT_TRUE(ini.WriteString(second, second, "2"));
        EXPECT_EQ(ini.GetString(first, first), "1");
        EXPECT_EQ(ini.GetString(second, second), "2");
        // The second name is not found as a key under the first section, so the default comes
        // back.
        EXPECT_EQ(ini.GetString(first, second, "none"), "none");
        // Both sections are listed in the order in which they were first written.
        EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{first, second}));
    }
}

TEST_F(IniFileTest, CrLfReadsAsLfAndIsWrittenAsLf) {
    const std::string path = Path();
    // The file mixes CRLF line ends, a blank line, a comment, a line ending in two carriage
    // returns and a last line with no line end.
    WriteFile(path, "[Main]\r\nName=Ann\r\nCount= 7\r\n\r\n; note\r\nTwice=x\r\r\nLast=end");
    IniFile ini(path);
    EXPECT_EQ(ini.GetString("Main", "Name"), "Ann");
    // The value keeps its leading blank, and GetInt still reads 7 from it.
    EXPECT_EQ(ini.GetInt("Main", "Count", -1), 7);
    // "x\r\r\n" reads as "x", so the extra carriage return is dropped as well.
    EXPECT_EQ(ini.GetString("Main", "Twice"), "x");
    EXPECT_EQ(ini.GetString("Main", "Last"), "end");
    ASSERT_TRUE(ini.WriteString("Main", "Name", "Bob"));
    // After the rewrite every line ends in a lone LF, the blank and comment lines stay where they
    // were, and the last line gains its missing line end.
    EXPECT_EQ(ReadFile(path), "[Main]\nName=Bob\nCount= 7\n\n; note\nTwice=x\nLast=end\n");
}

TEST_F(IniFileTest, BinaryValuesTakeTheFrameworkForm) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // In the cases shown, each byte takes two characters in the file, so four bytes give eight and
    // an empty vector gives an empty value.
    const Case cases[] = {
        {{}, ""},
        {{0x3C}, "MD"},
        {{0x00, 0xFF, 0x10, 0x01}, "AAPPABBA"},
    };
    const std::string path = Path();
    IniFile ini(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(ini.WriteBinary("Bin", "v", c.bytes));
        EXPECT_EQ(ReadFile(path), std::string("[Bin]\nv=") + c.text + "\n");
        // read starts with a stray byte, which shows that GetBinary replaces the vector instead of
        // appending to it.
        std::vector<uint8_t> read{0x55};
        // "bin" and "V" read the value written under "Bin" and "v".
        ASSERT_TRUE(ini.GetBinary("bin", "V", &read));
        EXPECT_EQ(read, c.bytes);
    }

    // Every one of the 256 byte values makes the round trip.
    std::vector<uint8_t> every(256);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ini.WriteBinary("Bin", "every", every));
    std::vector<uint8_t> read;
    ASSERT_TRUE(ini.GetBinary("Bin", "every", &read));
    EXPECT_EQ(read, every);
}

TEST_F(IniFileTest, BinaryValuesNotInTheFormReadAsAbsent) {
    // Each of these is refused: odd lengths, lowercase, blanks before or after, and bytes outside
    // the form, such as a control byte or UTF-8 text.
    const char* bad[] = {"M", "MDA", "MQ", "md", "MD  ", " MD", "M\x01", "MD\xC3\x84"};
    const std::string path = Path();
    std::string text = "[Bin]\n";
    for (size_t i = 0; i < std::size(bad); ++i) text += "v" + std::to_string(i) + "=" + bad[i] + "\n";
    WriteFile(path, text);
    IniFile ini(path);
    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i]);
        std::vector<uint8_t> read{0x55};
        // A refused value reads as absent: the call returns false and leaves the output vector as
        // it was.
        EXPECT_FALSE(ini.GetBinary("Bin", "v" + std::to_string(i), &read));
        EXPECT_EQ(read, std::vector<uint8_t>{0x55});
    }
    std::vector<uint8_t> read;
    EXPECT_FALSE(ini.GetBinary("Bin", "missing", &read));
}

TEST_F(IniFileTest, IntegersReadAsAtoiReadsThem) {
    // Reading follows atoi: leading blanks and one sign are accepted, and digits are read up to
    // the first other character. Text without leading digits gives 0 and hex is not understood,
    // while values beyond the int range clamp to INT_MAX or INT_MIN. For example, " 12x" gives 12,
    // and "- 5" gives 0 because the sign must touch the digits.
    const std::pair<const char*, int> cases[] = {
        {"12", 12},
        {" 12x", 12},
        {"x", 0},
        {"", 0},
        {"-7", -7},
        {"+5", 5},
        {"\t-0012", -12},
        {"- 5", 0},
        {"0x1F", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    const std::string path = Path();
    std::string text = "[Int]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "v" + std::to_string(i) + "=" + cases[i].first + "\n";
    WriteFile(path, text);
    IniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(ini.GetInt("Int", "v" + std::to_string(i), 42), cases[i].second);
    }
    // Only a missing key or section gives the default; a present value that is no number gives 0.
    EXPECT_EQ(ini.GetInt("Int", "missing", 42), 42);
    EXPECT_EQ(ini.GetInt("Missing", "v0", -3), -3);
    ASSERT_TRUE(ini.WriteInt("Int", "negative", -42));
    // WriteInt stores decimal text, sign included.
    EXPECT_EQ(ini.GetString("Int", "negative"), "-42");
}

TEST_F(IniFileTest, LinesItDoesNotUnderstandAreKeptByteForByte) {
    // A 1 MiB line, to show that a very long line is kept whole.
    const std::string huge(1 << 20, 'x');
    // head holds text before any section, a comment with an equals sign, a line without "=", a
    // header missing its "]" and a line with an empty key. It also holds a 20-byte line built with
    // an explicit length so that it keeps a NUL byte and a lone carriage return, and the huge
    // line. All of these must come back unchanged.
    const std::string head =
        "text before any section\n"
        "stray=not a key before the first section\n"
        "; comment = with an equals sign\n"
        "[Main]\n"
        "  Spaced Key  =  spaced value  \n"
        "line without an equals sign\n"
        "[unclosed header\n"
        "=no key\n" +
        std::string("bin\0ary\x01\xff\xfe mid\rline\n", 20) + "# hash comment\n" + huge + "\n";
    const std::string tail = "\n[Other]\nk=v\n";
    const std::string path = Path();
    WriteFile(path, head + "Old=1\n" + tail);
    IniFile ini(path);

    // Blanks around the key name are ignored for matching, but the value keeps its own blanks.
    EXPECT_EQ(ini.GetString("Main", "spaced key"), "  spaced value  ");
    // Only two keys exist: the unclosed header does not start a new section, and lines without a
    // key name are kept as text inside [Main].
    EXPECT_EQ(ini.KeyNames("Main"), (std::vector<std::string>{"Spaced Key", "Old"}));
    ASSERT_TRUE(ini.WriteString("Main", "Old", "2"));
    ASSERT_TRUE(ini.WriteString("Main", "New", "3"));
    // New goes right after Old, the section's last key, ahead of the blank line that opens tail.
    EXPECT_EQ(ReadFile(path), head + "Old=2\nNew=3\n" + tail);

    // A key written anew keeps its spelling and the blanks around its "=".
    ASSERT_TRUE(ini.WriteString("MAIN", "SPACED KEY", "x"));
    std::string expected = head + "Old=2\nNew=3\n" + tail;
    // The original line is 31 characters: two blanks, "Spaced Key", two blanks, "=", two blanks,
    // "spaced value" and two blanks. Only the part after "=" is replaced, which gives "  Spaced
    // Key  =x".
    expected.replace(expected.find("  Spaced Key  =  spaced value  "), 31, "  Spaced Key  =x");
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(IniFileTest, OrderIsKeptAndNewKeysGoAtTheEndOfTheirSection) {
    const std::string path = Path();
    // B's keys are followed by a blank line before [A].
    WriteFile(path, "[B]\nb1=1\nb2=2\n\n[A]\na1=1\n");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("A", "a2", "2"));
    ASSERT_TRUE(ini.WriteString("B", "b3", "3"));
    ASSERT_TRUE(ini.WriteString("C", "c1", "1"));
    ASSERT_TRUE(ini.WriteString("B", "b1", "one"));
    // b3 lands after b2 but ahead of the blank line, and the new section C goes at the end of the
    // file with no blank line before it.
    EXPECT_EQ(ReadFile(path), "[B]\nb1=one\nb2=2\nb3=3\n\n[A]\na1=1\na2=2\n[C]\nc1=1\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(ini.KeyNames("b"), (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST_F(IniFileTest, DeletesKeysSectionsAndSectionTrees) {
    // "[A]" and "[a]" are two blocks of one section, and "[A\\B]" and "[a\\b\\C]" lie below it in
    // the backslash-separated tree. "[AB]", "[A/B]" and "[B\\A]" only look related.
    const std::string file =
        "[A]\nk=1\nk2=a\n"
        "[A\\B]\nk=2\n"
        "[a\\b\\C]\nk=3\n"
        "[AB]\nk=4\n"
        "[A/B]\nk=5\n"
        "[B\\A]\nk=6\n"
        "[a]\nk=7\nk3=b\n";
    struct Case {
        const char* name;
        std::function<bool(IniFile&)> change;
        const char* expected;
    };
    // DeleteKey removes k from both blocks of A. Writing nullopt removes a key but keeps its
    // header, even when that leaves the section empty. DeleteSection drops every block together
    // with its header. DeleteSectionTree also drops sections whose names start with the given name
    // and a backslash, matched without regard to case.
    const Case cases[] = {
        {"key, in every block of its section", [](IniFile& ini) { return ini.DeleteKey("a", "K"); },
         "[A]\nk2=a\n[A\\B]\nk=2\n[a\\b\\C]\nk=3\n[AB]\nk=4\n[A/B]\nk=5\n[B\\A]\nk=6\n[a]\nk3=b\n"},
        {"key, by writing no value", [](IniFile& ini) { return ini.WriteString("A\\b", "K", std::nullopt); },
         "[A]\nk=1\nk2=a\n[A\\B]\n[a\\b\\C]\nk=3\n[AB]\nk=4\n[A/B]\nk=5\n[B\\A]\nk=6\n[a]\nk=7\nk3=b\n"},
        {"section, every block of it", [](IniFile& ini) { return ini.DeleteSection("a"); },
         "[A\\B]\nk=2\n[a\\b\\C]\nk=3\n[AB]\nk=4\n[A/B]\nk=5\n[B\\A]\nk=6\n"},
        {"section tree", [](IniFile& ini) { return ini.DeleteSectionTree("a"); },
         "[AB]\nk=4\n[A/B]\nk=5\n[B\\A]\nk=6\n"},
        {"section tree below the top", [](IniFile& ini) { return ini.DeleteSectionTree("A\\B"); },
         "[A]\nk=1\nk2=a\n[AB]\nk=4\n[A/B]\nk=5\n[B\\A]\nk=6\n[a]\nk=7\nk3=b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path();
        WriteFile(path, file);
        IniFile ini(path);
        // Each case changes a fresh copy of the same file.
        ASSERT_TRUE(c.change(ini));
        EXPECT_EQ(ReadFile(path), c.expected);
    }

    // The two blocks of [A] read as one section, the first block's key first.
    IniFile ini(Path());
    // The IniFile exists before the file is written, so the content is read when it is accessed,
    // not when the object is made.
    WriteFile(Path(), file);
    // k is in both blocks, and the value comes from the first block: "1", not "7".
    EXPECT_EQ(ini.GetString("A", "k"), "1");
    EXPECT_EQ(ini.GetString("A", "k3"), "b");
    EXPECT_EQ(ini.KeyNames("A"), (std::vector<std::string>{"k", "k2", "k3"}));
}

TEST_F(IniFileTest, ACanonicalFileSurvivesARewriteByteForByte) {
    const std::string canonical =
        "; Pellary profile\n"
        "[Settings]\n"
        "LastUser=ann\n"
        "Window=0 0 800 600\n"
        "Key=MDAAPPAB\n"
        "\n"
        "[ACME/6a6f65]\n"
        "Cabinet=Main\n"
        "Empty=\n"
        "[Software\\KYV SOFTWARE\\Pellary\\QUARLOW]\n"
        "NoDrives=0\n";
    // Parsing and serializing a file already in canonical form gives back the same bytes.
    EXPECT_EQ(IniDocument::Parse(canonical).Serialize(), canonical);

    const std::string path = Path();
    WriteFile(path, canonical);
    IniFile ini(path);
    const ino_t before = Inode(path);
    {
        IniFile::Batch batch(ini);
        // The batch changes the value and then changes it back, each time under another spelling
        // of the names.
        EXPECT_TRUE(ini.WriteString("settings", "lastuser", "bob"));
        EXPECT_TRUE(ini.WriteString("SETTINGS", "LASTUSER", "ann"));
        EXPECT_TRUE(batch.End());
    }
    EXPECT_NE(Inode(path), before) << "the batch changed a key, so the file was to be rewritten";
    // The rewrite reproduces the file exactly, including the comment, the blank line and the first
    // spellings.
    EXPECT_EQ(ReadFile(path), canonical);
}

TEST_F(IniFileTest, ABatchThatChangesNothingLeavesTheFileAlone) {
    const std::string path = Path();
    WriteFile(path, "[Main]\nk=v\n");
    IniFile ini(path);
    const ino_t before = Inode(path);
    // A read on its own does not save.
    EXPECT_EQ(ini.GetString("Main", "k"), "v");
    // Rewriting the same value under other spellings, and deleting a key or section that is not
    // there, all succeed without replacing the file.
    EXPECT_TRUE(ini.WriteString("main", "K", "v"));
    EXPECT_TRUE(ini.DeleteKey("Main", "missing"));
    EXPECT_TRUE(ini.DeleteSection("Missing"));
    EXPECT_EQ(Inode(path), before);

    // Nor does deleting from a file that is not there create it.
    IniFile none(Path("none.ini"));
    // Deleting from a missing file succeeds.
    EXPECT_TRUE(none.DeleteKey("Main", "k"));
    EXPECT_FALSE(fs::exists(Path("none.ini")));
}

TEST_F(IniFileTest, ABatchSeesItsOwnWritesAndSavesOnceAtItsOutermostUnlock) {
    const std::string path = Path();
    WriteFile(path, "[Main]\nk=old\n");
    IniFile ini(path);
    // Lock nests, so two Locks need two Unlocks before anything is saved.
    ASSERT_TRUE(ini.Lock());
    ASSERT_TRUE(ini.Lock());
    EXPECT_TRUE(ini.WriteString("Main", "k", "new"));
    EXPECT_TRUE(ini.WriteInt("Main", "n", 2));
    // Reads inside the batch see its unsaved writes.
    EXPECT_EQ(ini.GetString("Main", "k"), "new");
    EXPECT_EQ(ini.GetInt("Main", "n", 0), 2);
    EXPECT_TRUE(ini.Unlock());
    // The inner Unlock saves nothing.
    EXPECT_EQ(ReadFile(path), "[Main]\nk=old\n");
    EXPECT_TRUE(ini.Unlock());
    // The outermost Unlock writes both changes in one save.
    EXPECT_EQ(ReadFile(path), "[Main]\nk=new\nn=2\n");
}

TEST_F(IniFileTest, EachBatchSeesWhatAnotherProcessSaved) {
    const std::string path = Path();
    IniFile ini(path);
    // This read happens before the peer writes, so a value cached from it would hide the peer's
    // change.
    EXPECT_EQ(ini.GetInt("Peer", "k0", -1), -1);
    Peer peer(path, "Peer", 1);
    peer.Go();
    ASSERT_EQ(peer.Wait(), 0);
    // A read after the peer's save sees it, because the peer's single batch wrote k0 = 0.
    EXPECT_EQ(ini.GetInt("Peer", "k0", -1), 0);
    IniFile::Batch batch(ini);
    // n is 1, because the peer's one batch added one to a missing counter read as 0.
    EXPECT_EQ(ini.GetInt("Counter", "n", 0), 1);
}

TEST_F(IniFileTest, ThreadsAndAnotherProcessLoseNoBatch) {
    // 8 threads of 20 batches each plus 80 peer batches make 240 increments of the counter. Any
    // batch lost to another's rewrite leaves the final count smaller.
    constexpr int kThreads = 8, kRounds = 20, kPeerRounds = 80;
    // Runs once with one IniFile shared by all threads, then once with an IniFile per thread.
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "the threads share one IniFile" : "each thread has an IniFile of its own");
        const std::string path = Path(shared ? "shared.ini" : "own.ini");
        Peer peer(path, "Peer", kPeerRounds);
        IniFile shared_ini(path);
        // The latch holds every thread until all of them are made, so their batches start together
        // and overlap the peer's.
        std::latch go(1);
        std::mutex failures_mutex;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::optional<IniFile> own;
                if (!shared) own.emplace(path);
                IniFile& ini = shared ? shared_ini : *own;
                const std::string section = "Thread " + std::to_string(t);
                go.wait();
                for (int i = 0; i < kRounds; ++i) {
                    // The read of n and the write of n + 1 happen in one batch; otherwise two
                    // batches could read the same value and one increment would be lost.
                    IniFile::Batch batch(ini);
                    std::string error;
                    if (!ini.WriteInt(section, "k" + std::to_string(i), i, &error) ||
                        !ini.WriteInt("Counter", "n", ini.GetInt("Counter", "n", 0) + 1, &error) ||
                        !batch.End(&error)) {
                        std::lock_guard lock(failures_mutex);
                        failures.push_back(section + ": " + error);
                    }
                }
            });
        }
        // The peer is released just before the threads, so both run at once.
        peer.Go();
        go.count_down();
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_EQ(failures, std::vector<std::string>{});

        IniFile ini(path);
        IniFile::Batch batch(ini);
        // The check runs in a batch of a fresh IniFile, so it reads the file as saved.
        EXPECT_EQ(ini.GetInt("Counter", "n", 0), kThreads * kRounds + kPeerRounds);
        // Index kThreads stands for the peer's section, so the loop covers 9 sections.
        for (int t = 0; t <= kThreads; ++t) {
            const std::string section = t < kThreads ? "Thread " + std::to_string(t) : "Peer";
            const int rounds = t < kThreads ? kRounds : kPeerRounds;
            // Each section must hold exactly its number of rounds in keys, so that no batch's key
            // was lost.
            ASSERT_EQ(ini.KeyNames(section).size(), static_cast<size_t>(rounds)) << section;
            for (int i = 0; i < rounds; ++i)
                EXPECT_EQ(ini.GetInt(section, "k" + std::to_string(i), -1), i) << section;
        }
    }
}

TEST_F(IniFileTest, AFailedSaveLeavesTheOldFileWhole) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        mode_t file_mode;
        bool drop_privileges;
        rlim_t size_limit;  // none when 0
        const char* reason;
    };
    // Where the test runs as root, the first two cases run as user 65534, since root passes
    // permission checks. The third case needs no such change, because a file size limit applies to
    // root too.
    const Case cases[] = {
        {"read-only folder", 0555, 0644, true, 0, "Permission denied"},
        {"file it may not read", 0777, 0000, true, 0, "Permission denied"},
        {"file size limit reached while writing", 0755, 0644, false, 200, "File too large"},
    };
    const std::string old_text = "[Main]\nk=old\n; keep me\n";
    // mkdtemp made root_ 0700; 0755 lets the unprivileged child reach the case folders.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root_ / c.name;
        fs::create_directory(folder);
        const std::string path = (folder / "profile.ini").string();
        WriteFile(path, old_text);
        // Made beforehand, as by an earlier run of the program, for an unprivileged user to lock.
        WriteFile(path + ".lock", "");
        // 0666 lets the unprivileged child open the lock, which it could not create in the
        // read-only folder.
        ASSERT_EQ(::chmod((path + ".lock").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
        // The folder's mode is set last, after both files in it have been written.
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

        const ChildWrite result = WriteInChild(c.drop_privileges, [&](std::string* error) {
            if (c.size_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                // 200 bytes is less than the 1000-character value, so the save reaches the limit
                // while writing.
                const rlimit limit{c.size_limit, c.size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            IniFile ini(path);
            return ini.WriteString("Main", "k", std::string(1000, 'n'), error);
        });
        EXPECT_FALSE(result.ok);
        // The error text carries the system's description of the failure.
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;

        // The mode goes back so that the test itself can read the file.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(ReadFile(path), old_text);
        // Only the file and its lock remain, so a failed save leaves no temporary file behind.
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"profile.ini", "profile.ini.lock"}));
    }
}

TEST_F(IniFileTest, AFileInAFolderThatIsNotThereCannotBeWritten) {
    // "a file" is a regular file, so a path below it fails with "Not a directory" rather than "No
    // such file or directory".
    WriteFile(Path("a file"), "");
    const std::pair<std::string, const char*> cases[] = {
        {Path("no folder/profile.ini"), "No such file or directory"},
        {Path("a file/profile.ini"), "Not a directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        IniFile ini(path);
        std::string error;
        EXPECT_FALSE(ini.WriteString("Main", "k", "v", &error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        // The failed write leaves nothing to read, so the default comes back.
        EXPECT_EQ(ini.GetString("Main", "k", "default"), "default");
    }
}

TEST_F(IniFileTest, ABatchOnAPathItCannotReadRefusesWrites) {
    // A folder in the file's place: a rewrite would put it out of the way and lose what it holds.
    const std::string path = Path("folder.ini");
    fs::create_directory(path);
    WriteFile(path + "/inside", "x");
    IniFile ini(path);
    std::string error;
    // Lock fails and reports that the path is not a regular file.
    EXPECT_FALSE(ini.Lock(&error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::string write_error;
    EXPECT_FALSE(ini.WriteString("Main", "k", "v", &write_error));
    // A write inside the failed batch returns the same error that Lock gave.
    EXPECT_EQ(write_error, error);
    EXPECT_EQ(ini.GetString("Main", "k", "default"), "default");
    // Unlock still succeeds and closes the batch that Lock opened.
    EXPECT_TRUE(ini.Unlock());
    // The folder's contents are untouched.
    EXPECT_EQ(ReadFile(path + "/inside"), "x");
}

TEST_F(IniFileTest, EverySaveLeavesTheFilePrivateWhateverItsMode) {
    // Whatever the old mode, including no file at all and 0400, the saved file ends at 0600.
    const std::pair<std::optional<mode_t>, mode_t> cases[] = {
        {std::nullopt, 0600}, {0644, 0600}, {0640, 0600}, {0666, 0600}, {0400, 0600}, {0600, 0600},
    };
    for (const auto& [old_mode, expected] : cases) {
        SCOPED_TRACE(expected);
        const std::string path = Path();
        fs::remove(path);
        // The lock file is removed too, so its mode is the one this save gives it.
        fs::remove(path + ".lock");
        if (old_mode) {
            WriteFile(path, "[Main]\n");
            ASSERT_EQ(::chmod(path.c_str(), *old_mode), 0);
        }
        IniFile ini(path);
        ASSERT_TRUE(ini.WriteString("Main", "k", "v"));
        EXPECT_EQ(Mode(path), expected);
        // The lock file is made 0600 as well.
        EXPECT_EQ(Mode(path + ".lock"), 0600u);
        // A save that writes only what the file holds already leaves it private too.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_TRUE(ini.WriteString("Main", "k", "v"));
        EXPECT_EQ(Mode(path), 0600u);
    }
}

TEST_F(IniFileTest, NamesAndValuesThatWouldNotReadBackAreRefused) {
    // Refused names and values: "=" in a key, a line end or carriage return in a value or section
    // name, blanks at either end of a section or key name, an empty key, and keys starting with
    // "[" or ";".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Main", "a=b", "v"}, {"Main", "k", "two\nlines"}, {"Main", "k", "cr\r"}, {"Ma\nin", "k", "v"},
        {" Main", "k", "v"},  {"Main", " k", "v"},         {"Main", "k ", "v"},   {"Main", "", "v"},
        {"Main", "[k]", "v"}, {"Main", ";k", "v"},
    };
    const std::string path = Path();
    IniFile ini(path);
    for (const auto& [section, key, value] : cases) {
        SCOPED_TRACE(std::string(section) + "|" + key + "|" + value);
        std::string error;
        EXPECT_FALSE(ini.WriteString(section, key, value, &error));
        EXPECT_FALSE(error.empty());
        // A refused write creates no file.
        EXPECT_FALSE(fs::exists(path));
    }
}

}  // namespace
