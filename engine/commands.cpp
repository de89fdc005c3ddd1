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

SessionState Engine::CommandReply() {
    const std::string& reply = s_.reply;
    // The output that came with the reply is collected in this pass: state 21 is entered only
    // when more is to come.
    if (starts_with(reply, "250")) return MoreCommandOutput();
    if ((starts_with(r_.server_name, "cmd add") && starts_with(reply, "450 YIXHAD001E")) ||
        (starts_with(r_.server_name, "cmd rename") &&
         (starts_with(reply, "550 YIXCAT007E") || starts_with(reply, "550 error, YIXCAT007E")))) {
        s_.Report(line_of(reply));
        r_.return_code = 4;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

SessionState Engine::MoreCommandOutput() {
    if (s_.peer_closed) return s_.Unexpected();
    // The whole text received so far goes to the collector, the reply line first.
    if (s_.CollectReplyLines(s_.reply + s_.TakeBufferedText()) == 0) {
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    return kMoreCommandOutput;
}

SessionState Engine::DeleteReply() {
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
        r_.reason_code = kReasonRefused;
        return kWaitingForWork;
    }
    s_.Unexpected();
    r_.return_code = 8;
    return s_.peer_closed ? kEnding : kWaitingForWork;
}

SessionState Engine::RenameFromReply() {
    if (starts_with(s_.reply, "350")) {
        std::string line = "RNTO ";
        sql_quote_append(line, r_.server_name);
        return s_.SendCommandLine(line, kSentRenameToState, kQuitState);
    }
    s_.Unexpected();
    r_.return_code = 8;
    return kQuitState;
}

SessionState Engine::RenameToReply() {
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

SessionState Engine::CatalogReply() {
    if (starts_with(s_.reply, "250")) {
        r_.return_code = 0;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

}  // namespace engine
