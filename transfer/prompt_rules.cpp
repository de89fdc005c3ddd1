/*
 * Narrows raw dialog results to the answers each prompt offers, and checks the texts the transfer
 * dialogs read. Each Check function returns the message of the first rule that fails, or an empty
 * string when all pass. The numeric readers accept digits only.
 */
#include "transfer/prompt_rules.h"

#include <algorithm>
#include <cstring>

#include "engine/answers.h"

namespace {

bool AllDigits(const std::string& text) {
    // An empty text counts as all digits, so an empty blocksize or lrecl passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A result outside the list, such as 0 or -1, becomes IDCANCEL.
int OneOf(int result, std::initializer_list<int> answers) {
    return std::find(answers.begin(), answers.end(), result) != answers.end()
               ? result
               : static_cast<int>(engine::IDCANCEL);
}

}  // namespace

int ReplaceAnswer(int result) {
    return OneOf(result,
                 {engine::kPromptYes, engine::kPromptYesToAll, engine::kPromptNo, engine::kPromptCancel});
}

// A failed transfer accepts the same four answers as the replace prompt.
int TransferFailedAnswer(int result) {
    return ReplaceAnswer(result);
}

int PermissionsFailedAnswer(int result) {
    return OneOf(result, {engine::kPromptIgnore, engine::kPromptIgnoreAll, engine::kPromptRetry,
                          engine::kPromptCancel});
}

int VersionControlAnswer(int result) {
    return OneOf(result, {engine::kPromptYes, engine::kPromptUseForAll, engine::kPromptCancel});
}

std::string CheckPassPhrase(const std::string& phrase, const std::string& confirmation, bool clear_text,
                            bool typed) {
    // The size is counted in bytes, so a multibyte character counts more than once.
    if (phrase.size() < kMinPassPhraseBytes)
        return "Encryption passphrase too short. Must be 8 or more characters";
    if (phrase.size() > kMaxPassPhraseBytes)
        return "Encryption passphrase too long. Must be 128 characters or less";
    // The confirmation is compared only when the phrase is hidden and was typed.
    if (!clear_text && typed && confirmation != phrase) return "Confirmation passphrase does not match";
    return {};
}

std::string CheckVersionControl(int versions, int period) {
    if (period <= 0) return "Please specify a retention period greater than 0 days.";
    if (versions <= 0) return "Please specify number of versions greater than 0.";
    return {};
}

std::optional<int> DigitsValue(const std::string& text) {
    // Text longer than kVersionFieldDigits or with any non-digit gives no value: "042" gives 42,
    // "4a" gives nothing, and an empty text gives 0.
    if (text.size() > static_cast<size_t>(kVersionFieldDigits) || !AllDigits(text)) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

int DefaultRetentionPeriod(const std::string& setting) {
    return DigitsValue(setting).value_or(0);
}

std::string DefaultRetentionUnit(const std::string& setting) {
    for (const char* unit : kRetentionUnits)
        if (setting == unit) return unit;
    // Matching is exact and case-sensitive; an unknown setting falls back to the first unit.
    return kRetentionUnits[0];
}

bool ValidRecfm(const std::string& recfm) {
    if (recfm.size() > 4) return false;
    // strchr also matches the terminator, hence the separate '\0' test. Letters must be upper
    // case: "FB" passes, "fb" fails, and an empty recfm passes.
    return std::all_of(recfm.begin(), recfm.end(),
                       [](char c) { return c != '\0' && std::strchr("FVUBSAM", c); });
}

std::string CheckTransferOptions(const TransferOptionValues& values, bool dcb_editable) {
    if (dcb_editable) {
        // The block fields are checked only when editable; the folder is always required.
        if (!AllDigits(values.blksize)) return "Invalid blocksize.";
        if (!AllDigits(values.lrecl)) return "Invalid lrecl.";
        if (!ValidRecfm(values.recfm)) return "Invalid recfm.";
    }
    if (values.folder.empty()) return "Please specify a folder on the archive server";
    return {};
}
