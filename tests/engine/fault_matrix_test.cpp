// The fault matrix: every store and retrieval, in each combination of compression and encryption,
// meets a fault of the stand-in server at each phase of the transfer, over loopback. For each cell
// the outcome codes and the end of the session are checked, and that nothing is left behind: no
// engine thread, no socket or file descriptor, no changed or half-written local file.
//
// Faults: "cut" resets the control connection (the client's next receive fails), "silence" stops
// every reply (the reply time-out ends the session), "421" answers 421 in place of the awaited
// reply; while the data flows, "data-cut" resets the data connection alone, and "data-close"
// closes it in order (the retrieval sees a stream cut short, the server a 426 in place of the
// completion).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/archivedstream.h"
#include "engine/engine.h"
#include "engine/reasons.h"
#include "engine_harness.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

constexpr const char* kPhrase = "matrix pass phrase";
constexpr uint32_t kStamp = 0x5EED1234;
constexpr const char* k421 = "421 Service shutting down";
constexpr size_t kFileSize = 200'000;
// A store meets its mid-data fault with its data connection blocked: the server takes the first
// kBlockedAt bytes only, and the rest of a file this large (nearly incompressible) does not fit
// into the socket buffers of both ends.
constexpr size_t kLargeFileSize = 4'000'000;
constexpr size_t kBlockedAt = 262'144;
// The reply time-out of the silence cells: 18 rounds of 100 ms, short enough for the matrix to run
// in seconds, long enough for every reply and data block that does come to come in time on a busy
// machine (with rounds of 20 ms a retrieval under ThreadSanitizer timed out in mid-data).
constexpr unsigned kSilenceDivisor = 100;

// Text-like contents with random bytes mixed in, so that compression leaves a stream of some size.
std::string Contents(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"archive ", "cabinet ", "version ", "retention ", "pellary ", "\r\n"};
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        s += words[rng() % 6];
        for (unsigned i = rng() % 4; i > 0; --i) s += static_cast<char>(rng());
    }
    s.resize(size);
    return s;
}

// The size of the stream a store of `contents` sends, read in the engine's pieces; the salt is
// random but its length is fixed, so the size is the stream's whatever the salt.
size_t StreamSize(const std::string& contents, uint32_t flags) {
    StreamWriterOptions o;
    o.compress = (flags & TF_COMPRESS) != 0;
    o.encrypt = (flags & TF_ENCRYPT) != 0;
    o.passphrase = kPhrase;
    o.passphrase_stamp = kStamp;
    o.passphrase_check = Adler(kPhrase);
    ArchivedStreamWriter w(std::move(o));
    std::vector<uint8_t> out;
    size_t total = 0;
    auto drain = [&](StreamStatus st) {
        EXPECT_TRUE(st.ok());
        total += out.size();
        out.clear();
    };
    drain(w.Begin(&out));
    const auto* data = reinterpret_cast<const uint8_t*>(contents.data());
    for (size_t at = 0; at < contents.size(); at += kStreamPieceSize)
        drain(w.AddPiece(data + at, std::min(kStreamPieceSize, contents.size() - at), &out));
    drain(w.Finish(&out));
    return total;
}

// What the engine reported, for failures that need explaining.
std::string Said(RecordingHost& host) {
    std::string all;
    for (const auto& m : host.Messages()) all += "\n  " + m;
    return all;
}

// The sockets and files a session may hold: sockets, and files under the temporary folders. Other
// descriptors of the test process (pipes of the server fixture, /dev/null of a child being started
// on another thread) come and go on their own and are not the session's.
size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:", 0) == 0 || target.rfind(fs::temp_directory_path().string(), 0) == 0 ||
            target.rfind("/tmp/", 0) == 0)
            ++n;
    }
    return n;
}

// What the process has open, for a failure message.
std::string DescribeDescriptors() {
    std::string out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += e.path().filename().string() + "->" + fs::read_symlink(e.path(), ec).string() + " ";
    }
    return out;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Dir { kPut, kGet };
enum class Phase { kSite, kPasv, kOpen, kMidData, kAfterTrailer, kCompletion, kByteCheck, kVerify };
enum class Fault { kCut, kSilence, k421, kDataCut, kDataClose };

const char* Name(Dir d) {
    return d == Dir::kPut ? "put" : "get";
}
const char* Name(Phase p) {
    static const char* names[] = {"site",    "pasv",       "open",      "middata",
                                  "trailer", "completion", "bytecheck", "verify"};
    return names[static_cast<int>(p)];
}
const char* Name(Fault f) {
    static const char* names[] = {"cut", "silence", "421", "datacut", "dataclose"};
    return names[static_cast<int>(f)];
}

struct Mode {
    const char* name;
    uint32_t flags;
};
const Mode kModes[] = {
    {"plain", 0},
    {"compressed", TF_COMPRESS},
    {"encrypted", TF_ENCRYPT},
    {"both", TF_COMPRESS | TF_ENCRYPT},
};

// What the engine's behaviour must be, cell by cell: the session failure of a lost connection, a
// time-out or a 421 is return code 12, reason 9, and ends the session; a failing receive on the
// data connection is return code 12 with the reason unchanged (0 in a function that had no
// failure before), and ends the session too (the error state that retries).
struct Expected {
    int rc;
    ReasonCode reason;
    bool ends;
    std::vector<std::string> messages;        // messages the engine reports
    std::vector<std::string> timeout_states;  // silence: the states the time-out may name
};

// One row of the matrix: the fault rule and what it must give, for every mode. In the rule,
// {half} stands for half the stream's bytes and {whole} for all of them; a retrieval's
// occurrence numbers count the store that put the file on the server first. `marker` is a trace
// line of the server that shows the fault struck where it was meant to.
struct Row {
    Dir dir;
    Phase phase;
    Fault fault;
    std::string rule;
    std::vector<std::string> markers;
    Expected expected;
    bool large = false;  // the store of a large file, blocked while it sends
    // Modes whose outcome differs from `expected`, by their flags.
    std::vector<std::pair<uint32_t, Expected>> by_mode = {};
};

const std::string kRecvFailed = "occurred while recv";
const std::string kTimeout = "KZMP04E Timeout occurred in state ";
const std::string kReset = " ! resetting the connection instead of replying";
const std::string kResetFinal = " ! resetting the connection instead of the completion";
const std::string kSilentFinal = " ! silent instead of the completion";
const std::string kSent421 = std::string(" > ") + k421;

Expected LostConnection() {
    return {12, kReasonConnectionLost, true, {kRecvFailed}, {}};
}
Expected TimedOut(std::vector<std::string> states) {
    return {12, kReasonConnectionLost, true, {kTimeout}, std::move(states)};
}
Expected Closed421() {
    return {12, kReasonConnectionLost, true, {k421}, {}};
}
Expected DataReceiveFailed() {
    return {12, kReasonNone, true, {kRecvFailed}, {}};
}

// The data connection closed in order halfway: the retrieval sees the stream end early and the
// server's 426 in place of the completion. A plain stream has nothing to check, so the 426 is what
// fails it (an unexpected reply; the session waits for work). A compressed or encrypted stream
// fails its own end checks: the compression trailer ("decompression failed"), or, encrypted, the
// authentication code, which vouches for everything before it and so is the failure an encrypted
// stream reports whatever else is wrong with it. That failure is reported with return code 8 and
// the reason left as it was, and the session waits for work, in step with the server (the 426 has
// been taken as the completion it stands in for).
void AddDataClose(std::vector<Row>& rows, Dir d, Phase p, const std::string& rule,
                  std::vector<std::string> also = {}) {
    const std::string reply = "426 Connection closed; transfer aborted";
    auto with = [&](std::vector<std::string> m) {
        m.insert(m.end(), also.begin(), also.end());
        return m;
    };
    Expected plain{8,
                   kReasonUnexpectedReply,
                   false,
                   with({"KZMP07E Unexpected Reply while in completing transfer state: " + reply}),
                   {}};
    Expected trailer{8, kReasonNone, false, with({"KZMP17E Decompression failed."}), {}};
    Expected authentication{8, kReasonNone, false, with({"KZMP16E Authentication failed."}), {}};
    rows.push_back(
        {d,
         p,
         Fault::kDataClose,
         rule,
         {" = data: cut after {half} bytes", " > " + reply},
         plain,
         false,
         {{TF_COMPRESS, trailer}, {TF_ENCRYPT, authentication}, {TF_COMPRESS | TF_ENCRYPT, authentication}}});
}

// The states a store may be in when the server stops taking its data after the whole stream: a
// file of this size fits into the socket buffers, so the store waits for the completion.
const std::vector<std::string> kStoreDataStates = {"completing transfer", "sending data", "short block state",
                                                   "NOOP sent state"};

std::vector<Row> MatrixRows() {
    std::vector<Row> rows;
    const std::string r421 = std::string("reply:") + k421;
    const std::string f421 = std::string("final-reply:") + k421;
    for (Dir d : {Dir::kPut, Dir::kGet}) {
        const bool put = d == Dir::kPut;
        const std::string n = put ? "1" : "2";  // SITE and PASV: a retrieval's come after the store's
        const std::string verb = put ? "STOR#1" : "RETR#1";
        auto add = [&](Phase p, Fault f, std::string rule, std::string marker, Expected e) {
            rows.push_back({d, p, f, std::move(rule), {std::move(marker)}, std::move(e)});
        };
        auto add_large = [&](Fault f, std::string rule, std::vector<std::string> markers, Expected e) {
            rows.push_back({d, Phase::kMidData, f, std::move(rule), std::move(markers), std::move(e), true});
        };
        add(Phase::kSite, Fault::kCut, "SITE#" + n + "=reset", kReset, LostConnection());
        add(Phase::kSite, Fault::kSilence, "SITE#" + n + "=silence", " < SITE",
            TimedOut({"sending site command"}));
        add(Phase::kSite, Fault::k421, "SITE#" + n + "=" + r421, kSent421, Closed421());
        add(Phase::kPasv, Fault::kCut, "PASV#" + n + "=reset", kReset, LostConnection());
        add(Phase::kPasv, Fault::kSilence, "PASV#" + n + "=silence", " < PASV",
            TimedOut({"sending passive command"}));
        add(Phase::kPasv, Fault::k421, "PASV#" + n + "=" + r421, kSent421, Closed421());
        // The transfer command: the data connection is open, the first reply is the fault.
        add(Phase::kOpen, Fault::kCut, verb + "=reset", kReset, LostConnection());
        add(Phase::kOpen, Fault::kSilence, verb + "=silence,hold-at:0,final-silence", kSilentFinal,
            TimedOut({put ? "sending stor command " : "sending retr command"}));
        add(Phase::kOpen, Fault::k421, verb + "=" + r421, kSent421, Closed421());
        // Half of the stream has crossed; the data connection stays open.
        const std::string half = verb + "=hold-at:{half},";
        const std::string held_half = " = data: held after {half} bytes";
        const std::vector<std::string> data_states =
            put ? kStoreDataStates : std::vector<std::string>{"retrieving data"};
        if (put) {
            // The store is still sending, its data connection blocked: a time-out there also
            // names the bytes sent.
            const std::string at = std::to_string(kBlockedAt);
            const std::string blocked = verb + "=hold-at:" + at + ",";
            const std::vector<std::string> held = {" = data: held after " + at + " bytes"};
            add_large(Fault::kCut, blocked + "final-reset", held, LostConnection());
            add_large(Fault::kSilence, blocked + "final-silence", held,
                      TimedOut({"sending data", "short block state", "NOOP sent state"}));
            add_large(Fault::k421, blocked + f421, held, Closed421());
            // The send fails: the store is aborted, the server answers the abort, and the session
            // waits for work.
            add_large(Fault::kDataCut, verb + "=data-reset:" + at,
                      {" = data: reset after " + at + " bytes",
                       " < ABOR reasoncode=19 lastsocketerror=", " > 426 Transfer aborted"},
                      {12, kReasonDataSend, false, {"occurred while send"}, {}});
        } else {
            add(Phase::kMidData, Fault::kCut, half + "final-reset", held_half, LostConnection());
            add(Phase::kMidData, Fault::kSilence, half + "final-silence", held_half, TimedOut(data_states));
            add(Phase::kMidData, Fault::k421, half + f421, held_half, Closed421());
            add(Phase::kMidData, Fault::kDataCut, verb + "=data-reset:{half}",
                " = data: reset after {half} bytes", DataReceiveFailed());
            AddDataClose(rows, d, Phase::kMidData, verb + "=data-close:{half}");
        }
        // The whole stream, its trailer last, has crossed; the data connection is still open.
        const std::string whole = verb + "=hold-at:{whole},";
        const std::string held_whole = " = data: held after {whole} bytes";
        add(Phase::kAfterTrailer, Fault::kCut, whole + "final-reset", held_whole, LostConnection());
        add(Phase::kAfterTrailer, Fault::kSilence, whole + "final-silence", held_whole,
            TimedOut(data_states));
        add(Phase::kAfterTrailer, Fault::k421, whole + f421, held_whole, Closed421());
        // The data connection has ended; the completion reply is the fault.
        const std::string ended = put ? " = data: {whole} bytes received" : " = data: {whole} bytes sent";
        add(Phase::kCompletion, Fault::kCut, verb + "=final-reset", kResetFinal, LostConnection());
        add(Phase::kCompletion, Fault::kSilence, verb + "=final-silence", kSilentFinal,
            TimedOut({"completing transfer"}));
        add(Phase::kCompletion, Fault::k421, verb + "=" + f421, ended, Closed421());
        if (!put) continue;
        // The byte check after the completion: the file is on the server already.
        add(Phase::kByteCheck, Fault::kCut, "CKXF#1=reset", kReset, LostConnection());
        add(Phase::kByteCheck, Fault::kSilence, "CKXF#1=silence", " < CKXF ",
            TimedOut({"sent check xfer command"}));
        add(Phase::kByteCheck, Fault::k421, "CKXF#1=" + r421, kSent421, Closed421());
        // The verification: the retrieval of what was stored, half of it across.
        const std::string verify = "RETR#1=hold-at:{half},";
        auto verifying = [](Expected e) {
            e.messages.push_back("KZMP30I Verifying File");
            return e;
        };
        add(Phase::kVerify, Fault::kCut, verify + "final-reset", held_half, verifying(LostConnection()));
        add(Phase::kVerify, Fault::kSilence, verify + "final-silence", held_half,
            verifying(TimedOut({"retrieving data"})));
        add(Phase::kVerify, Fault::k421, verify + f421, held_half, verifying(Closed421()));
        add(Phase::kVerify, Fault::kDataCut, "RETR#1=data-reset:{half}", " = data: reset after {half} bytes",
            verifying(DataReceiveFailed()));
        AddDataClose(rows, d, Phase::kVerify, "RETR#1=data-close:{half}", {"KZMP30I Verifying File"});
    }
    return rows;
}

std::string RowName(const Row& r) {
    return std::string(Name(r.dir)) + "_" + Name(r.phase) + "_" + Name(r.fault);
}

// Test names and failures show a row by its name.
void PrintTo(const Row& r, std::ostream* os) {
    *os << RowName(r);
}

std::string Substitute(std::string text, size_t half, size_t whole) {
    for (auto [key, value] : {std::pair<std::string, size_t>{"{half}", half}, {"{whole}", whole}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(value));
    return text;
}

// One row, all four modes. The modes share a server (a session each) when the rule does not
// depend on the stream's size, which saves the server's start for most rows.
class FaultMatrix : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        base = fs::temp_directory_path() /
               ("pellary-faults-" + std::to_string(::getpid()) + "-" + RowName(GetParam()));
        fs::remove_all(base);
        if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
    }
    void TearDown() override {
        EndSession();
        platform::SetTestTimeDivisor(1);
        RestoreTmpdir();
        server.reset();
        fs::remove_all(base);
    }
    void RestoreTmpdir() {
        if (saved_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    void EndSession() {
        if (request && request->thread_handle && request->thread_handle->Running()) {
            request->function = "quit";
            request->work_event.Set();
            request->thread_handle->WaitEnded(20s);
        }
    }

    bool RunOn(const std::string& function, uint32_t flags, const fs::path& local, const std::string& name) {
        request->flags = flags;
        request->local_path = local.string();
        request->server_name = name;
        request->option_text.clear();
        request->area = "Documents";
        request->binary = 1;
        return RunFunction(*request, function, 60s);
    }

    void RunCell(const Mode& mode);

    fs::path base;
    std::optional<std::string> saved_tmpdir;
    RecordingHost host;
    std::unique_ptr<RecordingWindow> window;
    std::unique_ptr<ArchiveServerProcess> server;
    std::string server_rule;
    std::unique_ptr<TransferRequest> request;
};

void FaultMatrix::RunCell(const Mode& mode) {
    const Row& row = GetParam();
    Expected want = row.expected;
    for (const auto& [flags, e] : row.by_mode)
        if (flags == mode.flags) want = e;
    const bool put = row.dir == Dir::kPut;
    const fs::path dir = base / mode.name;
    for (const char* sub : {"src", "dst", "tmp"}) fs::create_directories(dir / sub);
    const std::string contents = row.large ? NoiseBytes(kLargeFileSize, 17) : Contents(kFileSize, 17);
    const fs::path source = dir / "src" / "file.bin";
    const fs::path target = dir / "dst" / "target.bin";
    const std::string users_file = "the user's own file, which no failed retrieval may touch\n";
    const std::string name = std::string("\\faults\\") + mode.name + ".bin";
    WriteFile(source, contents);
    WriteFile(target, users_file);
    const size_t whole = row.large ? 0 : StreamSize(contents, mode.flags);
    const size_t half = whole / 2;
    const std::string rule = Substitute(row.rule, half, whole);
    SCOPED_TRACE(rule);

    if (!server || rule != server_rule) {
        RestoreTmpdir();
        server.reset();
        server = std::make_unique<ArchiveServerProcess>(std::vector<std::string>{
            "--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office", "--fault", rule});
        server_rule = rule;
    }
    // The engine's temporary files (the verification's) go to a folder of the cell's own.
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    host.messages.clear();
    host.log.clear();
    window = std::make_unique<RecordingWindow>();
    const size_t descriptors = OpenDescriptors();
    host.sessions_removed.clear();

    request = std::make_unique<TransferRequest>();
    FillRequest(*request, host, *window, server->Port(), "ACME", "ann", "pw");
    request->passphrase = kPhrase;
    request->passphrase_check = Adler(kPhrase);
    request->passphrase_stamp = kStamp;
    request->local_size = static_cast<int64_t>(contents.size());
    start_transfer_thread(request.get());
    ASSERT_TRUE(request->done_event.Wait(20s));
    ASSERT_EQ(request->return_code, 0) << request->reason_code << Said(host);
    const std::string tag = "S" + request->server_session_id_1;

    if (!put) {
        // The file to retrieve, stored by the same session before the fault's turn comes.
        ASSERT_TRUE(RunOn("put", mode.flags, source, name));
        ASSERT_EQ(request->return_code, 0) << request->reason_code << Said(host);
        ASSERT_EQ(request->bytes_transferred, static_cast<int64_t>(whole))
            << "the stream is not the size the rule assumes";
    }
    if (row.fault == Fault::kSilence) platform::SetTestTimeDivisor(kSilenceDivisor);

    const uint32_t flags = put ? mode.flags | (row.phase == Phase::kVerify ? TF_VERIFY : 0u) : TF_REPLACE;
    ASSERT_TRUE(RunOn(put ? "put" : "get", flags, put ? source : target, name))
        << "the engine did not finish the function: it hangs in state " << request->state;
    const int rc = request->return_code;
    const int reason = request->reason_code;
    const bool ended = request->thread_handle->WaitEnded(want.ends ? 20s : 0s);
    const int state = request->state;
    const bool busy = request->busy != 0;
    std::cout << "[cell] " << Name(row.dir) << " " << mode.name << " " << Name(row.phase) << " "
              << Name(row.fault) << " | expected " << want.rc << "/" << want.reason << " "
              << (want.ends ? "ends" : "goes on") << " | observed " << rc << "/" << reason << " "
              << (ended ? "ends" : "goes on") << "\n";

    EXPECT_EQ(rc, want.rc);
    EXPECT_EQ(reason, want.reason);
    if (row.large && row.fault == Fault::kDataCut) {
        // A reset is seen only when a send fails, after whatever the sockets' buffers took meanwhile
        // (on a loaded machine more than half the file): what counts is that the store stopped.
        EXPECT_LT(request->bytes_transferred, static_cast<int64_t>(contents.size()))
            << "the store sent on past the reset";
    } else if (row.large) {
        EXPECT_LT(request->bytes_transferred, static_cast<int64_t>(contents.size() / 2))
            << "the store was not held up while it sent";
    }
    EXPECT_EQ(ended, want.ends);
    if (want.ends) {
        EXPECT_EQ(state, -1);
        EXPECT_FALSE(busy);
        EXPECT_EQ(window->Count(WM_TRANSFER_THREAD_ENDED), 1);
    } else {
        EXPECT_EQ(state, 14);
        EXPECT_TRUE(request->flags & TF_IDLE);
        // The session is still in step with the server: a message, which always goes on a NOOP of
        // its own, gets its own reply.
        request->status_text = "still in step";
        ASSERT_TRUE(RunFunction(*request, "msg", 20s));
        EXPECT_EQ(request->return_code, 0) << Said(host);
        EXPECT_TRUE(server->WaitForLine(tag + " < NOOP "));
        EndSession();
    }
    platform::SetTestTimeDivisor(1);
    EXPECT_FALSE(request->thread_handle->Running());
    EXPECT_EQ(OpenDescriptors(), descriptors)
        << "a socket or file of the session is still open: " << DescribeDescriptors();

    // The fault struck where the row meant it to.
    for (const auto& marker : row.markers)
        EXPECT_TRUE(server->WaitForLine(tag + Substitute(marker, half, whole))) << marker;
    // A session that failed was not quit: the application keeps its pair to end it later.
    EXPECT_EQ(host.sessions_removed.size(), want.ends ? 0u : 1u);
    for (const auto& m : want.messages) EXPECT_TRUE(host.AnyMessageContains(m)) << m;
    if (!want.timeout_states.empty()) {
        std::optional<std::string> named;
        for (const auto& s : want.timeout_states)
            if (host.AnyMessageContains(kTimeout + s)) named = s;
        EXPECT_TRUE(named) << "the time-out names another state:" << Said(host);
        // A time-out while data is being sent also tells how much went.
        const bool sending = named == "sending data" || named == "short block state";
        EXPECT_EQ(host.AnyMessageContains("KZMP04E Bytes transferred="), sending) << Said(host);
        EXPECT_TRUE(server->WaitForLine(tag + " < NOOP TIMEOUT ")) << "the last notice did not come";
        const auto log = host.Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("NOOP TIMEOUT ", 0) == 0;
        })) << "the last notice is not in the log file";
    }

    // Nothing of the user's changed, and nothing half-written is left anywhere.
    EXPECT_TRUE(ReadFile(source) == contents) << "the source of the store changed";
    EXPECT_EQ(ReadFile(target), users_file) << "the file the retrieval would have replaced changed";
    EXPECT_EQ(FilesIn(dir / "src"), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(FilesIn(dir / "dst"), std::vector<std::string>{"target.bin"});
    // A verification's temporary file may stay only when the message names it.
    if (!host.AnyMessageContains("KZMP32E File verification failed. Temp file is ")) {
        EXPECT_EQ(FilesIn(dir / "tmp"), std::vector<std::string>{});
    }
}

TEST_P(FaultMatrix, EveryMode) {
    host.stamped.emplace_back(kStamp, Adler(kPhrase), kPhrase);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        RunCell(mode);
        EndSession();
        platform::SetTestTimeDivisor(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(MatrixRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
