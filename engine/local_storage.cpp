// A cabinet kept at a local storage location: the staged copy of the stream, the store-on-location
// command that names its place, and the local transfer history.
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

// Staging the copy starts here. A restarted request whose copy was finished before goes straight
// to kSendSiteState and reuses the temporary file left by the earlier run. Any other start opens
// that file afresh and moves to kCreatingLocalFile, where WriteLocalCopy fills it.
SessionState Engine::PrepareLocalCopy() {
    t_->stol_path = r_.staging_folder + kStolTemp;
    if ((r_.flags & TF_RESTARTED) && (r_.flags & TF_LOCAL_COPY_DONE)) return kSendSiteState;
    // Mode "wb" truncates, so a partial copy from an earlier run is started again from its first
    // byte.
    t_->stol_copy = long_path_fopen(t_->stol_path, "wb");
    if (!t_->stol_copy) {
        s_.Keep(open_failed_text(r_.msgprefix, t_->stol_path, std::strerror(errno), false));
        return kErrorState;
    }
    t_->start_time = std::time(nullptr);
    t_->last_activity = platform::PerformanceCounter();
    return kCreatingLocalFile;
}

SessionState Engine::WriteLocalCopy() {
    // A keep-alive that is due is sent before any block is written, and the state machine comes
    // back here afterwards.
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    if (const std::optional<SessionState> failed = NextBlock()) return *failed;
    if (!t_->block.empty()) {
        const int64_t t0 = platform::PerformanceCounter();
        // The time spent in fwrite goes into s_.file_ticks, kept apart from the network time.
        size_t n = std::fwrite(t_->block.data(), 1, t_->block.size(), t_->stol_copy);
        s_.file_ticks += platform::PerformanceCounter() - t0;
        if (n != t_->block.size()) {
            s_.Keep(write_error_text(r_.msgprefix, 2, t_->stol_path, std::strerror(errno)));
            return kErrorStateWait;
        }
        // All three counters advance by the bytes actually written, and the block is cleared only
        // after it is fully on disk.
        t_->data_bytes += static_cast<int64_t>(n);
        r_.bytes_transferred = t_->data_bytes;
        r_.batch_bytes_done += static_cast<int64_t>(n);
        t_->block.clear();
    }
    // The copy stays open and this state repeats until the writer reports it is done.
    if (!t_->writer_done) return kCreatingLocalFile;
    // fclose flushes the stream, so a full disk can fail here even after every fwrite succeeded.
    // That counts as the same write error. The result of closing t_->local is not checked.
    const bool flushed = std::fclose(t_->stol_copy) == 0;
    t_->stol_copy = nullptr;
    std::fclose(t_->local);
    t_->local = nullptr;
    if (!flushed) {
        s_.Keep(write_error_text(r_.msgprefix, 2, t_->stol_path, std::strerror(errno)));
        return kErrorStateWait;
    }
    // The flag is set only after a successful close, so PrepareLocalCopy skips the copy on restart
    // only when the file is whole.
    r_.flags |= TF_LOCAL_COPY_DONE;
    return kSendSiteState;
}

SessionState Engine::SendStol() {
    // The name goes between double quotes, so a quote inside it would end the argument early. For
    // example, a"b is refused with kReasonUnsafeValue and nothing is sent.
    if (r_.server_name.find('"') != std::string::npos) {
        s_.Keep(not_sent_text(r_.msgprefix, "STOL",
                              "the name holds a quotation mark: " + printable(r_.server_name)));
        r_.reason_code = kReasonUnsafeValue;
        return kErrorStateWait;
    }
    // A send failure leads to kErrorStateRetry, unlike the refusal above, which waits.
    return s_.SendCommandLine("STOL \"" + r_.server_name + "\"", kSentStolCommand, kErrorStateRetry);
}

SessionState Engine::StolReply() {
    const std::string line = line_of(s_.reply);
    if (!starts_with(line, "250")) return s_.Unexpected();
    // A 250 reply whose path stol_reply_path does not accept is reported as outside the staging
    // folder.
    const std::optional<std::string> named = stol_reply_path(line);
    if (!named) {
        // The message shows the text after "250 " up to the first blank or CR. For example, "250
        // ../x more" shows "../x".
        std::string path = line.size() > 4 ? line.substr(4) : std::string();
        path = path.substr(0, path.find_first_of(" \r"));
        s_.Keep(open_failed_text(r_.msgprefix, printable(path),
                                 "the server named a path outside the staging folder", false));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    const std::string& path = *named;
    // With staging folder "/s" and path "a/b.dat", final_path is "/s/a/b.dat" and folder is
    // "/s/a". A path without a slash gives the staging folder itself.
    const std::string final_path = r_.staging_folder + "/" + path;
    const std::string folder = final_path.substr(0, final_path.rfind('/'));
    // With ask clear, no question is put. Only the four success results go on; kFolderCreateFailed
    // or any other value stops here.
    const int32_t made = create_folder_path(folder, false, nullptr);
    if (made != static_cast<int32_t>(IDOK) && made != static_cast<int32_t>(IDYESTOALL) &&
        made != kFolderExisted && made != kFolderCreatedUnasked) {
        s_.Keep(open_failed_text(r_.msgprefix, final_path, "Could not create directory structure", false));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    const std::string copy = r_.staging_folder + kStolTemp;
    // The size is read before the rename, for the report. stat's result is not checked: st is
    // zeroed, so a failed stat reports 0 bytes.
    struct stat st {};
    ::stat(copy.c_str(), &st);
    // One rename puts the new copy in place of an older one: there is never a moment without.
    if (std::rename(copy.c_str(), final_path.c_str()) != 0) {
        s_.Keep(rename_failed_text(r_.msgprefix, copy, final_path, std::strerror(errno)));
        r_.reason_code = kReasonStolRename;
        return kErrorStateWait;
    }
    // After the rename, the temporary file no longer exists, so a later restart must copy again.
    r_.flags &= ~TF_LOCAL_COPY_DONE;
    const long long written = static_cast<long long>(st.st_size);
    s_.FormatAndReport("%s38I Created local file %s ,%lld bytes", r_.msgprefix, final_path.c_str(), written);
    // The codes are cleared once the file is in place. A history failure below sets its own reason
    // again.
    r_.return_code = 0;
    r_.reason_code = 0;

    const std::string history = r_.staging_folder + kHistoryFile;
    // Mode "a+b" creates the history file when it is missing and puts each entry at its end.
    FILE* h = long_path_fopen(history, "a+b");
    if (!h) {
        s_.Keep(open_failed_text(r_.msgprefix, history, std::strerror(errno), true));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    // Each entry reads: time as YYYYMMDD:HHMMSS, the staged path, the quoted server name, then
    // STOR=<options>, ended by CRLF. UpdateHistory marks an entry by overwriting its first
    // character with 'D'.
    const std::string entry = platform::FormatLocalTimeNow("%Y%m%d:%H%M%S") + " " + path + " \"" +
                              r_.server_name + "\" STOR=<" + r_.option_text + ">\r\n";
    const bool appended = std::fwrite(entry.data(), 1, entry.size(), h) == entry.size();
    // fclose is checked because it flushes the entry. Either failure gives kReasonHistory,
    // although the copy is already in place.
    if (std::fclose(h) != 0 || !appended) {
        s_.Keep(open_failed_text(r_.msgprefix, history, std::strerror(errno), true));
        r_.reason_code = kReasonHistory;
        return kErrorStateWait;
    }
    s_.Report(platform::strprintf("250 Transfer complete - %lld bytes", written));
    ReportRate(written, 0, false);
    r_.stored = true;
    return kWaitingForWork;
}

// Marks the history lines of the deleted file and removes the copies they name.
SessionState Engine::UpdateHistory() {
    // Mode "r+b" needs an existing file and allows writing in place.
    const std::string history = r_.staging_folder + kHistoryFile;
    FILE* f = long_path_fopen(history, "r+b");
    if (!f) {
        s_.Keep(open_failed_text(r_.msgprefix, history, std::strerror(errno), true));
        r_.reason_code = kReasonLocalFile;
        return kErrorStateWait;
    }
    // A failure inside the loop is said, sets return code 8 and kReasonHistory, and ends the loop.
    // The method still returns kWaitingForWork.
    auto fail = [&](int error) {
        s_.Say(history_update_failed_text(r_.msgprefix, history, std::strerror(error)));
        r_.return_code = 8;
        r_.reason_code = kReasonHistory;
    };
    // Whole lines, however long: a line read in two parts could be marked in its middle.
    char* buf = nullptr;
    size_t cap = 0;
    for (;;) {
        // The line's start offset is kept so that its first byte can be overwritten after the line
        // is read.
        const long at = std::ftell(f);
        // getline grows buf as needed. A negative result is either end of file or an error, and
        // ferror tells them apart.
        if (::getline(&buf, &cap, f) < 0) {
            if (std::ferror(f)) fail(errno);
            break;
        }
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string copy, name;
        // Empty lines, lines already marked, unparseable lines and lines of other names are
        // skipped. Every matching line is marked, duplicates included.
        if (line.empty() || line[0] == 'D' || !parse_history_line(line, &copy, &name) ||
            name != r_.server_name)
            continue;
        // Replacing one byte keeps the line's length. fflush surfaces the write's error, and the
        // seek to next resumes reading after the line.
        const long next = std::ftell(f);
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fputc('D', f) == EOF || std::fflush(f) != 0 ||
            std::fseek(f, next, SEEK_SET) != 0) {
            fail(errno);
            break;
        }
        // The copy is removed only where the history may name one: inside the staging folder.
        if (!staging_relative_path(copy)) {
            // The line stays marked even though its copy is not removed.
            s_.Say(history_update_failed_text(r_.msgprefix, history,
                                              "copy outside the staging folder: " + printable(copy)));
            continue;
        }
        const std::string path = r_.staging_folder + "/" + copy;
        // ENOENT is tolerated: a copy that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            fail(errno);
            break;
        }
    }
    // buf is freed on every way out of the loop. The result of fclose is not checked.
    std::free(buf);
    std::fclose(f);
    return kWaitingForWork;
}

}  // namespace engine
