// Storing and retrieving files, listings and commands through the engine against the stand-in
// archive server over loopback.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/reasons.h"
#include "engine_harness.h"
#include "platform/timing.h"
#include "session_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Text-like contents that compress, with some randomness so that they are not trivial.
std::string Contents(size_t size, unsigned seed) {
    // Builds `size` bytes from the seed alone, so the same seed always gives the same contents.
    // Whole words are appended, and one time in five a random byte follows them. That byte can be
    // any value, CR, LF and zero included, so "text" here is text-like, not clean text. With size
    // 0 the loop never runs and the result is empty.
    std::mt19937 rng(seed);
    static const char* words[] = {"archive ", "cabinet ", "version ", "retention ",
                                  "pellary ", "\r\n",     "0123 "};
    std::string s;
    // The loop runs while fewer than `size` bytes are held, so the last append starts at size-1 at
    // most. The longest word, "retention ", is 10 bytes, plus one random byte, so the string never
    // passes size+10 and the reserve never has to grow.
    s.reserve(size + 16);
    while (s.size() < size) {
        s += words[rng() % 7];
        if (rng() % 5 == 0) s += static_cast<char>(rng());
    }
    // Cuts the overshoot of the last word, so the length is exactly `size`, which the round-trip
    // cases and the byte limits of the write-error test depend on.
    s.resize(size);
    return s;
}

class TransferTest : public SessionFixture {
  protected:
    TransferTest() : SessionFixture("transfer") {}

    // Stores `local` under the server name `name`. `options` is passed through to Run; the
    // site-command test shows it reaching the SITE line word for word, leading space included.
    bool Put(const fs::path& local, const std::string& name, uint32_t flags = 0,
             const std::string& options = "") {
        return Run("put", flags, local.string(), name, options);
    }
    // Replace is the default, so a retrieval overwrites a local file that is already there. The
    // test of a get without replace passes 0 to see the refusal instead.
    bool Get(const fs::path& local, const std::string& name, uint32_t flags = TF_REPLACE) {
        return Run("get", flags, local.string(), name);
    }
    // Sets the phrase together with its Adler checksum and stamp, which an encrypted store records
    // in the stream; a retrieval uses them to look the phrase up. All three are set together so
    // that they always describe the same phrase.
    void UsePassphrase(const std::string& phrase, uint32_t stamp) {
        R().passphrase = phrase;
        R().passphrase_check = Adler(phrase);
        R().passphrase_stamp = stamp;
    }
};

// Every kind of stored file comes back identical.
TEST_F(TransferTest, StoreAndRetrieveRoundTrip) {
    Start();
    UsePassphrase("correct horse battery staple", 0x12345678);
    // Registers the phrase under the stamp the stores use, so every encrypted case is read back by
    // its stamp alone and no question is asked, as the final check of this test requires.
    host.stamped.emplace_back(0x12345678u, Adler("correct horse battery staple"),
                              "correct horse battery staple");
    // The sizes sit around the 65,536 boundary (one below, exactly on it, one above) and at 0, 1
    // and 3,000,000. They are crossed with every mix of compression and encryption; binary 0 is a
    // text-mode store, and one case also saves permissions.
    struct Case {
        uint32_t flags;
        size_t size;
        int binary;
    } cases[] = {
        {0, 0, 1},
        {0, 1, 1},
        {TF_COMPRESS, 0, 1},
        {TF_COMPRESS, 65'536, 1},
        {TF_ENCRYPT, 65'535, 1},
        {TF_ENCRYPT, 0, 1},
        {TF_COMPRESS | TF_ENCRYPT, 65'537, 1},
        {TF_COMPRESS | TF_ENCRYPT, 3'000'000, 1},
        {0, 3'000'000, 1},
        {TF_COMPRESS, 100'000, 0},
        {TF_ENCRYPT | TF_SAVE_PERMISSIONS, 70'000, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << c.flags << " size " << c.size << " binary " << c.binary);
        // The case number is the seed, so each case stores different contents and a mix-up between
        // two stored files would show.
        const std::string data = Contents(c.size, static_cast<unsigned>(n));
        const fs::path src = dir / ("src" + std::to_string(n));
        const fs::path back = dir / ("back" + std::to_string(n));
        WriteFile(src, data);
        R().binary = c.binary;
        // The request is told the size of the local file before each store.
        R().local_size = static_cast<int64_t>(c.size);
        // Each case has its own server name, so no store meets an existing file and no replace
        // question is asked.
        const std::string name = "\\round\\file" + std::to_string(n) + ".dat";
        ASSERT_TRUE(Put(src, name, c.flags));
        EXPECT_EQ(R().return_code, 0) << R().reason_code;
        ASSERT_TRUE(Get(back, name));
        EXPECT_EQ(R().return_code, 0) << R().reason_code;
        // EXPECT_TRUE on == is used rather than EXPECT_EQ, so a failure does not print two strings
        // of up to 3 MB.
        EXPECT_TRUE(ReadFile(back) == data);
        ++n;
    }
    // At least one host message carries this id followed by a space, after all eleven round trips.
    EXPECT_TRUE(host.AnyMessageContains("KZMP06I "));
    // No question at all was put to the user in any case: phrases were found by stamp and no name
    // existed before.
    EXPECT_TRUE(host.Prompts().empty());
}

// A store whose own side fails stops on the wire too, and the session goes on: a file that cannot
// be read (the process's memory file opens, and every read of it fails) aborts the transfer; a
// pass phrase the writer refuses ends the store before any contents are sent.
TEST_F(TransferTest, LocalFailuresOfAStore) {
    Start();
    struct Case {
        uint32_t flags;
        std::string phrase;
        std::string message;
        int rc;
        ReasonCode reason;
    } cases[] = {
        {TF_ENCRYPT, "a phrase", "Read Error: ", 12, kReasonReadFailed},
        {TF_COMPRESS, "", "Read Error: ", 12, kReasonReadFailed},
        {TF_ENCRYPT, "", "KZMP31E Invalid encryption key, zero length", 8, kReasonEncryption},
    };
    const fs::path good = dir / "good.txt";
    WriteFile(good, Contents(300'000, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        UsePassphrase(c.phrase, 0x12345678);
        // For the two read-failure cases, the source is the process's own memory file. It opens,
        // but every read of it fails, which is the local failure under test. The refused-phrase
        // case stores the good file.
        const fs::path src = c.message == "Read Error: " ? fs::path("/proc/self/mem") : good;
        // Counts the lines the server has written so far, so the wait for ABOR below only matches
        // lines that came after this store began.
        const size_t seen = server->LinesWritten().size();
        ASSERT_TRUE(Put(src, "\\failed.dat", c.flags));
        // Only the read failures (return code 12) are expected to abort on the wire. The empty
        // phrase with encryption is refused before any contents go out, so it sends no ABOR.
        if (c.rc == 12) {
            EXPECT_TRUE(
                server->WaitForLine(ArchiveServerProcess::IsCommand("ABOR"), PeerProcess::kDefaultWait, seen)
                    .has_value());
        }
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(R().reason_code, c.reason);
        EXPECT_TRUE(host.AnyMessageContains(c.message));
        // The failed name must not be retrievable afterwards: neither a failed store nor a refused
        // one may leave a stored file behind.
        ASSERT_TRUE(Get(dir / "none", "\\failed.dat"));
        EXPECT_NE(R().return_code, 0);
        // Restores a usable phrase and stores with encryption, compression and replace, so each
        // case also proves that the session still works after its failure.
        UsePassphrase("a phrase", 0x12345678);
        ASSERT_TRUE(Put(good, "\\good.dat", TF_ENCRYPT | TF_COMPRESS | TF_REPLACE));
        EXPECT_EQ(R().return_code, 0);
    }
}

// Permissions that cannot be applied to a retrieved file are retried, bypassed or end the
// retrieval as the user answers; the contents are in place in every case. The stored descriptor is
// spoiled on the server's disk (a mode that is no number).
TEST_F(TransferTest, PermissionsThatCannotBeApplied) {
    Start();
    const fs::path src = dir / "perm.txt";
    WriteFile(src, "guarded contents");
    ASSERT_TRUE(Put(src, "\\perm.txt", TF_SAVE_PERMISSIONS));
    ASSERT_EQ(R().return_code, 0);
    int spoiled = 0;
    // Finds the one stored stream that carries a permission descriptor, the "M:0" text, and spoils
    // it on the server's disk.
    for (const auto& e : fs::directory_iterator(server->DataDir() / "files")) {
        std::string stream = ReadFile(e.path());
        const size_t mode = stream.find("M:0");
        if (mode == std::string::npos) continue;
        // The character right after "M:0" becomes 'x', so the stored mode is no longer a number
        // and cannot be applied on retrieval.
        stream[mode + 3] = 'x';
        WriteFile(e.path(), stream);
        ++spoiled;
    }
    // Exactly one stream matches, since only one file has been stored.
    ASSERT_EQ(spoiled, 1);
    struct Case {
        std::vector<int> answers;
        int rc;
        ReasonCode reason;
        const char* message;
        size_t prompts;
    } cases[] = {
        {{kPromptRetry, kPromptIgnore},
         0,
         kReasonNone,
         "KZMP23I User bypassed update of permissions of file",
         2},
        {{kPromptCancel},
         8,
         kReasonCancelled,
         "KZMP24I User cancelled transfer due to permission update failure",
         1},
    };
    // The first case answers Retry and then Ignore: the retry meets the same spoiled mode, so a
    // second question comes, and the ignore ends the retrieval with 0. The second case's Cancel
    // gives return code 8 after one question.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        host.permission_answers = c.answers;
        // Prompts() accumulates across cases, so each case counts only the questions added after
        // this snapshot.
        const size_t asked = host.Prompts().size();
        const fs::path back = dir / "perm.back";
        ASSERT_TRUE(Get(back, "\\perm.txt"));
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(R().reason_code, c.reason);
        EXPECT_TRUE(host.AnyMessageContains(c.message));
        EXPECT_EQ(host.Prompts().size() - asked, c.prompts);
        // Even the cancelled retrieval leaves the contents in place; only the permissions were not
        // applied.
        EXPECT_EQ(ReadFile(back), "guarded contents");
    }
    // Scheduled, nobody is asked and the failure passes in silence.
    const size_t asked = host.Prompts().size();
    // With the scheduled flag, no question is added to the count and the retrieval still ends with
    // 0.
    ASSERT_TRUE(Get(dir / "perm.sched", "\\perm.txt", TF_REPLACE | TF_SCHEDULED));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(host.Prompts().size(), asked);
}

// The site command names class and area only when they change; the type command only when it does.
TEST_F(TransferTest, SiteAndTypeAreSentOnlyWhenTheyChange) {
    Start();
    const fs::path src = dir / "a.txt";
    WriteFile(src, "hello");
    R().class_ = "FILE";
    // Both stores carry the same options, and the first one also sets the class. The options begin
    // with a space, which is why the SITE lines below show two spaces before "modified".
    ASSERT_TRUE(Put(src, "\\a1.txt", 0, " modified=20261213:101500 FSIZE=5"));
    ASSERT_TRUE(Put(src, "\\a2.txt", 0, " modified=20261213:101500 FSIZE=5"));
    // The first SITE of the session names the class and the area.
    auto first = server->WaitForLine(ArchiveServerProcess::IsCommand(
        "SITE class=\"FILE\" area=\"Documents\"  modified=20261213:101500 FSIZE=5 CKXF"));
    ASSERT_TRUE(first.has_value());
    // The second store changes neither of them, so its SITE carries only the options. The search
    // starts one past the first match's index, so the same line cannot satisfy both waits.
    auto second = server->WaitForLine(
        ArchiveServerProcess::IsCommand("SITE  modified=20261213:101500 FSIZE=5 CKXF"), 10s, *first + 1);
    ASSERT_TRUE(second.has_value());
    // Counts the server's recorded lines that contain "< TYPE ". Two stores of the same type must
    // have sent the type command exactly once.
    int types = 0;
    for (const auto& l : server->Lines())
        if (l.find("< TYPE ") != std::string::npos) ++types;
    EXPECT_EQ(types, 1);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("CKXF ")).has_value());
}

TEST_F(TransferTest, ExistingFileIsReplacedSkippedOrRefusedAsAsked) {
    Start();
    const fs::path src = dir / "e.txt";
    WriteFile(src, "version one");
    // 11 is the length of "version one"; the engine compares this size with the stored file's.
    R().local_size = 11;
    const std::string when = " modified=20261213:101500";
    ASSERT_TRUE(Put(src, "\\e.txt", 0, when));
    ASSERT_EQ(R().return_code, 0);

    // Same size and time to the minute: skipped without a question.
    ASSERT_TRUE(Put(src, "\\e.txt", 0, " modified=20261213:101559"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(R().reason_code, kReasonSkipped);
    EXPECT_TRUE(host.AnyMessageContains("KZMP23I Bypassed transfer of existing file"));
    EXPECT_TRUE(host.Prompts().empty());

    // The new contents are 19 bytes, so the sizes differ and each store below asks whether to
    // replace.
    WriteFile(src, "version two, longer");
    R().local_size = 19;
    struct Case {
        int answer;
        int rc;
        ReasonCode reason;
        const char* message;
    } cases[] = {
        {kPromptNo, 0, kReasonNone, "KZMP23I User bypassed transfer of existing file"},
        {kPromptCancel, 8, kReasonCancelled, "KZMP24I User cancelled transfer of existing file"},
        {kPromptYes, 0, kReasonNone, "KZMP19I User requested file replacement"},
    };
    // One answer per store, in order. No bypasses with 0, Cancel ends with 8 and reason Cancelled,
    // and Yes replaces. This gives three questions in all.
    for (const auto& c : cases) {
        host.replace_answers = {c.answer};
        ASSERT_TRUE(Put(src, "\\e.txt", 0, when));
        EXPECT_EQ(R().return_code, c.rc) << c.message;
        EXPECT_EQ(R().reason_code, c.reason) << c.message;
        EXPECT_TRUE(host.AnyMessageContains(c.message)) << c.message;
    }
    auto prompts = host.Prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_NE(prompts[0].find("File already exists on the archive Server.\n\nServer: Last modified "),
              std::string::npos);
    const fs::path back = dir / "back.txt";
    // Reading the file back shows that the Yes case really replaced the stored contents.
    ASSERT_TRUE(Get(back, "\\e.txt"));
    EXPECT_EQ(ReadFile(back), "version two, longer");

    // A scheduled store never asks.
    ASSERT_TRUE(Put(src, "\\e.txt", TF_SCHEDULED, " modified=20200101:000000"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonExistsScheduled);
    EXPECT_TRUE(host.AnyMessageContains(
        "KZMP36E \\e.txt :File already exists on the archive server and replace not specified."));
    EXPECT_EQ(host.Prompts().size(), 3u);
}

TEST_F(TransferTest, GetWithoutReplaceLeavesAnExistingFileAndSendsNothing) {
    Start();
    const fs::path local = dir / "mine.txt";
    WriteFile(local, "precious");
    // Snapshot of the server's lines, so only what this retrieval sends is examined below.
    const size_t before = server->LinesWritten().size();
    // Flags 0 means no replace. With the local file present, the retrieval is refused on the
    // client side with reason LocalFile.
    ASSERT_TRUE(Get(local, "\\whatever.txt", 0));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonLocalFile);
    EXPECT_TRUE(
        host.AnyMessageContains("KZMP12E File " + local.string() + " exists and replace not specified."));
    EXPECT_EQ(ReadFile(local), "precious");
    // Proves that the refusal left the session usable.
    ASSERT_TRUE(RunFunction(R(), "logon"));  // a later function still works
    const std::vector<std::string> lines = server->LinesWritten();
    // No RETR appears among the lines written after the snapshot: the refusal comes before the
    // server is asked for the file.
    for (size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("RETR"), std::string::npos);
}

TEST_F(TransferTest, NoMatchingFile) {
    Start();
    const fs::path local = dir / "none.txt";
    ASSERT_TRUE(Get(local, "\\missing.txt"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonNoMatchingFile);
    EXPECT_TRUE(host.AnyMessageContains("KZMP39I No matching file"));
    EXPECT_FALSE(fs::exists(local));
    // Any entry in the test folder is a failure, so a retrieval that finds no file must leave
    // neither the target nor a partial file.
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();
}

// The pass phrase of an encrypted file is found by its stamp, by index, or asked for.
TEST_F(TransferTest, PassPhraseSearch) {
    Start();
    const fs::path src = dir / "secret.txt";
    WriteFile(src, Contents(5000, 7));
    // Stamp 1111 is never registered in host.stamped, so the lookup by stamp finds nothing and
    // each retrieval below falls back to the list or to questions.
    UsePassphrase("the right phrase", 1111);
    ASSERT_TRUE(Put(src, "\\secret.txt", TF_ENCRYPT | TF_COMPRESS));
    ASSERT_EQ(R().return_code, 0);
    // Clears the request's own phrase, so the retrieval cannot simply reuse the phrase that stored
    // the file.
    R().passphrase.clear();

    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::vector<std::string> answers;
        uint32_t flags;
        int rc;
        int prompts;
        bool added;
    } cases[] = {
        {"by index", {"wrong", "the right phrase"}, {}, 0, 0, 0, false},
        {"prompt right", {"wrong"}, {"the right phrase"}, 0, 0, 1, true},
        {"prompt wrong then cancel", {}, {"nope", ""}, 0, 8, 2, false},
        {"scheduled", {"wrong"}, {"the right phrase"}, TF_SCHEDULED, 8, 0, false},
    };
    // The list is tried in order ("by index"). A right phrase given at the question is added to
    // the host's phrases. A wrong phrase is asked for again until the empty answer ends with 8. A
    // scheduled retrieval asks nothing and fails, even though the answer queued for it would be
    // right.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.passphrases = c.list;
        host.phrase_answers = c.answers;
        // Questions and added phrases are reset for each case, so the counts compare only this
        // case's retrieval.
        host.prompts.clear();
        host.added_passphrases.clear();
        const fs::path back = dir / "secret.back";
        // Removing the target first makes the exists check below reflect only this retrieval: a
        // failed one must not create it.
        fs::remove(back);
        ASSERT_TRUE(Get(back, "\\secret.txt", TF_REPLACE | c.flags));
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(static_cast<int>(host.Prompts().size()), c.prompts);
        EXPECT_EQ(!host.added_passphrases.empty(), c.added);
        EXPECT_EQ(fs::exists(back), c.rc == 0);
        if (c.rc) {
            EXPECT_EQ(R().reason_code, kReasonEncryption);
            EXPECT_TRUE(host.AnyMessageContains("KZMP14E No valid decryption key found"));
        } else {
            EXPECT_EQ(ReadFile(back), ReadFile(src));
        }
    }
    // A stamped stream whose phrase is not in the list: every question says the last one failed.
    host.passphrases = {};
    host.phrase_answers = {"nope", ""};
    host.prompts.clear();
    ASSERT_TRUE(Get(dir / "x", "\\secret.txt"));
    EXPECT_EQ(host.Prompts(),
              std::vector<std::string>(
                  2, "Enter Encryption Passphrase: Incorrect passphrase. Enter correct passphrase."));
    EXPECT_TRUE(host.AnyMessageContains("KZMP35I User cancelled passphrase entry"));
}

TEST_F(TransferTest, VerificationComparesWhatCameBack) {
    Start();
    const fs::path src = dir / "v.bin";
    WriteFile(src, Contents(200'000, 3));
    // A verified store reads the stored file back and compares it with the source; the two
    // messages show that the comparison ran and passed.
    ASSERT_TRUE(Put(src, "\\v.bin", TF_VERIFY | TF_COMPRESS));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(host.AnyMessageContains("KZMP30I Verifying File"));
    EXPECT_TRUE(host.AnyMessageContains("KZMP31I File verified."));
    // Any file in the temporary folder whose name starts with "zvt" and which was written within
    // the last minute counts as left behind by verification. rfind at position 0 is a prefix test.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("zvt", 0) == 0 &&
            fs::last_write_time(e.path()) > fs::file_time_type::clock::now() - std::chrono::minutes(1))
            ADD_FAILURE() << "verification file left: " << e.path();
}

TEST_F(TransferTest, FolderIsMadeOnceThenAsked) {
    Start();
    R().local_path = (dir / "folder").string();
    // The first folder store sends MKD for the name, quoted in single quotes.
    ASSERT_TRUE(Run("put", TF_FOLDER, (dir / "folder").string(), "\\projects"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("MKD '\\projects'")).has_value());
    // The folder now exists. The No answer ends with 0 and reason NotReplaced after one question,
    // and the question names the folder in brackets.
    host.replace_answers = {kPromptNo};
    ASSERT_TRUE(Run("put", TF_FOLDER, (dir / "folder").string(), "\\projects"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(R().reason_code, kReasonNotReplaced);
    ASSERT_EQ(host.Prompts().size(), 1u);
    EXPECT_NE(host.Prompts()[0].find("[folder]"), std::string::npos);

    // Unattended, the folder that exists ends as the No does, without asking.
    ASSERT_TRUE(Run("put", TF_FOLDER | TF_SCHEDULED, (dir / "folder").string(), "\\projects"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(R().reason_code, kReasonNotReplaced);
    EXPECT_TRUE(host.AnyMessageContains("KZMP23I Folder exists on the archive server"));
    EXPECT_EQ(host.Prompts().size(), 1u);
}

TEST_F(TransferTest, ListingArrivesLineForLine) {
    Start();
    const fs::path src = dir / "l.txt";
    WriteFile(src, "x");
    ASSERT_TRUE(Put(src, "\\docs\\one.txt"));
    ASSERT_TRUE(Put(src, "\\docs\\two.txt"));
    R().listing_lines.clear();
    ASSERT_TRUE(Run("list", 0, "", "\\docs\\*"));
    EXPECT_EQ(R().return_code, 0);
    const auto& lines = R().listing_lines;
    ASSERT_GE(lines.size(), 3u);
    // The first line is the listing's header, and the last one is the end-of-data marker; both are
    // delivered as lines like the entries.
    EXPECT_EQ(lines.front().substr(0, 15), " size modified ");
    EXPECT_EQ(lines.back(), "*** end of data");
    int files = 0;
    for (const auto& l : lines)
        if (l.find("one.txt") != std::string::npos || l.find("two.txt") != std::string::npos) ++files;
    EXPECT_EQ(files, 2);

    // An empty folder is an empty listing, not a failure.
    R().listing_lines.clear();
    // A folder with nothing in it yields no lines at all, not even the header or the marker, and
    // return code 0.
    ASSERT_TRUE(Run("list", 0, "", "\\nothing\\*"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(R().listing_lines.empty());
}

TEST_F(TransferTest, ByteCountMismatchIsReportedAndChecked) {
    Start({"--fault", "STOR=count:+1"});
    const fs::path src = dir / "m.bin";
    WriteFile(src, "some bytes");
    ASSERT_TRUE(Put(src, "\\m.bin"));
    EXPECT_EQ(R().return_code, 12);
    EXPECT_EQ(R().reason_code, kReasonByteCount);
    EXPECT_TRUE(host.AnyMessageContains("KZMP40E Transfer error, missing data, "));
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("CKXF ")).has_value());
}

TEST_F(TransferTest, CommandOutputDeleteAndRename) {
    Start();
    R().listing_lines.clear();
    ASSERT_TRUE(Run("cmd", 0, "",
                    "cmd show area * fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)"));
    EXPECT_EQ(R().return_code, 0);
    ASSERT_FALSE(R().listing_lines.empty());
    // Command output ends with the server's 250 reply, delivered as the last listing line.
    EXPECT_EQ(R().listing_lines.back().rfind("250 ", 0), 0u);

    const fs::path src = dir / "d.txt";
    WriteFile(src, "delete me");
    ASSERT_TRUE(Put(src, "\\d.txt"));
    ASSERT_TRUE(Run("ren", 0, "\\d.txt", "\\renamed.txt"));
    EXPECT_EQ(R().return_code, 0);
    ASSERT_TRUE(Run("del", 0, "", "\\renamed.txt"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(host.AnyMessageContains("KZMP33I File deleted"));
    // The second delete of the same name is refused by the server. The 550 reply text reaches the
    // host's messages, and the return code is 8 with reason Refused.
    ASSERT_TRUE(Run("del", 0, "", "\\renamed.txt"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonRefused);
    EXPECT_TRUE(host.AnyMessageContains("550 RUQF012E"));
}

// A cabinet with local storage keeps the stream on the staging folder; the server only records it.
TEST_F(TransferTest, LocalStorageCopyHistoryAndDelete) {
    Start();
    const fs::path staging = dir / "staging";
    fs::create_directories(staging);
    R().staging_folder = staging.string();
    const fs::path src = dir / "a.txt";
    WriteFile(src, Contents(80'000, 11));
    ASSERT_TRUE(Put(src, "\\a.txt", TF_LOCAL_STORAGE | TF_COMPRESS));
    ASSERT_EQ(R().return_code, 0) << R().reason_code;
    // A second store under another name adds a second history line and a second copy in the
    // staging folder.
    ASSERT_TRUE(Put(src, "\\a.txt.old", TF_LOCAL_STORAGE | TF_COMPRESS));
    EXPECT_TRUE(host.AnyMessageContains("KZMP38I Created local file "));
    EXPECT_TRUE(host.AnyMessageContains("250 Transfer complete - "));
    // The staging folder keeps no temporary file after the stores.
    EXPECT_FALSE(fs::exists(staging / "~stol.tmp"));

    const std::string history = ReadFile(staging / "external_transfer_history");
    std::vector<std::string> lines;
    // Splits the history on CRLF; text after the last CRLF is not counted as a line.
    for (size_t at = 0, end; (end = history.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(history.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].compare(51, 7, "\\a.txt\""), 0) << lines[0];  // the name at index 51
    // The copy's name runs from offset 16 to the next space. In "20261213:101500 ../victim ...",
    // the 15-character time and one space take offsets 0 to 15, so offset 16 starts "../victim".
    const std::string copy = lines[0].substr(16, lines[0].find(' ', 16) - 16);
    EXPECT_TRUE(fs::exists(staging / copy));

    // Retrieval reads the copy the server points at.
    const fs::path back = dir / "back.txt";
    // Retrieving with local storage reads the staging copy, which must give back the source's
    // contents.
    ASSERT_TRUE(Get(back, "\\a.txt", TF_REPLACE | TF_LOCAL_STORAGE));
    EXPECT_EQ(R().return_code, 0) << R().reason_code;
    EXPECT_TRUE(ReadFile(back) == ReadFile(src));

    // Deleting marks only that file's line and removes only its copy.
    ASSERT_TRUE(Run("del", TF_LOCAL_STORAGE, "", "\\a.txt"));
    EXPECT_EQ(R().return_code, 0);
    const std::string after = ReadFile(staging / "external_transfer_history");
    // After the delete, the first line, for \a.txt, starts with 'D'. The second line keeps its
    // first character, and only the deleted file's copy is gone.
    EXPECT_EQ(after[0], 'D');
    EXPECT_EQ(after[after.find("\r\n") + 2], lines[1][0]);
    EXPECT_FALSE(fs::exists(staging / copy));
    const std::string other = lines[1].substr(16, lines[1].find(' ', 16) - 16);
    EXPECT_TRUE(fs::exists(staging / other));
}

// A history line naming a copy outside the staging folder is reported, never followed.
TEST_F(TransferTest, HistoryLineOutsideTheStagingFolderIsNotFollowed) {
    Start();
    const fs::path staging = dir / "staging";
    fs::create_directories(staging);
    WriteFile(dir / "victim", "keep me");
    // The history line names "../victim", which resolves outside the staging folder. It is written
    // before the store, and the staging folder is set only for the delete.
    WriteFile(staging / "external_transfer_history", "20261213:101500 ../victim \"\\v.txt\" STOR=<>\r\n");
    const fs::path src = dir / "v.txt";
    WriteFile(src, "v");
    ASSERT_TRUE(Put(src, "\\v.txt"));
    R().staging_folder = staging.string();
    ASSERT_TRUE(Run("del", TF_LOCAL_STORAGE, "", "\\v.txt"));
    // The delete must leave the file outside the folder in place and report the line instead.
    EXPECT_TRUE(fs::exists(dir / "victim"));
    EXPECT_TRUE(host.AnyMessageContains("copy outside the staging folder"));
}

TEST_F(TransferTest, KeepAlivesDuringASlowRetrievalAndCancel) {
    // The server's fault slows every retrieval. The divisor of 1000 turns the 30-second keep-alive
    // interval into 30 ms, so keep-alives must go out while the data trickles in.
    Start({"--fault", "RETR=slow:60"});
    platform::SetTestTimeDivisor(1000);  // keep-alives are due after 30 ms of quiet
    R().keepalive_secs = 30;
    const fs::path src = dir / "slow.bin";
    WriteFile(src, Contents(400'000, 5));
    ASSERT_TRUE(Put(src, "\\slow.bin"));
    ASSERT_TRUE(Get(dir / "slow.back", "\\slow.bin"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(ReadFile(dir / "slow.back") == ReadFile(src));
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("NOOP KEEPALIVE ")).has_value());

    // A cancel noticed while data flows aborts the transfer on the wire and leaves the session
    // usable. (One noticed in a round where nothing at all was ready ends the session instead, so
    // the rounds are made long enough for the data to keep them busy.)
    platform::SetTestTimeDivisor(1);
    const fs::path local = dir / "keep.txt";
    WriteFile(local, "mine");
    // The request is filled in and handed over directly, rather than through Run, so the test can
    // act while the retrieval is still running.
    R().function = "get";
    R().local_path = local.string();
    R().flags = TF_REPLACE;
    // Only a RETR written after this snapshot shows that this retrieval has begun.
    const size_t seen = server->LinesWritten().size();
    ASSERT_TRUE(hand_over_work(&R()));
    ASSERT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("RETR "), PeerProcess::kDefaultWait, seen)
                    .has_value());
    // A cancel during the data transfer ends with 20 and reason Cancelled, sends ABOR with the
    // user-request text, and leaves "mine" in the local file.
    R().cancel_event.Set();
    ASSERT_TRUE(R().done_event.Wait(20s));
    EXPECT_EQ(R().return_code, 20);
    EXPECT_EQ(R().reason_code, kReasonCancelled);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("ABOR  at user request")).has_value());
    EXPECT_EQ(ReadFile(local), "mine");
    // A logon after the cancel succeeds, and state 14 is the value each recovery in this file is
    // checked against.
    ASSERT_TRUE(RunFunction(R(), "logon"));
    EXPECT_EQ(R().state, 14);
}

// A data connection cut short, or a stream that fails its checks, never replaces the user's file.
TEST_F(TransferTest, BrokenRetrievalsLeaveTheExistingFile) {
    // The fault cuts the data connection of the first retrieval. The second retrieval below fails
    // on authentication, which shows that its data arrived whole.
    Start({"--fault", "RETR#1=data-close:1000"});
    const fs::path src = dir / "big.bin";
    WriteFile(src, Contents(300'000, 9));
    UsePassphrase("tamper-proof", 42);
    host.stamped.emplace_back(42u, Adler("tamper-proof"), "tamper-proof");
    ASSERT_TRUE(Put(src, "\\big.bin", TF_ENCRYPT));
    const fs::path local = dir / "local.bin";
    WriteFile(local, "the user's own file");

    ASSERT_TRUE(Get(local, "\\big.bin"));
    EXPECT_NE(R().return_code, 0);
    EXPECT_EQ(ReadFile(local), "the user's own file");

    // Flip one byte of the stored stream on the server's disk.
    fs::path stored;
    for (const auto& e : fs::recursive_directory_iterator(server->DataDir() / "files"))
        if (e.is_regular_file()) stored = e.path();
    ASSERT_FALSE(stored.empty());
    std::string bytes = ReadFile(stored);
    // Flips one bit of the middle byte. In a stream of some 300,000 bytes, that byte lies in the
    // encrypted body, far from the header and the authentication code.
    bytes[bytes.size() / 2] ^= 0x20;
    WriteFile(stored, bytes);
    ASSERT_TRUE(Get(local, "\\big.bin"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_TRUE(host.AnyMessageContains("KZMP16E Authentication failed."));
    EXPECT_EQ(ReadFile(local), "the user's own file");
    // No ".part" file is left in the folder after either failure.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    ASSERT_TRUE(RunFunction(R(), "logon"));  // the session is still in step with the server
    EXPECT_EQ(R().return_code, 0);
}

// The local disk refusing the contents (here a file-size limit, which makes writes fail with
// EFBIG) ends the retrieval with the write error, found while data still comes or only when the
// last bytes are written, and the user's file stays as it was. Stored compressed, the contents
// are inflated straight into the blocks on their way to the disk.
TEST_F(TransferTest, WriteErrorsOfARetrieval) {
    Start();
    const fs::path src = dir / "big.bin";
    WriteFile(src, Contents(3'000'000, 12));
    const fs::path local = dir / "local.bin";
    WriteFile(local, "the user's own file");
    const std::string write_error = "KZMP18E Write error (7) on output file: " + local.string();
    auto write_errors = [&] {
        const std::vector<std::string> m = host.Messages();
        return std::count_if(m.begin(), m.end(),
                             [&](const std::string& s) { return s.find(write_error) != std::string::npos; });
    };
    // Ignoring SIGXFSZ makes a write past the size limit fail with EFBIG instead of killing the
    // test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The file is stored once as it is and once compressed, so both the plain and the inflating
    // write paths meet the limit.
    const std::pair<uint32_t, std::string> stored[] = {{0u, "\\big.bin"}, {TF_COMPRESS, "\\big-z.bin"}};
    for (const auto& [form, name] : stored) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Put(src, name, form));
        // Far below the file: found while the data comes. Just below it: found at the end.
        for (rlim_t limit : {rlim_t{600'000}, rlim_t{2'990'000}}) {
            SCOPED_TRACE(limit);
            const auto errors_before = write_errors();
            rlimit small = saved;
            small.rlim_cur = limit;
            // Only the soft limit is lowered, and only around the retrieval.
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            const bool ran = Get(local, name);
            // The limit is restored before any ASSERT, since a failing ASSERT leaves the test and
            // would otherwise leave the limit lowered.
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            ASSERT_TRUE(ran);
            EXPECT_EQ(R().return_code, 8);
            EXPECT_GT(write_errors(), errors_before);
            EXPECT_EQ(ReadFile(local), "the user's own file");
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
            ASSERT_TRUE(RunFunction(R(), "logon"));  // the session is still in step with the server
            EXPECT_EQ(R().return_code, 0);
        }
        // With the limit restored, the same stored file comes back whole. The user's file is then
        // rewritten for the next form.
        ASSERT_TRUE(Get(local, name));
        EXPECT_EQ(R().return_code, 0);
        EXPECT_TRUE(ReadFile(local) == ReadFile(src));
        WriteFile(local, "the user's own file");
    }
}

// A completion that comes before the last data byte is kept until the data has ended.
TEST_F(TransferTest, EarlyCompletionOfARetrieval) {
    // The server's fault sends the completion reply before the data has ended. The retrieval must
    // keep that reply until the last byte is written, and the contents must still match.
    Start({"--fault", "RETR=early-complete"});
    const fs::path src = dir / "early.bin";
    WriteFile(src, Contents(500'000, 8));
    ASSERT_TRUE(Put(src, "\\early.bin", TF_COMPRESS));
    ASSERT_TRUE(Get(dir / "early.back", "\\early.bin"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(ReadFile(dir / "early.back") == ReadFile(src));
    ASSERT_TRUE(RunFunction(R(), "logon"));
    EXPECT_EQ(R().state, 14);
}

TEST_F(TransferTest, TextFileIsRetrievedAgainInTextMode) {
    Start();
    const fs::path src = dir / "t.txt";
    WriteFile(src, "line one\r\nline two\r\n");
    // Stored in text mode, then retrieved with binary set. The server sees TYPE A and the CRLF
    // lines come back unchanged, so the retrieval follows the stored mode.
    R().binary = 0;
    ASSERT_TRUE(Put(src, "\\t.txt"));
    R().binary = 1;
    ASSERT_TRUE(Get(dir / "t.back", "\\t.txt"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(ReadFile(dir / "t.back"), "line one\r\nline two\r\n");
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("TYPE A")).has_value());
}

// Host text in records comes back converted, one line per record; print hands it to the callback.
TEST_F(TransferTest, RecordsAreConvertedForGetAndPrint) {
    Start();
    // Two records with 4-byte headers: "AB" (C1 C2) and an empty one.
    const std::string records =
        std::string("\x00\x06\x00\x00\xC1\xC2", 6) + std::string("\x00\x04\x00\x00", 4);
    WriteFile(dir / "r.dat", records);
    ASSERT_TRUE(Put(dir / "r.dat", "\\r.dat"));
    // -1 is the value used with headed records here; a positive length reads fixed records with no
    // header.
    R().record_length = -1;
    ASSERT_TRUE(Get(dir / "r.txt", "\\r.dat", TF_REPLACE | TF_RECORDS));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(ReadFile(dir / "r.txt"), "AB\r\n\r\n");

    // Fixed-length records carry no header: every 3 bytes are one line.
    WriteFile(dir / "f.dat", "\xC1\xC2\xC3\xF1\xF2\xF3");
    ASSERT_TRUE(Put(dir / "f.dat", "\\f.dat"));
    // With length 3, the six bytes split into two records of three, giving the two lines "ABC" and
    // "123".
    R().record_length = 3;
    ASSERT_TRUE(Get(dir / "f.txt", "\\f.dat", TF_REPLACE | TF_RECORDS));
    EXPECT_EQ(ReadFile(dir / "f.txt"), "ABC\r\n123\r\n");
    R().record_length = -1;

    // The callback captures nothing, so the printed text goes to a static. Being static, it
    // outlives each run and is cleared first.
    static std::string printed;
    printed.clear();
    R().output_callback = [](const std::string& text, void*) { printed += text; };
    ASSERT_TRUE(Run("print", TF_RECORDS, "", "\\r.dat"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(printed, "AB\r\n\r\n");
}

TEST_F(TransferTest, ListingsInEveryForm) {
    // Each listing form gets its own session, started and finished inside the loop.
    for (const char* fault :
         {"LIST=cr-only", "LIST=framed", "LIST=framed-split", "LIST=colon-split", "LIST=early-complete"}) {
        SCOPED_TRACE(fault);
        Start({"--fault", fault});
        const fs::path src = dir / "f.txt";
        WriteFile(src, "x");
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(Put(src, "\\many\\file" + std::to_string(i) + ".txt"));
        R().listing_lines.clear();
        ASSERT_TRUE(Run("list", 0, "", "\\many\\*"));
        EXPECT_EQ(R().return_code, 0);
        // 30 stored files plus the header and the end marker give 32 lines, whichever way the
        // server cuts or frames them. No line may keep a CR or LF.
        ASSERT_EQ(R().listing_lines.size(), 32u);
        EXPECT_EQ(R().listing_lines.back(), "*** end of data");
        for (const auto& l : R().listing_lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
        Finish();
    }
}

TEST_F(TransferTest, RefusalsOfTheStore) {
    struct Case {
        const char* reply;
        std::vector<int> answers;
        int rc;
        ReasonCode reason;
        bool stored;
    } cases[] = {
        {"450 YIXCAT037W File in use", {kPromptNo}, 0, kReasonNone, true},  // No retries the store
        {"450 YIXCAT037W File in use", {kPromptYes}, 4, kReasonSkipped, false},
        {"550 YIXCAT037W File in use", {kPromptCancel}, 8, kReasonCancelled, false},
        {"550 RUQF018E Not allowed", {}, 8, kReasonRefused, false},
        {"450 RUQF030E Quota", {}, 8, kReasonStoreRefused, false},
        {"450 RUQF031E Quota", {}, 8, kReasonStoreRefused, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case starts its own session, whose first STOR is answered with the case's reply. A
        // 450 "File in use" answered No is tried again and gets stored; answered Yes, it is
        // skipped with 4. The other replies end with 8.
        Start({"--fault", std::string("STOR#1=reply:") + c.reply});
        host.replace_answers = c.answers;
        const fs::path src = dir / "s.txt";
        WriteFile(src, "content");
        ASSERT_TRUE(Put(src, "\\s.txt"));
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(R().reason_code, c.reason);
        // Whether the retrieval succeeds shows whether the file reached the server.
        ASSERT_TRUE(Get(dir / "s.back", "\\s.txt"));
        EXPECT_EQ(R().return_code == 0, c.stored);
        Finish();
        // Clears the answers, so a leftover cannot answer the next case's question.
        host.replace_answers.clear();
    }
}

TEST_F(TransferTest, VersionQuestionAddsTheVersionOptionOnce) {
    Start({"--fault", "STOR#1=reply:450 RUQF032W Version control options required"});
    // Use-for-all with 3, 30 and "Days" must appear in the retried store's SITE line as "
    // VERCTL=(3,30Days)", and the request's flags must record that the question was answered.
    host.version_answer = VersionAnswer{kPromptUseForAll, 3, 30, "Days"};
    const fs::path src = dir / "ver.txt";
    WriteFile(src, "v1");
    ASSERT_TRUE(Put(src, "\\ver.txt"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(R().flags & TF_VERSIONS_ANSWERED);
    EXPECT_TRUE(server
                    ->WaitForLine([](const std::string& l) {
                        return l.find("< SITE") != std::string::npos &&
                               l.find(" VERCTL=(3,30Days)") != std::string::npos;
                    })
                    .has_value());
}

TEST_F(TransferTest, CommandRefusals) {
    // The first cmd is answered with a 450 reply, which gives return code 4 and passes the reply
    // text to the host. A logon afterwards shows that the session goes on.
    Start({"--fault", "cmd#1=reply:450 YIXHAD001E Cabinet exists"});
    ASSERT_TRUE(Run("cmd", 0, "", "cmd add area Documents desc(x)"));
    EXPECT_EQ(R().return_code, 4);
    EXPECT_TRUE(host.AnyMessageContains("450 YIXHAD001E Cabinet exists"));
    ASSERT_TRUE(RunFunction(R(), "logon"));
    EXPECT_EQ(R().state, 14);

    // A rename whose source is refused quits the session.
    ASSERT_TRUE(Run("ren", 0, "\\nope.txt", "\\other.txt"));
    EXPECT_EQ(R().return_code, 8);
    ASSERT_TRUE(R().thread_handle->WaitEnded(20s));
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("QUIT")).has_value());
}

TEST_F(TransferTest, KeepAlivesDuringASlowStore) {
    // The server reads 64 KiB every 20 ms into a small buffer: most of the file waits on the
    // client's side, so sending lasts some 1.5 s while data flows all the time; keep-alives are
    // due every 600 ms here, and the server's reading of what is left after the stream ends
    // stays well within the reply time-out (3.6 s).
    Start({"--fault", "STOR=slow:20"});
    // 30 seconds divided by 50 makes keep-alives due every 600 ms. Over the roughly 1.5 s of
    // sending, at least one must go out while data still flows.
    platform::SetTestTimeDivisor(50);
    R().keepalive_secs = 30;
    const fs::path src = dir / "big.bin";
    WriteFile(src, Contents(6'000'000, 21));
    ASSERT_TRUE(Put(src, "\\big.bin"));
    EXPECT_EQ(R().return_code, 0) << ::testing::PrintToString(host.Messages());
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("NOOP KEEPALIVE ")).has_value());
    // Real time again before the file is read back and compared.
    platform::SetTestTimeDivisor(1);
    ASSERT_TRUE(Get(dir / "big.back", "\\big.bin"));
    EXPECT_TRUE(ReadFile(dir / "big.back") == ReadFile(src));
}

// Files of different length fail the verification even when the shorter one is the start of the
// longer one.
TEST(VerifyTransferFile, ComparesContentsAndLength) {
    // The process id in the folder name keeps parallel runs of the suite apart.
    const fs::path dir = fs::temp_directory_path() / ("pellary-verify-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string big = Contents(150'000, 4);
    struct Case {
        std::string other;
        int result;
    } cases[] = {{big, 0},
                 {big.substr(0, 100'000), 8},
                 {big + "x", 8},
                 {big.substr(0, 70'000) + "?" + big.substr(70'001), 8},
                 {"", 8}};
    TransferRequest r;
    r.local_path = (dir / "local").string();
    WriteFile(r.local_path, big);
    for (const auto& c : cases) {
        WriteFile(dir / "other", c.other);
        EXPECT_EQ(engine::verify_transfer_file((dir / "other").string(), &r), c.result) << c.other.size();
    }
    // A file that does not exist also gives 8.
    EXPECT_EQ(engine::verify_transfer_file((dir / "missing").string(), &r), 8);
    fs::remove_all(dir);
}

// Command output arrives line for line whatever way it is cut; a page's last line is kept for the
// caller, who repeats the command with " AFTER=".
TEST_F(TransferTest, CommandOutputSplitAndPaged) {
    for (const char* fault : {"cmd=split", "cmd=clear", "cmd=frame0"}) {
        SCOPED_TRACE(fault);
        // With a page size of 2 and three cabinets, the first page ends with the "250 ..more
        // after" line, and the second page holds the last cabinet, Scans.
        Start({"--cmd-page-size", "2", "--add-cabinet", "ACME/Projects:Plans", "--add-cabinet",
               "ACME/Scans:Paper", "--fault", fault});
        const std::string command =
            "cmd show area * fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)";
        R().listing_lines.clear();
        ASSERT_TRUE(Run("cmd", 0, "", command));
        EXPECT_EQ(R().return_code, 0);
        ASSERT_FALSE(R().listing_lines.empty());
        const std::string last = R().listing_lines.back();
        ASSERT_EQ(last.rfind("250 ..more after ", 0), 0u) << last;
        auto joined = [](const std::vector<std::string>& lines) {
            std::string all;
            for (const auto& l : lines) all += l + "\n";
            return all;
        };
        const std::string first_page = joined(R().listing_lines);
        EXPECT_NE(first_page.find("area: \"Documents\""), std::string::npos) << first_page;

        R().listing_lines.clear();
        // "250 " is 4 characters and "..more after " is 13, so the key that continues the listing
        // starts at offset 17.
        ASSERT_TRUE(Run("cmd", 0, "", command + " AFTER=" + last.substr(17)));
        EXPECT_EQ(R().return_code, 0);
        const std::string second_page = joined(R().listing_lines);
        EXPECT_NE(second_page.find("area: \"Scans\""), std::string::npos) << second_page;
        EXPECT_EQ(R().listing_lines.back().rfind("250 ", 0), 0u);
        for (const auto& l : R().listing_lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
        Finish();
    }
}

TEST_F(TransferTest, CatalogueDataAndEmail) {
    Start();
    // The catalogue operand holds binary bytes; none of it, not even its printable part, may
    // appear in the host's log.
    R().catalog_data = std::string("\x01\x02 binary operand\x7f", 19);
    R().catalog_length = 19;
    ASSERT_TRUE(Run("cat", 0, "", ""));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(server->WaitForLine("CATALOG <").has_value());
    for (const auto& l : host.Log())
        EXPECT_EQ(l.find("binary operand"), std::string::npos) << "the operand is not logged";

    // An email function at this point is refused with 8 and reason NoCommandAfterType. Its message
    // names function code 14 and the state the engine is in, and a logon afterwards restores state
    // 14.
    ASSERT_TRUE(Run("email", 0, "", "\\x.txt"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonNoCommandAfterType);
    EXPECT_TRUE(host.AnyMessageContains("KZMP01E Unexpected function code 14 in SENT_TYPE_STATE."));
    ASSERT_TRUE(RunFunction(R(), "logon"));
    EXPECT_EQ(R().state, 14);
}

}  // namespace
