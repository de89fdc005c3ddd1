#pragma once
// How a pass-phrase combo shows the user's phrases, and how a chosen entry puts its phrase into the
// combo's edit field. The pass-phrase entry dialog and the Encryption preference page share both.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/passphrase_list.h"

class CQuarlowwApp;

// Posted by a pass-phrase dialog to itself when an entry is chosen (WM_USER): the first parameter
// is the combo's identifier, the second the chosen item.
inline constexpr int WM_SET_PASSPHRASE_TEXT = 1024;
inline constexpr int IDC_PASSPHRASE_COMBO = 1132;

// One "*" per character (a UTF-8 sequence counts once; a stray byte counts as one character).
std::string MaskedPassPhrase(const std::string& phrase);

// An entry of the list: the stamp text, four blanks, then the phrase or its mask.
std::string PassPhraseEntryText(const std::string& stamp_text, const std::string& phrase, bool clear_text);

// The item's creation stamp (seconds since 1970) in the user's date-and-time format.
std::string PassPhraseStampText(CQuarlowwApp& app, int64_t stamp);

// Every item of the application's list, from index 0 until there is none, as its entry text.
std::vector<std::string> PassPhraseEntryTexts(CQuarlowwApp& app, bool clear_text);

// The message a dialog posts to itself for a chosen entry.
struct PassPhraseTextMessage {
    int message = WM_SET_PASSPHRASE_TEXT;
    int control = IDC_PASSPHRASE_COMBO;
    CPassPhraseItem item;
};

// The combo's own handling of a choice would leave the entry's list text (stamp and mask) in the
// edit field, so the phrase is set only once that handling is over: the choice is queued here and
// delivered from the dialog's posted message.
class PassPhraseChoice {
  public:
    // The user chose entry `index` of the application's list: the message to post, or none when
    // the index names no item.
    static std::optional<PassPhraseTextMessage> Choose(const CQuarlowwApp& app, int index);
    // The text the combo takes when a posted message arrives; none for any other message.
    static std::optional<std::string> Deliver(const PassPhraseTextMessage& posted);
};

// What the user has done to the phrase since the dialog opened: a chosen entry needs no
// confirmation, a typed phrase does (unless it is shown as clear text).
struct PassPhraseEntryState {
    int chosen_index = -1;
    bool typed = false;
    bool clear_text = false;
    bool confirmation_enabled = false;

    void OnChoose(int index);
    void OnEdit();
    void OnClearText(bool on);
};
