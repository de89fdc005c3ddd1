// Storing a file: the store command and its refusals, the replace, in-use and version questions,
// sending the archived stream, the verification, and folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "engine/archivedstream.h"
#include "engine/controlframe.h"
#include "engine/engine.h"
#include "engine/filewritequeue.h"
#include "engine/proxy.h"
#include "engine/writerpipeline.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {

namespace {

// A store reads its file four pieces to a writer job (a hand-over to the writer's thread costs
// far less than the enciphering of 256 KiB), and keeps four jobs ahead of the block being sent: a
// send that takes longer now and then must not leave the worker without work. A writer on the
// engine's own thread runs each job when its result is taken, so one job ahead is enough there.
constexpr size_t kPiecesPerWriterJob = 4;
constexpr size_t kWriterJobsAhead = 4;
// Blocks the writer has ready go out one after another, up to this many before the control
// connection is looked at again: a round of the state machine for each block cost as much as a
// tenth of a plain store.
constexpr size_t kBlocksPerRound = 4;

}  // namespace

void Engine::MakeWriter() {
    StreamWriterOptions options;
    options.compress = (r_.flags & TF_COMPRESS) != 0;
    options.encrypt = (r_.flags & TF_ENCRYPT) != 0;
    options.passphrase = r_.passphrase;
    options.passphrase_stamp = static_cast<uint32_t>(r_.passphrase_stamp);
    options.passphrase_check = r_.passphrase_check;
    options.text_mode = r_.binary == 0;
    options.security_text = t_->security_text;
    // A plain store has nothing to overlap with its reading and sending.
    const bool threaded = options.compress || options.encrypt;
    t_->writer = std::make_unique<WriterPipeline>(std::make_unique<ArchivedStreamWriter>(std::move(options)),
                                                  threaded);
    t_->reading_done = t_->writer_done = false;
    t_->block.clear();
    t_->block_sent = 0;
    t_->data_bytes = 0;
    r_.bytes_transferred = 0;
}

SessionState Engine::BeginStore() {
    t_->local = long_path_fopen(r_.local_path, "rb");
    if (!t_->local) {
        s_.Keep(open_failed_text(r_.msgprefix, r_.local_path, std::strerror(errno), true));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    if (r_.flags & TF_SAVE_PERMISSIONS) {
        const PermissionsOutcome outcome =
            RetryPermissions("Reading of permissions failed",
                             "%s\n\nReading of Permissions failed. Reason: %s\nClick IGNORE to bypass saving "
                             "permissions, RETRY to retry or CANCEL to cancel all transfers.",
                             [this] {
                                 int error = 0;
                                 std::string text = read_security_text(r_.local_path, &error);
                                 if (error == 0) t_->security_text = std::move(text);
                                 return error;
                             });
        if (outcome == PermissionsOutcome::kCancelled) {
            s_.Keep(permissions_cancelled_text(r_.msgprefix));
            r_.reason_code = kReasonCancelled;
            return kErrorStateWait;
        }
    }
    MakeWriter();
    return (r_.flags & TF_LOCAL_STORAGE) ? kPreparingLocalFile : kSendSiteState;
}

Engine::PermissionsOutcome Engine::RetryPermissions(const char* caption, const char* text_format,
                                                    const std::function<int()>& attempt) {
    for (;;) {
        enable_privilege("SeSecurityPrivilege", true);
        const int error = attempt();
        if (error == 0 || (r_.flags & (TF_SCHEDULED | TF_IGNORE_PERMISSIONS)))
            return PermissionsOutcome::kDone;
        const int answer = engine_host().PermissionsFailedPrompt(
            caption, platform::strprintf(text_format, r_.local_path.c_str(), std::strerror(error)));
        if (answer == kPromptRetry) continue;
        if (answer == kPromptIgnore || answer == kPromptIgnoreAll) {
            if (answer == kPromptIgnoreAll) r_.flags |= TF_IGNORE_PERMISSIONS;
            s_.FormatAndReport("%s23I User bypassed update of permissions of file", r_.msgprefix);
            return PermissionsOutcome::kBypassed;
        }
        return PermissionsOutcome::kCancelled;
    }
}

SessionState Engine::StreamWriteFailure(int result, int detail) {
    r_.return_code = 8;
    r_.reason_code = kReasonEncryption;
    switch (static_cast<StreamResult>(result)) {
        case StreamResult::kPassphraseEmpty:
            s_.FormatAndReport("%s31E Invalid encryption key, zero length\n", r_.msgprefix);
            break;
        case StreamResult::kPassphraseTooLong:
            s_.FormatAndReport("%s31E Invalid encryption key, too long\n", r_.msgprefix);
            break;
        case StreamResult::kCompressionInitFailed:
            if (!(r_.flags & TF_SCHEDULED))
                engine_host().MessageBox("Compression initialization failed", MB_OK);
            s_.Report("Compression initialization failed");
            r_.reason_code = kReasonCompression;
            break;
        case StreamResult::kSecurityTextTooLong:
            s_.FormatAndReport("%s31E Security descriptor of %s too long to store\n", r_.msgprefix,
                               r_.local_path.c_str());
            r_.reason_code = kReasonReadFailed;
            break;
        default:
            s_.FormatAndReport("%s31E Encryption initialization failed rc=%d\n", r_.msgprefix, detail);
            break;
    }
    // On the data connection the server is waiting for the stream: abort it. A local copy has no
    // peer waiting and simply ends.
    return r_.state == kCreatingLocalFile ? kErrorStateWait : kSendingAbortCommand;
}

// Takes the next block of the stream into t_->block: the header with the first contents, then
// the file piece by piece, then the trailer.
std::optional<SessionState> Engine::NextBlock() {
    WriterPipeline& writer = *t_->writer;
    writer.Recycle(std::move(t_->block));
    t_->block.clear();
    t_->block_sent = 0;
    const size_t piece = r_.binary ? kStreamPieceSize : kStreamTextPieceSize;
    for (;;) {
        // The writer is kept busy with the file's next pieces while the block before is sent.
        const size_t ahead = writer.threaded() ? kWriterJobsAhead : 1;
        while (!t_->reading_done && writer.pending() < ahead) {
            std::vector<uint8_t> data = writer.SpareBuffer();
            data.resize(piece * kPiecesPerWriterJob);
            // The whole job in one read, which comes short only at the end of the file or on an
            // error: a read of each stream-sized part cost a system call of its own.
            const int64_t t0 = platform::PerformanceCounter();
            const size_t got = std::fread(data.data(), 1, data.size(), t_->local);
            s_.file_ticks += platform::PerformanceCounter() - t0;
            if (got < data.size() && std::ferror(t_->local)) {
                s_.Report(std::string("Read Error: ") + std::strerror(errno));
                r_.return_code = 12;
                r_.reason_code = kReasonReadFailed;
                return r_.state == kCreatingLocalFile ? kErrorStateWait : kSendingAbortCommand;
            }
            const bool end = got < data.size();
            data.resize(got);
            writer.Add(std::move(data), piece, end);
            t_->reading_done = end;
        }
        if (writer.pending() == 0) {  // everything was taken: the stream has ended
            t_->writer_done = true;
            return std::nullopt;
        }
        WriterPipeline::Result result = writer.Take();
        if (!result.status.ok())
            return StreamWriteFailure(static_cast<int>(result.status.result), result.status.detail);
        t_->writer_done = result.finished;
        if (!result.out.empty() || t_->writer_done) {
            t_->block = std::move(result.out);
            return std::nullopt;
        }
        writer.Recycle(std::move(result.out));
    }
}

SessionState Engine::StoreReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        if (r_.flags & TF_REOPEN_LOCAL) {
            if (t_->local) std::fclose(t_->local);
            t_->local = long_path_fopen(r_.local_path, "rb");
            if (!t_->local) {
                // The server has accepted the store: it must be aborted, not left waiting.
                s_.FormatAndReport("%s03E Open failed for %s\n", r_.msgprefix, r_.local_path.c_str());
                r_.return_code = 8;
                r_.reason_code = kReasonLocalFile;
                return kSendingAbortCommand;
            }
            MakeWriter();
        }
        s_.data_in_write_set = true;
        t_->start_time = std::time(nullptr);
        t_->last_activity = platform::PerformanceCounter();
        return kSendingData;
    }
    SessionState next = kWaitingForWork;
    if (starts_with(reply, "450 RUQF004E") || starts_with(reply, "550 RUQF004E")) {
        next = FileExists();
    } else if (starts_with(reply, "450 YIXCAT037W") || starts_with(reply, "550 YIXCAT037W")) {
        next = FileInUse();
    } else if (starts_with(reply, "550 RUQF018E")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        r_.reason_code = kReasonRefused;
    } else if (starts_with(reply, "450 RUQF030E") || starts_with(reply, "450 RUQF031E")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        r_.reason_code = kReasonStoreRefused;
    } else if (starts_with(reply, "450 RUQF032W")) {
        next = VersionQuestion();
    } else {
        return s_.Unexpected();
    }
    // This attempt's data connection is done whatever comes next.
    CloseData();
    if (next == kSendSiteState) {
        // Tried again from the site command: the file is read again from its start.
        std::rewind(t_->local);
        MakeWriter();
    } else if (t_->local) {
        std::fclose(t_->local);
        t_->local = nullptr;
    }
    return next;
}

SessionState Engine::ReplaceDecision(bool folder) {
    // A restarted or overwriting store replaces a file in silence; a folder is always reported.
    if (folder || !(r_.flags & (TF_RESTARTED | TF_OVERWRITE)))
        s_.FormatAndReport("%s19I User requested file replacement", r_.msgprefix);
    replace_once_ = true;
    return kSendSiteState;
}

SessionState Engine::FileExists() {
    if (r_.flags & TF_REPLACE_ALL) return ReplaceDecision(false);
    const ExistingFile existing = parse_file_exists_reply(line_of(s_.reply));
    const int64_t server_size = existing.size;
    const std::string& server_time = existing.modified;
    std::string local_time;
    const size_t at = r_.option_text.find("modified=");
    if (at != std::string::npos && r_.option_text.size() >= at + 9 + 15)
        local_time = r_.option_text.substr(at + 9, 15);

    const bool identical = r_.local_size == server_size && !server_time.empty() && !local_time.empty() &&
                           server_time.compare(0, 13, local_time, 0, 13) == 0 &&
                           r_.option_text.find(" SRET=P") == std::string::npos;
    if (identical) {
        if (r_.flags & TF_RESTARTED)
            s_.FormatAndReport("%s06I %lld bytes sent, 0 bytes read", r_.msgprefix,
                               static_cast<long long>(server_size));
        else
            s_.FormatAndReport("%s23I Bypassed transfer of existing file", r_.msgprefix);
        r_.batch_bytes_done += r_.local_size;
        r_.return_code = 0;
        r_.reason_code = kReasonSkipped;
        // A restarted store finds what its first attempt stored before the connection went.
        r_.stored = (r_.flags & TF_RESTARTED) != 0;
        return kWaitingForWork;
    }
    if (r_.flags & (TF_RESTARTED | TF_OVERWRITE)) return ReplaceDecision(false);
    if (r_.flags & TF_SCHEDULED) return ExistsWithoutReplace();
    auto shown = [](const std::string& stamp) {
        int f[6];
        if (stamp.empty() || !parse_server_stamp(stamp, f)) return std::string("Unknown");
        if (f[3] > 24) f[3] = 0;
        return engine_host().FormatDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    };
    const std::string text = platform::strprintf(
        "%s\n\nFile already exists on the archive Server.\n\nServer: Last modified %s, %lld bytes\nLocal:   "
        "Last "
        "modified %s, %lld bytes \n\nDo you want to replace it?",
        r_.local_path.c_str(), shown(server_time).c_str(), static_cast<long long>(server_size),
        shown(local_time).c_str(), static_cast<long long>(r_.local_size));
    return AskReplace(text, false, kReasonNone);
}

// A scheduled store meets a file or folder that exists: nobody is asked, the store does not happen.
SessionState Engine::ExistsWithoutReplace() {
    s_.FormatAndReport("%s36E %s :File already exists on the archive server and replace not specified.",
                       r_.msgprefix, r_.server_name.c_str());
    r_.return_code = 8;
    r_.reason_code = kReasonExistsScheduled;
    return kWaitingForWork;
}

SessionState Engine::AskReplace(const std::string& text, bool folder_mode, int32_t bypass_reason) {
    switch (engine_host().ReplacePrompt("Confirm File Replacement", text, folder_mode)) {
        case kPromptYesToAll:
            r_.flags |= TF_REPLACE_ALL;
            [[fallthrough]];
        case kPromptYes:
            return ReplaceDecision(folder_mode);
        case kPromptNo:
            s_.FormatAndReport("%s23I User bypassed transfer of existing file", r_.msgprefix);
            r_.return_code = 0;
            r_.reason_code = bypass_reason;
            return kWaitingForWork;
        default:
            s_.FormatAndReport("%s24I User cancelled transfer of existing file", r_.msgprefix);
            r_.return_code = 8;
            r_.reason_code = kReasonCancelled;
            return kWaitingForWork;
    }
}

SessionState Engine::FileInUse() {
    if (r_.flags & TF_SKIP_ALL_IN_USE) {
        s_.FormatAndReport("%s23I File in use, transfer bypassed", r_.msgprefix);
        r_.return_code = 4;
        r_.reason_code = kReasonInUse;
        return kWaitingForWork;
    }
    if (r_.flags & TF_SCHEDULED) {
        r_.return_code = 12;
        r_.reason_code = kReasonInUse;
        return kWaitingForWork;
    }
    const std::string text = platform::strprintf(
        "%s\n\nServer file in use.\n\nReply YES to skip file, NO to retry, CANCEL to cancel all transfers.",
        r_.local_path.c_str());
    switch (engine_host().ReplacePrompt("Server file in use", text, false)) {
        case kPromptYesToAll:
            r_.flags |= TF_SKIP_ALL_IN_USE;
            [[fallthrough]];
        case kPromptYes:
            s_.FormatAndReport("%s23I User bypassed transfer of file in use", r_.msgprefix);
            r_.return_code = 4;
            r_.reason_code = kReasonSkipped;
            return kWaitingForWork;
        case kPromptNo:
            return kSendSiteState;
        default:
            s_.FormatAndReport("%s24I User cancelled transfer due to file in use", r_.msgprefix);
            r_.return_code = 8;
            r_.reason_code = kReasonCancelled;
            return kWaitingForWork;
    }
}

// The server wants to know how many versions of the file to keep ("450 RUQF032W").
SessionState Engine::VersionQuestion() {
    if ((r_.flags & TF_VERSIONS_ANSWERED) && !version_option_.empty()) {
        send_version_option_ = true;
        return kSendSiteState;
    }
    if (r_.flags & TF_SCHEDULED) {
        // Nobody can answer: the file is not stored, and that must not look like success.
        s_.Report(line_of(s_.reply));
        r_.return_code = 4;
        r_.reason_code = kReasonStoreRefused;
        return kWaitingForWork;
    }
    VersionAnswer a = engine_host().VersionControlPrompt(r_.local_path, r_.file_count > 1);
    if (a.result != kPromptYes && a.result != kPromptUseForAll) {
        s_.FormatAndReport("%s24I User cancelled transfer", r_.msgprefix);
        r_.return_code = 8;
        r_.reason_code = kReasonCancelled;
        return kWaitingForWork;
    }
    if (a.result == kPromptUseForAll) r_.flags |= TF_VERSIONS_ANSWERED;
    // The unit travels as its word ("7Days"), the form the server and the file attribute command
    // read.
    version_option_ = platform::strprintf(" VERCTL=(%d,%d%s)", a.versions, a.period, a.unit.c_str());
    send_version_option_ = true;
    r_.return_code = 0;
    r_.reason_code = 0;
    return kSendSiteState;
}

// Sends what is left of the current block. Returns `after` once it is all out, kShortBlockState
// while some is left, or the abort state when the connection failed.
SessionState Engine::SendBlock(SessionState after) {
    while (t_->block_sent < t_->block.size()) {
        long n = platform::SendSome(s_.data_socket, t_->block.data() + t_->block_sent,
                                    t_->block.size() - t_->block_sent);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kShortBlockState;
            s_.ReportSocketError("send");
            r_.return_code = 12;
            r_.reason_code = kReasonDataSend;
            return kSendingAbortCommand;
        }
        t_->block_sent += static_cast<size_t>(n);
        t_->data_bytes += n;
    }
    r_.bytes_transferred = t_->data_bytes;
    r_.batch_bytes_done += static_cast<int64_t>(t_->block.size());
    // Given back with its length, so that the next read into it clears nothing first.
    t_->writer->Recycle(std::move(t_->block));
    t_->block.clear();
    t_->block_sent = 0;
    return after;
}

SessionState Engine::SendData() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) return s_.Unexpected();  // keep-alive answers come in state 28
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    if (const std::optional<SessionState> failed = NextBlock()) return *failed;
    return SendRestOfBlock();
}

SessionState Engine::ShortBlock() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) return s_.Unexpected();
    return SendRestOfBlock();
}

// Sends the current block, and the next ones while the writer has them ready and no keep-alive is
// due, up to kBlocksPerRound in all; after the stream's last one, the data connection is closed:
// the stream carries no length, and the close tells the server it ended.
SessionState Engine::SendRestOfBlock() {
    for (size_t blocks = 1;; ++blocks) {
        const SessionState next = SendBlock(kSendingData);
        if (next != kSendingData) return next;
        if (t_->writer_done) break;
        if (blocks == kBlocksPerRound || KeepAliveDue() || !t_->writer->Ready()) return next;
        if (const std::optional<SessionState> failed = NextBlock()) return *failed;
    }
    CloseData();
    std::fclose(t_->local);
    t_->local = nullptr;
    return kCompletingTransfer;
}

SessionState Engine::BeginVerify() {
    s_.FormatAndReport("%s30I Verifying File", r_.msgprefix);
    std::string path = (std::filesystem::temp_directory_path() / "zvtXXXXXX").string();
    int fd = ::mkstemp(path.data());
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        s_.Keep(open_failed_errno(r_.msgprefix, path, err, false));
        return kErrorStateWait;
    }
    r_.stored_size = r_.local_size = r_.bytes_transferred.load();
    auto verify = std::make_unique<Transfer>();
    verify->verifying = true;
    verify->local = f;
    verify->write_path = path;
    t_ = std::move(verify);
    r_.bytes_transferred = 0;
    s_.func = TF_FUNC_GET;
    MakeReader();
    return kSendSiteState;
}

// Compares the stored file with what came back. A difference in length fails the verification.
int verify_transfer_file(const std::string& path, TransferRequest* request) {
    FILE* a = long_path_fopen(request->local_path, "rb");
    FILE* b = long_path_fopen(path, "rb");
    int result = 0;
    // What the comparison found is shown to a user who is there; a scheduled run only logs it.
    auto tell = [request](const std::string& text) {
        if (!(request->flags & TF_SCHEDULED)) engine_host().MessageBox(text, MB_OK);
    };
    if (!a || !b) {
        tell("Verify: Open failed for " + std::string(!a ? request->local_path : path));
        result = 8;
    } else {
        std::vector<char> x(65'535), y(65'535);
        for (;;) {
            size_t n = std::fread(x.data(), 1, x.size(), a);
            size_t m = std::fread(y.data(), 1, y.size(), b);
            if (n != m) {
                tell("Verify: File length has changed");
                result = 8;
                break;
            }
            if (n == 0) break;
            if (std::memcmp(x.data(), y.data(), n) != 0) {
                tell("Verify: Comparison failed");
                result = 8;
                break;
            }
        }
    }
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return result;
}

SessionState Engine::FolderReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "257")) {
        r_.return_code = 0;
        r_.stored = true;
        return kWaitingForWork;
    }
    if (!starts_with(reply, "550 YIXCAT046E")) {
        s_.Unexpected();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    if (r_.flags & (TF_REPLACE_ALL | TF_RESTARTED)) return ReplaceDecision(true);
    if (r_.flags & TF_SCHEDULED) {
        // Unattended, a folder already there ends as the user's No would: nothing of it is lost,
        // and a nightly archive must not fail every night after its first.
        s_.FormatAndReport("%s23I Folder exists on the archive server", r_.msgprefix);
        r_.return_code = 0;
        r_.reason_code = kReasonNotReplaced;
        return kWaitingForWork;
    }
    const std::string text =
        r_.local_path + "\n\nFile already exists on the archive Server.\n\nDo you want to replace it?";
    return AskReplace(text, true, kReasonNotReplaced);
}

}  // namespace engine
