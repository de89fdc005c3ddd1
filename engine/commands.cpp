// The command states of a session: server commands and their output, deletes (with the local
// transfer history of a local storage cabinet), renames and catalogue data.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/engine.h"
#include "platform/text.h"

namespace engine {
namespace {

const char kHistoryName[] = "/external_transfer_history";

}  // namespace

int32_t Engine::CommandReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "250")) {
        r_.state = kMoreCommandOutput;
        return MoreCommandOutput();
    }
    if ((starts_with(r_.server_name, "cmd add") && starts_with(reply, "450 YIXHAD001E")) ||
        (starts_with(r_.server_name, "cmd rename") &&
         (starts_with(reply, "550 YIXCAT007E") || starts_with(reply, "550 error, YIXCAT007E")))) {
        s_.Report(line_of(reply));
        r_.return_code = 4;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

int32_t Engine::MoreCommandOutput() {
    if (s_.peer_closed) return s_.Unexpected();
    // The whole text received so far goes to the collector, the reply line first.
    if (s_.CollectReplyLines(s_.reply + s_.TakeBufferedText()) == 0) {
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    return kMoreCommandOutput;
}

int32_t Engine::DeleteReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "250")) {
        s_.FormatAndReport("%s33I File deleted", r_.msgprefix);
        r_.return_code = 0;
        r_.reason_code = 0;
        if (r_.flags & TF_LOCAL_STORAGE) return UpdateHistory();
        return kWaitingForWork;
    }
    if (starts_with(reply, "550 RUQF012E")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        r_.reason_code = 14;
        return kWaitingForWork;
    }
    s_.Unexpected();
    r_.return_code = 8;
    return s_.peer_closed ? kEnding : kWaitingForWork;
}

// Marks the history lines of the deleted file and removes the copies they name.
int32_t Engine::UpdateHistory() {
    const std::string history = r_.staging_folder + kHistoryName;
    FILE* f = long_path_fopen(history, "r+b");
    if (!f) {
        s_.Format("%s01E Open failed for %s Reason: %s ", r_.msgprefix, history.c_str(),
                  std::strerror(errno));
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    auto fail = [&](int error) {
        s_.FormatAndReport("%s01E Update of %s%s failed. Reason: %s ", r_.msgprefix,
                           r_.staging_folder.c_str(), kHistoryName, std::strerror(error));
        r_.return_code = 8;
        r_.reason_code = 22;
    };
    // Whole lines, however long: a line read in two parts could be marked in its middle.
    char* buf = nullptr;
    size_t cap = 0;
    for (;;) {
        const long at = std::ftell(f);
        if (::getline(&buf, &cap, f) < 0) {
            if (std::ferror(f)) fail(errno);
            break;
        }
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string copy, name;
        if (line.empty() || line[0] == 'D' || !parse_history_line(line, &copy, &name) ||
            name != r_.server_name)
            continue;
        const long next = std::ftell(f);
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fputc('D', f) == EOF || std::fflush(f) != 0 ||
            std::fseek(f, next, SEEK_SET) != 0) {
            fail(errno);
            break;
        }
        // The copy is removed only where the history may name one: inside the staging folder.
        if (!staging_relative_path(copy)) {
            s_.FormatAndReport("%s01E Update of %s%s failed. Reason: %s ", r_.msgprefix,
                               r_.staging_folder.c_str(), kHistoryName,
                               ("copy outside the staging folder: " + printable(copy)).c_str());
            continue;
        }
        const std::string path = r_.staging_folder + "/" + copy;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            fail(errno);
            break;
        }
    }
    std::free(buf);
    std::fclose(f);
    return kWaitingForWork;
}

int32_t Engine::RenameFromReply() {
    if (starts_with(s_.reply, "350")) {
        std::string line = "RNTO ";
        sql_quote_append(line, r_.server_name);
        return s_.SendCommandLine(line, kSentRenameToState, kQuitState);
    }
    s_.Unexpected();
    r_.return_code = 8;
    return kQuitState;
}

int32_t Engine::RenameToReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "250")) {
        r_.return_code = 0;
        return kWaitingForWork;
    }
    if (starts_with(reply, "550") || starts_with(reply, "450")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        return kWaitingForWork;
    }
    s_.Unexpected();
    r_.return_code = 8;
    return kEnding;
}

int32_t Engine::CatalogReply() {
    if (starts_with(s_.reply, "250")) {
        r_.return_code = 0;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

}  // namespace engine
