// The table of session states: for each its number, the name messages show, whether a control
// reply is taken before its step, and the step.
#include "engine/session_states.h"

#include "engine/engine.h"

namespace engine {

// Replies are taken by the dispatcher for every state marked so; the others act on what the step
// before left (or on nothing) and go on at once.
struct Engine::States {
    // One row per state, indexed by the state's number, so there are kLastState + 1 rows. Several
    // states share a step: ErrorState serves kErrorState, kErrorStateWait and kErrorStateRetry,
    // and ReceiveData serves kRetrievingData and kRetrievingListing. Six rows have no step:
    // kEnding, kAllComplete, kRetryStolState, kClosingDataSocket, kDebugState and kResumeState. A
    // new state needs its row at its own number.
    static constexpr StateEntry table[kLastState + 1] = {
        {kConnecting, "connecting", true, &Engine::Greeting},
        {kSendingUsername, "sending username", true, &Engine::UserReply},
        {kSendingPassword, "sending password", true, &Engine::PasswordReply},
        {kSendingClientName, "sending client name", true, &Engine::ClientReply},
        {kSendingSiteCommand, "sending site command", true, &Engine::SiteReply},
        {kSendingTypeCommand, "sending type command", true, &Engine::TypeReply},
        {kSendingPassiveCommand, "sending passive command", true, &Engine::PassiveReply},
        {kSendingStorCommand, "sending stor command ", true, &Engine::StoreReply},
        {kSendingData, "sending data", true, &Engine::SendData},
        {kCompletingTransfer, "completing transfer", true, &Engine::Completion},
        {kEnding, "ending", true, nullptr},
        {kSendingRetrCommand, "sending retr command", true, &Engine::RetrieveReply},
        {kSendingListCommand, "sending list command", true, &Engine::ListReply},
        {kRetrievingData, "retrieving data", true, &Engine::ReceiveData},
        {kWaitingForWork, "waiting for work", false, &Engine::WaitForWork},
        {kSendingAbortCommand, "sending abort command", false, &Engine::Abort},
        {kAllComplete, "all complete", true, nullptr},
        {kSentAbortCommand, "sent abort command", true, &Engine::AbortReply},
        {kSentDeleteCommand, "sent delete command", true, &Engine::DeleteReply},
        {kVerifying, "verifying ", false, &Engine::BeginVerify},
        {kSentCommand, "sent command", true, &Engine::CommandReply},
        {kMoreCommandOutput, "more command output", true, &Engine::MoreCommandOutput},
        {kSentNoopCommand, "sent noop command", true, &Engine::NoopReply},
        {kSentMkdState, "sent mkd state", true, &Engine::FolderReply},
        {kSentKillState, "sent kill state", true, &Engine::KillReply},
        {kCreatingLocalFile, "creating local file", false, &Engine::WriteLocalCopy},
        {kSendingStolCommand, "sending STOL command", false, &Engine::SendStol},
        {kSentStolCommand, "sent STOL command", true, &Engine::StolReply},
        {kNoopSentState, "NOOP sent state", true, &Engine::KeepAliveReply},
        {kPreparingLocalFile, "preparing local file", false, &Engine::PrepareLocalCopy},
        {kErrorState, "error state", false, &Engine::ErrorState},
        {kRetryStolState, "retry STOL state", true, nullptr},
        {kSendSiteState, "send site state", false, &Engine::SendSite},
        {kReadDataState, "read data state", false, &Engine::ReadLocalCopy},
        {kReadCompleteState, "read complete state", false, &Engine::ReadComplete},
        {kClosingDataSocket, "closing data socket", true, nullptr},
        {kErrorStateWait, "error state wait", false, &Engine::ErrorState},
        {kBypassTypeState, "bypass type state", false, &Engine::BypassType},
        {kSendingTypeState, "sending type state", false, &Engine::SendType},
        {kBypassNoopState, "bypass noop state", false, &Engine::BypassNoop},
        {kRetrievingListing, "retrieving listing", true, &Engine::ReceiveData},
        {kDebugState, "debug state", true, nullptr},
        {kQuitState, "quit state", false, &Engine::Quit},
        {kResumeState, "resume state", true, nullptr},
        {kSentCatalogState, "sent catalog state", true, &Engine::CatalogReply},
        {kSentRenameFromState, "sent rename from state", true, &Engine::RenameFromReply},
        {kSentRenameToState, "sent rename to state", true, &Engine::RenameToReply},
        {kErrorStateRetry, "error state retry", false, &Engine::ErrorState},
        {kSendNoopState, "send noop state", false, &Engine::SendNoop},
        {kSentAltrSretState, "sent ALTR sret state", true, &Engine::AltrReply},
        {kShortBlockState, "short block state", true, &Engine::ShortBlock},
        {kSendCheckXferCommand, "send check xfer command", false, &Engine::SendCheckXfer},
        {kSentCheckXferCommand, "sent check xfer command", true, &Engine::CheckXferReply},
    };

    // Checked at compile time: row i must hold state i, so StateRow can index by number without a
    // search. A row out of order fails this check. So does a missing row, because the array's
    // unfilled trailing rows are zero-initialized and hold state 0 at a position above 0.
    static constexpr bool InOrder() {
        for (int i = 0; i <= kLastState; ++i)
            if (table[i].state != i) return false;
        return true;
    }
};

const Engine::StateEntry& Engine::StateRow(int32_t state) {
    // The assertion sits here, where States is complete, so compiling this file proves the table
    // order.
    static_assert(States::InOrder(), "each state sits at its own number in the table");
    // There is no bounds check, so the caller must pass a number from 0 to kLastState. state_name
    // and state_needs_no_reply screen their input before calling.
    return States::table[state];
}

const char* state_name(int32_t state) {
    // An out-of-range number gets the name of row 0, which the order check makes kConnecting's
    // row, so a number such as -5 shows as "connecting".
    if (state < 0 || state > kLastState) return Engine::StateRow(0).name;
    return Engine::StateRow(state).name;
}

bool state_needs_no_reply(int32_t state) {
    // -1 is the only out-of-range number that needs no reply. Any other out-of-range number
    // answers false, as if a reply were awaited.
    if (state == -1) return true;
    if (state < 0 || state > kLastState) return false;
    // The table's flag is inverted: kWaitingForWork, marked false, answers true, while
    // kSendingUsername answers false.
    return !Engine::StateRow(state).waits_for_reply;
}

// Maps a function word to its TF_FUNC code by exact, case-sensitive comparison, so "PUT" or "put "
// matches nothing.
int32_t function_code(const std::string& word, uint32_t flags) {
    struct Entry {
        const char* word;
        int32_t code;
    };
    static const Entry kWords[] = {
        {"put", TF_FUNC_PUT},     {"get", TF_FUNC_GET}, {"list", TF_FUNC_LIST}, {"quit", TF_FUNC_QUIT},
        {"logon", TF_FUNC_LOGON}, {"del", TF_FUNC_DEL}, {"cmd", TF_FUNC_CMD},   {"timeout", TF_FUNC_TIMEOUT},
        {"msg", TF_FUNC_MSG},     {"cat", TF_FUNC_CAT}, {"ren", TF_FUNC_REN},   {"print", TF_FUNC_PRINT},
        {"email", TF_FUNC_EMAIL}};
    for (const auto& e : kWords) {
        if (word == e.word) {
            // An entry coded TF_FUNC_PUT becomes TF_FUNC_PUT_FOLDER when the TF_FOLDER bit is set,
            // and every other flag bit is ignored.
            if (e.code == TF_FUNC_PUT && (flags & TF_FOLDER)) return TF_FUNC_PUT_FOLDER;
            return e.code;
        }
    }
    // An unknown or empty word gives 0.
    return 0;
}

}  // namespace engine
