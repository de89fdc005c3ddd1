#pragma once
// The states of a session. engine/session_states.cpp holds the one table that gives each its
// display name, whether it waits for a control reply, and the step that handles it.
#include <cstdint>
#include <string>

namespace engine {

enum SessionState : int32_t {
    kConnecting = 0,
    kSendingUsername = 1,
    kSendingPassword = 2,
    kSendingClientName = 3,
    kSendingSiteCommand = 4,
    kSendingTypeCommand = 5,
    kSendingPassiveCommand = 6,
    kSendingStorCommand = 7,
    kSendingData = 8,
    kCompletingTransfer = 9,
    kEnding = 10,
    kSendingRetrCommand = 11,
    kSendingListCommand = 12,
    kRetrievingData = 13,
    kWaitingForWork = 14,
    kSendingAbortCommand = 15,
    kAllComplete = 16,  // named, never entered
    kSentAbortCommand = 17,
    kSentDeleteCommand = 18,
    kVerifying = 19,
    kSentCommand = 20,
    kMoreCommandOutput = 21,
    kSentNoopCommand = 22,
    kSentMkdState = 23,
    kSentKillState = 24,
    kCreatingLocalFile = 25,
    kSendingStolCommand = 26,
    kSentStolCommand = 27,
    kNoopSentState = 28,
    kPreparingLocalFile = 29,
    kErrorState = 30,
    kRetryStolState = 31,  // named, never entered
    kSendSiteState = 32,
    kReadDataState = 33,
    kReadCompleteState = 34,
    kClosingDataSocket = 35,  // named, never entered: the data connection closes within state 8
    kErrorStateWait = 36,
    kBypassTypeState = 37,
    kSendingTypeState = 38,
    kBypassNoopState = 39,
    kRetrievingListing = 40,
    kDebugState = 41,  // named, never entered
    kQuitState = 42,
    kResumeState = 43,  // named, never entered
    kSentCatalogState = 44,
    kSentRenameFromState = 45,
    kSentRenameToState = 46,
    kErrorStateRetry = 47,
    kSendNoopState = 48,
    kSentAltrSretState = 49,
    kShortBlockState = 50,
    kSendCheckXferCommand = 51,
    kSentCheckXferCommand = 52,
    kLastState = 52,
};

// The name of a state as messages show it; a number outside 0 to 52 takes the name of state 0.
const char* state_name(int32_t state);

// True for the states that do their step without waiting for a control reply (and for -1, the
// state of a request without a session).
bool state_needs_no_reply(int32_t state);

// The function code of a function word, or 0 for an unknown word.
int32_t function_code(const std::string& word, uint32_t flags);

}  // namespace engine
