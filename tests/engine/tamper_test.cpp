// Stored streams changed on the server's disk, one byte at a time: a retrieval must fail rather
// than hand the user a wrong file, and must leave the file the user had as it was.
//
// Every position of the stream gets changed in turn: one bit flipped, the bit moving with the
// position, and each of the eight bits of the bytes before the body (the encryption header, the
// markers) and after it (the compression trailer, the authentication code). Encrypted streams must
// then fail with "no valid decryption key" or "authentication failed"; compressed streams without
// encryption must never come back with other contents (only an Adler-32 collision could let one
// through), and the test says how many came back with identical contents.
//
// The first four bytes are the marker that says what kind of stream follows, and the stream has
// no other sign of its kind: changed, it is no marker, and the stream reads as a plain file, so
// that the retrieval hands over the stored bytes as they are. The test holds the reader to exactly
// that (never decrypted or inflated garbage) and counts these changes apart.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/archivedstream.h"
#include "engine/engine.h"
#include "engine_harness.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

constexpr const char* kPhrase = "tamper pass phrase";
constexpr uint32_t kStamp = 0x7A3B0001;
// Encryption header: marker, key stamp, check value, salt (8 bytes for a phrase this short),
// verifier.
constexpr size_t kCipherHeader = 4 + 4 + 4 + 8 + 2;
constexpr size_t kMarker = 4;
constexpr size_t kCompressionTrailer = 8;
constexpr size_t kAuthenticationCode = 10;
constexpr const char* kUsersFile = "the user's own file, which no failed retrieval may touch\n";

std::string Contents(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"archive ", "cabinet ", "version ", "retention ", "pellary ", "\r\n"};
    std::string s;
    while (s.size() < size) {
        s += words[rng() % 6];
        if (rng() % 3 == 0) s += static_cast<char>(rng());
    }
    s.resize(size);
    return s;
}

// How the retrievals of the changed streams ended.
struct Tally {
    int changes = 0;
    int wrong = 0;          // succeeded with other contents: never allowed
    int identical = 0;      // succeeded with the stored contents: the byte did not matter
    int read_as_plain = 0;  // a changed kind marker: the stored bytes as they are
    int user_file_changed = 0;
    int left_behind = 0;                  // files other than the target in its folder
    int session_ended = 0;                // a failure that ended the session, which none should
    int codes_wrong = 0;                  // a failure whose return or reason code is not the message's
    std::map<std::string, int> failures;  // by the numbered message that reported them
    std::vector<size_t> wrong_at;         // positions whose change gave a wrong file
    std::vector<size_t> identical_at;     // positions whose change did not matter
};

std::string FailureKind(RecordingHost& host) {
    for (const char* id : {"KZMP14E", "KZMP16E", "KZMP17E", "KZMP18E", "KZMP07E", "KZMP42E", "KZMP04E"})
        if (host.AnyMessageContains(id)) return id;
    return "other";
}

struct TamperMode {
    const char* name;
    uint32_t flags;
    size_t file_size;
};

void PrintTo(const TamperMode& m, std::ostream* os) {
    *os << m.name;
}

class TamperTest : public ::testing::TestWithParam<TamperMode> {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pellary-tamper-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "dst");
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
        // The pass phrase is found by the stamp and check value the stream carries, and in no
        // other way: a stream whose stamp or check value changed finds none.
        host.stamped.emplace_back(kStamp, Adler(kPhrase), kPhrase);
        StartSession();
    }
    void TearDown() override {
        EndSession();
        server.reset();
        fs::remove_all(dir);
    }
    void StartSession() {
        request = std::make_unique<TransferRequest>();
        FillRequest(*request, host, window, server->Port(), "ACME", "ann", "pw");
        request->passphrase = kPhrase;
        request->passphrase_check = Adler(kPhrase);
        request->passphrase_stamp = kStamp;
        start_transfer_thread(request.get());
        ASSERT_TRUE(request->done_event.Wait(20s));
        ASSERT_EQ(request->return_code, 0);
    }
    void EndSession() {
        if (request && request->thread_handle && request->thread_handle->Running()) {
            request->function = "quit";
            request->work_event.Set();
            request->thread_handle->WaitEnded(20s);
        }
    }
    bool Run(const std::string& function, uint32_t flags, const fs::path& local) {
        request->flags = flags;
        request->local_path = local.string();
        request->server_name = "\\tamper.bin";
        request->option_text.clear();
        request->area = "Documents";
        request->binary = 1;
        return RunFunction(*request, function, 30s);
    }

    // Retrieves the stored stream changed to `changed` and tallies the outcome.
    void RetrieveChanged(const fs::path& stored, const std::string& changed, size_t at,
                         const std::string& contents, Tally& t) {
        WriteFile(stored, changed);
        {
            // Between functions the engine does not touch the host's records.
            host.messages.clear();
            host.log.clear();
        }
        const fs::path target = dir / "dst" / "target.bin";
        ASSERT_TRUE(Run("get", TF_REPLACE, target)) << "the retrieval hangs at position " << at;
        ++t.changes;
        if (request->return_code == 0) {
            const std::string got = ReadFile(target);
            if (got == contents) {
                ++t.identical;
                t.identical_at.push_back(at);
            } else if (at < kMarker && got == changed) {
                ++t.read_as_plain;
            } else {
                ++t.wrong;
                t.wrong_at.push_back(at);
            }
            WriteFile(target, kUsersFile);
        } else {
            const std::string kind = FailureKind(host);
            ++t.failures[kind];
            // No key: 8 and 16. Authentication, inflate, trailer: 8, the reason left as it was.
            if (request->return_code != 8 ||
                request->reason_code != (kind == "KZMP14E" ? kReasonEncryption : kReasonNone))
                ++t.codes_wrong;
            if (ReadFile(target) != kUsersFile) {
                ++t.user_file_changed;
                WriteFile(target, kUsersFile);
            }
        }
        for (const auto& e : fs::directory_iterator(dir / "dst"))
            if (e.path().filename() != "target.bin") {
                ++t.left_behind;
                fs::remove(e.path());
            }
        if (!request->thread_handle->WaitEnded(0s)) return;
        ++t.session_ended;
        StartSession();
    }

    fs::path dir;
    RecordingHost host;
    RecordingWindow window;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<TransferRequest> request;
};

TEST_P(TamperTest, EveryChangedByteIsCaught) {
    const TamperMode mode = GetParam();
    const bool encrypted = (mode.flags & TF_ENCRYPT) != 0;
    const std::string contents = Contents(mode.file_size, 5);
    const fs::path source = dir / "src" / "file.bin";
    WriteFile(source, contents);
    WriteFile(dir / "dst" / "target.bin", kUsersFile);
    ASSERT_TRUE(Run("put", mode.flags, source));
    ASSERT_EQ(request->return_code, 0) << request->reason_code;

    fs::path stored;
    for (const auto& e : fs::directory_iterator(server->DataDir() / "files"))
        if (e.is_regular_file()) stored = e.path();
    ASSERT_FALSE(stored.empty());
    const std::string original = ReadFile(stored);

    // Before the body: the encryption header, or the marker of the compressed body. After it: the
    // compression trailer and the authentication code.
    const size_t head = encrypted ? kCipherHeader : kMarker;
    const size_t tail =
        ((mode.flags & TF_COMPRESS) ? kCompressionTrailer : 0) + (encrypted ? kAuthenticationCode : 0);
    ASSERT_GT(original.size(), head + tail);
    Tally t;
    for (size_t at = 0; at < original.size(); ++at) {
        const bool every_bit = at < head || at >= original.size() - tail;
        for (int k = 0; k < (every_bit ? 8 : 1); ++k) {
            std::string changed = original;
            const int bit = every_bit ? k : static_cast<int>(at % 8);
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            RetrieveChanged(stored, changed, at, contents, t);
            if (HasFatalFailure()) return;
        }
    }
    WriteFile(stored, original);
    ASSERT_TRUE(Run("get", TF_REPLACE, dir / "dst" / "target.bin"));
    EXPECT_EQ(request->return_code, 0) << "the unchanged stream no longer comes back";

    std::cout << "[tamper] " << mode.name << ": stream of " << original.size() << " bytes, " << t.changes
              << " changes; failed:";
    for (const auto& [kind, n] : t.failures) std::cout << " " << kind << " " << n;
    std::cout << "; kind marker changed, read as a plain file " << t.read_as_plain
              << "; succeeded with identical contents " << t.identical;
    if (!t.identical_at.empty()) {
        std::cout << " (at";
        for (size_t i = 0; i < t.identical_at.size() && i < 16; ++i) std::cout << " " << t.identical_at[i];
        std::cout << (t.identical_at.size() > 16 ? " ...)" : ")");
    }
    std::cout << ", with other contents " << t.wrong;
    if (!t.wrong_at.empty()) {
        std::cout << " (at";
        for (size_t i = 0; i < t.wrong_at.size() && i < 16; ++i) std::cout << " " << t.wrong_at[i];
        std::cout << (t.wrong_at.size() > 16 ? " ...)" : ")");
    }
    std::cout << "\n";

    EXPECT_EQ(t.wrong, 0) << "a changed stream gave the user a wrong file";
    EXPECT_EQ(t.user_file_changed, 0);
    EXPECT_EQ(t.codes_wrong, 0);
    EXPECT_EQ(t.left_behind, 0);
    EXPECT_EQ(t.session_ended, 0) << "a stream that fails its checks ends the retrieval, not the session";
    const int past_marker = t.changes - 8 * static_cast<int>(kMarker);
    if (encrypted) {
        // Past the marker nothing passes: no key fits, or the authentication code does not.
        EXPECT_EQ(t.identical, 0);
        EXPECT_EQ(t.failures["KZMP14E"] + t.failures["KZMP16E"] + t.read_as_plain, t.changes);
        EXPECT_GE(t.failures["KZMP14E"] + t.failures["KZMP16E"], past_marker);
    } else {
        EXPECT_EQ(t.failures["KZMP17E"] + t.failures["KZMP18E"] + t.identical + t.read_as_plain, t.changes);
        EXPECT_GE(t.failures["KZMP17E"] + t.failures["KZMP18E"] + t.identical, past_marker);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TamperTest,
                         // The authentication code covers every body byte alike, so a small encrypted
                         // file shows as much as a large one; the unencrypted compressed stream gets
                         // more positions, for the Adler-32 checks.
                         ::testing::Values(TamperMode{"encrypted", TF_ENCRYPT, 600},
                                           TamperMode{"encrypted_compressed", TF_ENCRYPT | TF_COMPRESS,
                                                      2'000},
                                           TamperMode{"compressed", TF_COMPRESS, 3'000}),
                         [](const ::testing::TestParamInfo<TamperMode>& info) { return info.param.name; });

}  // namespace
