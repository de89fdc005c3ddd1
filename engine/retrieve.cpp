// Retrieving a file (from the data connection or a local storage copy) and listings.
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

// A listing frame larger than this is not a listing: the connection is treated as broken.
constexpr uint32_t kMaxListingFrame = 16u << 20;

}  // namespace

void Engine::MakeReader() {
    StreamReaderOptions options;
    options.passphrases.request_passphrase = r_.passphrase;
    options.passphrases.request_after_stamp = (r_.flags & TF_SCHEDULED) != 0;
    options.passphrases.find_by_stamp = [](uint32_t stamp, uint32_t check) {
        return engine_host().FindPassPhraseByStamp(stamp, check);
    };
    options.passphrases.get_by_index = [](int index) { return engine_host().GetPassPhrase(index); };
    if (!(r_.flags & TF_SCHEDULED)) {
        options.passphrases.prompt = [](const std::string& message) -> std::optional<std::string> {
            std::string phrase;
            if (!engine_host().PassPhrasePrompt(message, &phrase)) return std::nullopt;
            return phrase;
        };
        options.passphrases.prompted_phrase_fitted = [](const std::string& phrase) {
            engine_host().AddPassPhrase(phrase);
        };
    }
    options.records = r_.binary == 1 && (r_.flags & TF_RECORDS);
    options.record_length = r_.record_length;
    // Inflated contents go straight into the file queue's block: a copy of every byte less on the
    // engine's thread, which is what a compressed retrieval waits for.
    ContentRoom room;
    room.take = [this](size_t* length) -> uint8_t* {
        if (s_.func == TF_FUNC_PRINT) return nullptr;
        if (!t_->file_queue) t_->file_queue = std::make_unique<FileWriteQueue>(t_->local);
        return t_->file_queue->Room(length);
    };
    room.commit = [this](size_t used) {
        t_->contents_bytes += static_cast<int64_t>(used);
        return t_->file_queue->Commit(used) || WriteFailure();
    };
    t_->reader = std::make_unique<ArchivedStreamReader>(
        std::move(options), [this](const uint8_t* data, size_t len) { return WriteContents(data, len); },
        std::move(room));
}

bool Engine::WriteContents(const uint8_t* data, size_t len) {
    t_->contents_bytes += static_cast<int64_t>(len);
    if (s_.func == TF_FUNC_PRINT) {
        if (r_.output_callback)
            r_.output_callback(std::string(reinterpret_cast<const char*>(data), len), r_.callback_data);
        return true;
    }
    if (!t_->file_queue) t_->file_queue = std::make_unique<FileWriteQueue>(t_->local);
    return t_->file_queue->Add(data, len) || WriteFailure();
}

bool Engine::FlushContents() {
    if (!t_->file_queue) return true;
    const bool written = t_->file_queue->Flush() || WriteFailure();
    s_.file_ticks += t_->file_queue->TakeWriteTicks();
    return written;
}

// A write of the contents failed: the bytes not written are offered to the user to write again.
bool Engine::WriteFailure() {
    FileWriteQueue::Failure failure = t_->file_queue->TakeFailure();
    const std::vector<uint8_t>& rest = failure.unwritten;
    const int code = r_.binary ? 7 : 2;
    if (r_.binary) {
        s_.FormatAndReport("%s18E Write error (%d) on output file: %s ;%s;%d;%d", r_.msgprefix, 7,
                           r_.local_path.c_str(), std::strerror(failure.error),
                           static_cast<int>(failure.block_written), static_cast<int>(failure.block_length));
        if (!(r_.flags & TF_SCHEDULED)) {
            // The user may make room and write the missing bytes again, as often as they like.
            size_t written = 0;
            while (written < rest.size() &&
                   engine_host().MessageBox("Write error on " + r_.local_path + "\nDo you wish to retry?",
                                            MB_YESNO) == IDYES) {
                written += std::fwrite(rest.data() + written, 1, rest.size() - written, t_->local);
            }
            if (written == rest.size()) return true;
        }
    }
    s_.Say(write_error_text(r_.msgprefix, code, r_.local_path, std::strerror(failure.error)));
    return false;
}

SessionState Engine::BeginRetrieve() {
    if (::access(r_.local_path.c_str(), F_OK) == 0 && !(r_.flags & TF_REPLACE)) {
        s_.Format("%s12E File %s exists and replace not specified.", r_.msgprefix, r_.local_path.c_str());
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    // The contents go to a new file beside the target, which takes the target's place only when
    // the retrieval has completed: a failed one leaves the file the user had as it was.
    const std::filesystem::path target(r_.local_path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = (folder / ("." + target.filename().string() +
                          platform::strprintf(".%08x.part", static_cast<unsigned>(std::random_device{}()))))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    t_->local = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!t_->local) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        s_.Keep(open_failed_errno(r_.msgprefix, r_.local_path, error, true,
                                  error == EINVAL ? "File in use" : nullptr));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    t_->write_path = temp;
    MakeReader();
    return kSendSiteState;
}

SessionState Engine::RetrieveReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        s_.data_in_read_set = true;
        if (const std::optional<FileTime> time = retrieve_reply_file_time(reply)) r_.file_time = *time;
        if (s_.func == TF_FUNC_GET && !t_->verifying && (r_.flags & TF_REOPEN_LOCAL)) {
            t_->file_queue.reset();
            if (t_->local) std::fclose(t_->local);
            t_->local = long_path_fopen(t_->write_path, "wb");
            if (!t_->local) {
                s_.Say(open_failed_errno(r_.msgprefix, r_.local_path, errno, false));
                r_.return_code = 8;
                r_.reason_code = kReasonLocalFile;
                return kSendingAbortCommand;
            }
        }
        t_->data_bytes = 0;
        t_->contents_bytes = 0;
        r_.bytes_transferred = 0;
        t_->start_time = std::time(nullptr);
        t_->last_activity = platform::PerformanceCounter();
        return kRetrievingData;
    }
    if (any_prefix(reply, {"451 RUQF023E", "451 RUQF016E", "451 RUQF015W", "451 RUQD023E", "451 RUQD016E",
                           "451 RUQD015W"})) {
        s_.FormatAndReport("%s39I No matching file", r_.msgprefix);
        CloseData();
        CloseLocalFiles();
        r_.return_code = 8;
        r_.reason_code = kReasonNoMatchingFile;
        return kWaitingForWork;
    }
    if ((starts_with(reply, "451 RUQF017E") && reply.find("ascii") != std::string::npos) ||
        starts_with(reply, "451 RUQD017E")) {
        if (starts_with(reply, "451 RUQD017E")) r_.flags &= ~TF_RECORDS;
        CloseData();
        MakeReader();
        if (last_type_ == "TYPE A") return kBypassTypeState;
        SessionState next = s_.SendCommandLine("TYPE A", kSendingTypeCommand, kErrorStateRetry);
        if (next == kSendingTypeCommand) last_type_ = "TYPE A";
        return next;
    }
    if (r_.flags & TF_LOCAL_STORAGE) {
        // Only a copy inside the staging folder is read: the server never points elsewhere.
        if (const std::optional<std::string> path = local_copy_reply_path(line_of(reply))) {
            t_->stol_path = r_.staging_folder + "/" + *path;
            t_->stol_copy = long_path_fopen(t_->stol_path, "rb");
            if (t_->stol_copy) {
                CloseData();
                t_->data_bytes = 0;
                t_->contents_bytes = 0;
                t_->start_time = std::time(nullptr);
                t_->last_activity = platform::PerformanceCounter();
                return kReadDataState;
            }
        }
    }
    return s_.Unexpected();
}

std::optional<SessionState> Engine::StreamReadFailure(int result, int detail, bool at_end) {
    r_.return_code = 8;
    switch (static_cast<StreamResult>(result)) {
        case StreamResult::kPassphraseEntryCancelled:
            s_.FormatAndReport("%s35I User cancelled passphrase entry", r_.msgprefix);
            [[fallthrough]];
        case StreamResult::kNoValidKey:
            s_.Format("%s14E No valid decryption key found", r_.msgprefix);
            r_.reason_code = kReasonEncryption;
            break;
        case StreamResult::kAuthenticationFailed:
            s_.Format("%s16E Authentication failed.", r_.msgprefix);
            break;
        case StreamResult::kDecompressionFailed:
            s_.Format("%s17E Decompression failed.", r_.msgprefix);
            break;
        case StreamResult::kSinkFailed:
            // WriteContents has reported the write error.
            break;
        default:
            // An inflate error, and a descriptor block or record header that cannot be right.
            s_.Format("%s18E Inflate error(%d) on input file: %s ", r_.msgprefix,
                      static_cast<StreamResult>(result) == StreamResult::kInflateError ? detail : -3,
                      r_.server_name.c_str());
            break;
    }
    CloseLocalFiles();
    if (at_end) {
        // Reported when the server's completion has been taken; a write error is out already.
        t_->pending_error = true;
        t_->pending_reported = static_cast<StreamResult>(result) == StreamResult::kSinkFailed;
        return std::nullopt;
    }
    // Data is still coming: abort the transfer so the server's replies stay in step.
    if (static_cast<StreamResult>(result) != StreamResult::kSinkFailed) s_.Report();
    return kSendingAbortCommand;
}

// The stream has ended (the data connection closed, or the local copy was read to its end).
SessionState Engine::DataEnded(SessionState next) {
    StreamStatus st = t_->reader->Finish();
    // Everything is written before the retrieval may count as whole.
    if (st.ok() && !FlushContents()) st = StreamStatus{StreamResult::kSinkFailed, 0};
    if (t_->reader->compressed()) r_.bytes_transferred = t_->contents_bytes;
    if (!st.ok()) {
        StreamReadFailure(static_cast<int>(st.result), st.detail, true);
        if (next == kReadCompleteState) {
            // No server reply is outstanding for a local copy: report now.
            return t_->pending_error && !t_->pending_reported ? kErrorStateWait : kWaitingForWork;
        }
    }
    return next;
}

SessionState Engine::ReceiveData() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) {
        if (starts_with(s_.reply, "200")) {
            t_->keepalive_pending = false;
            s_.data_in_read_set = true;
            t_->last_activity = platform::PerformanceCounter();
            return current();
        }
        if (starts_with(s_.reply, "250") || starts_with(s_.reply, "226")) {
            t_->early_completion = s_.reply;
            // While a keep-alive is unanswered the data waits: its answer must be taken before the
            // transfer can end, or it would be taken as the reply to the next command.
            if (!t_->keepalive_pending) s_.data_in_read_set = true;
            return current();
        }
        return s_.Unexpected();
    }
    if (!s_.data_in_read_set) return current();  // waiting for the keep-alive's answer
    if (KeepAliveDue()) return SendDataKeepAlive(current());
    // Four times the stream's unit of reading: a round of the state machine for each receive cost
    // more than the receive itself when the data comes fast.
    constexpr size_t kReceiveSize = 262'144;
    std::vector<uint8_t>& buf = t_->receive_buffer;
    if (buf.size() != kReceiveSize) buf.resize(kReceiveSize);
    long n = platform::RecvSome(s_.data_socket, buf.data(), buf.size());
    ++s_.data_receives;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return current();
        s_.ReportSocketError("recv");
        return kErrorStateRetry;
    }
    if (n == 0) {
        CloseData();
        if (r_.state == kRetrievingListing) {
            s_.FlushListing();
        } else {
            DataEnded(kCompletingTransfer);
        }
        if (t_->early_completion) s_.PushBackReply(*t_->early_completion);
        return kCompletingTransfer;
    }
    t_->data_bytes += n;
    if (r_.state == kRetrievingListing) return ListingData(buf.data(), static_cast<size_t>(n));
    r_.batch_bytes_done += n;
    StreamStatus st = t_->reader->Feed(buf.data(), static_cast<size_t>(n));
    r_.bytes_transferred = static_cast<int64_t>(t_->reader->body_bytes());
    if (!st.ok())
        return StreamReadFailure(static_cast<int>(st.result), st.detail, false)
            .value_or(kSendingAbortCommand);
    return current();
}

SessionState Engine::ReadLocalCopy() {
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    std::vector<uint8_t>& buf = t_->receive_buffer;
    buf.resize(kStreamPieceSize);
    const int64_t t0 = platform::PerformanceCounter();
    size_t n = std::fread(buf.data(), 1, buf.size(), t_->stol_copy);
    s_.file_ticks += platform::PerformanceCounter() - t0;
    if (n > 0) {
        t_->data_bytes += static_cast<int64_t>(n);
        StreamStatus st = t_->reader->Feed(buf.data(), n);
        r_.bytes_transferred = static_cast<int64_t>(t_->reader->body_bytes());
        if (!st.ok()) {
            StreamReadFailure(static_cast<int>(st.result), st.detail, true);
            return t_->pending_error && !t_->pending_reported ? kErrorStateWait : kWaitingForWork;
        }
    }
    if (n == buf.size()) return kReadDataState;
    if (std::ferror(t_->stol_copy)) {
        s_.Keep(open_failed_text(r_.msgprefix, t_->stol_path, std::strerror(errno), false));
        CloseLocalFiles();
        return kErrorStateWait;
    }
    std::fclose(t_->stol_copy);
    t_->stol_copy = nullptr;
    return DataEnded(kReadCompleteState);
}

SessionState Engine::ReadComplete() {
    ReportRate(0, t_->contents_bytes, true);
    r_.return_code = 0;
    r_.reason_code = 0;
    return FinishRetrieve();
}

SessionState Engine::FinishRetrieve() {
    if (s_.func != TF_FUNC_PRINT) {
        t_->file_queue.reset();  // flushed when the stream ended
        FILE* f = t_->local;
        t_->local = nullptr;
        if (f && std::fclose(f) != 0) {
            s_.Keep(write_error_text(r_.msgprefix, r_.binary ? 7 : 2, r_.local_path, std::strerror(errno)));
            CloseLocalFiles();
            return kErrorStateWait;
        }
        if (!t_->verifying) {
            if (std::rename(t_->write_path.c_str(), r_.local_path.c_str()) != 0) {
                s_.Keep(
                    rename_failed_text(r_.msgprefix, t_->write_path, r_.local_path, std::strerror(errno)));
                r_.reason_code = kReasonLocalFile;
                CloseLocalFiles();
                return kErrorStateWait;
            }
            t_->write_path.clear();
        }
    }
    // The server hears of a single retrieval first; the verification and the permissions follow in
    // the same step, and their outcome is the function's while the ALTR reply is awaited.
    SessionState next = kWaitingForWork;
    if ((r_.flags & TF_SINGLE_RETRIEVAL) && !t_->verifying) {
        next = SendAltr();
        if (next != kSentAltrSretState) return next;
    }
    if (t_->verifying) return VerifyRetrieved(next);
    if (s_.func == TF_FUNC_GET) ApplyPermissions();
    return next;
}

SessionState Engine::VerifyRetrieved(SessionState next) {
    const std::string temp = t_->write_path;
    if (verify_transfer_file(temp, &r_) != 0) {
        t_->write_path.clear();  // kept for the user to look at
        s_.FormatAndReport("%s32E File verification failed. Temp file is %s\n.", r_.msgprefix, temp.c_str());
        r_.return_code = 8;
        r_.reason_code = kReasonVerifyFailed;
    } else {
        s_.FormatAndReport("%s31I File verified.\n", r_.msgprefix);
        ::unlink(temp.c_str());
        t_->write_path.clear();
    }
    return next;
}

void Engine::ApplyPermissions() {
    if (!t_->reader || !t_->reader->has_security_text()) return;
    const PermissionsOutcome outcome = RetryPermissions(
        "Update of permissions failed",
        "%s\n\nUpdate of Permissions failed. Reason: %s\nClick IGNORE to bypass updating permissions, "
        "RETRY to retry or CANCEL to cancel all transfers.",
        [this] { return apply_security_text(r_.local_path, t_->reader->security_text()); });
    if (outcome == PermissionsOutcome::kBypassed) {
        r_.return_code = 0;
        r_.reason_code = kReasonNone;
    } else if (outcome == PermissionsOutcome::kCancelled) {
        s_.Say(permissions_cancelled_text(r_.msgprefix));
        r_.return_code = 8;
        r_.reason_code = kReasonCancelled;
    }
}

SessionState Engine::SendAltr() {
    return s_.SendCommandLine("ALTR FILE " + quoted_name(r_.server_name) + " SRET=D ", kSentAltrSretState,
                              kErrorStateRetry);
}

SessionState Engine::AltrReply() {
    if (starts_with(s_.reply, "250")) return kWaitingForWork;
    return s_.Unexpected();
}

SessionState Engine::ListReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        s_.data_in_read_set = true;
        t_->data_bytes = 0;
        t_->last_activity = platform::PerformanceCounter();
        return kRetrievingListing;
    }
    if (any_prefix(reply, {"451 RUQF023E", "451 RUQF015W", "451 RUQD023E", "451 RUQD015W"})) {
        CloseData();
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

// Listing data: in a session with a key it may come as frames, which are decoded whole.
SessionState Engine::ListingData(const uint8_t* data, size_t len) {
    r_.bytes_transferred = t_->data_bytes;
    using Form = Transfer::ListingForm;
    if (t_->listing_form == Form::kUnknown && len > 0) {
        t_->listing_form = (r_.session_key_len > 0 && data[0] == kFrameMarker) ? Form::kFramed : Form::kClear;
    }
    if (t_->listing_form != Form::kFramed) {
        s_.CollectListingLines(reinterpret_cast<const char*>(data), len);
        return current();
    }
    std::string& buf = t_->listing_frame;
    buf.append(reinterpret_cast<const char*>(data), len);
    while (!buf.empty()) {
        if (static_cast<uint8_t>(buf[0]) != kFrameMarker) {
            // Between frames only another frame may follow.
            errno = EPROTO;
            s_.ReportSocketError("recv");
            return kErrorStateRetry;
        }
        if (buf.size() < kFrameHead) break;
        const uint32_t payload = frame_payload_length(buf.data());
        if (payload == 0 || payload > kMaxListingFrame) {
            errno = EPROTO;
            s_.ReportSocketError("recv");
            return kErrorStateRetry;
        }
        if (buf.size() < payload + kFrameHead) break;
        std::string frame = buf.substr(0, payload + kFrameHead);
        frame.push_back('\0');
        const size_t n = decode_frame(frame.data(), r_.session_key, r_.session_key_len);
        s_.CollectListingLines(frame.data(), n);
        buf.erase(0, payload + kFrameHead);
    }
    return current();
}

}  // namespace engine
