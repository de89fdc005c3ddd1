#pragma once
// The checks the transfer prompts make before they end with OK, in the order the user meets their
// messages, and the answers each prompt may give. Plain C++, so the orders are tested alone.
#include <optional>
#include <string>

// ---- answers ----
// Each prompt has its own set of answers; any other result (a dialog closed by the end of the
// program, say) counts as Cancel.
int ReplaceAnswer(int result);            // 1, 1136, 7 or 2
int TransferFailedAnswer(int result);     // 1, 1136, 7 or 2
int PermissionsFailedAnswer(int result);  // 1, 1373, 1374 or 2
int VersionControlAnswer(int result);     // 1, 1324 or 2

// ---- the pass phrase ----
inline constexpr size_t kMinPassPhraseBytes = 8;
inline constexpr size_t kMaxPassPhraseBytes = 128;  // the most the engine takes
inline constexpr int kPassPhraseComboLimit = 256;

// The first message the phrase earns, or empty when it passes. Its length counts UTF-8 bytes. A
// typed phrase shown masked must be confirmed; a chosen one or one in clear text need not be.
std::string CheckPassPhrase(const std::string& phrase, const std::string& confirmation, bool clear_text,
                            bool typed);

// ---- version control ----
inline constexpr int kVersionFieldDigits = 5;
inline constexpr const char* kRetentionUnits[] = {"Days", "Months", "Years"};

// The retention period is checked first; empty when both pass.
std::string CheckVersionControl(int versions, int period);

// A digits-only field's number: empty text is 0; a sign, any other character or more than
// kVersionFieldDigits digits is none.
std::optional<int> DigitsValue(const std::string& text);

// The application's default retention period setting read as a number (0 when it is none) and its
// unit (the first unit when the setting names none of them).
int DefaultRetentionPeriod(const std::string& setting);
std::string DefaultRetentionUnit(const std::string& setting);

// ---- transfer options ----
inline constexpr int kDcbFieldLength = 5;

struct TransferOptionValues {
    std::string folder;
    std::string recfm;
    std::string lrecl;
    std::string blksize;
};

// RECFM: empty, or one to four of the letters F V U B S A M.
bool ValidRecfm(const std::string& recfm);

// Blocksize, then lrecl, then RECFM, then the folder; empty when all pass. The attribute fields are
// checked only when the dialog lets the user edit them (the "DSN" class): a value the user cannot
// change must not keep the dialog from closing.
std::string CheckTransferOptions(const TransferOptionValues& values, bool dcb_editable);
