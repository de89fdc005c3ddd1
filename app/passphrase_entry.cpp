/*
 * Turns the application's pass-phrase list into combo entries and carries a chosen entry's phrase
 * into the combo's edit field. Each entry is the item's stamp in the user's date-and-time format,
 * then the phrase or its mask. Choose packs the chosen item into the message the dialog posts to
 * itself, and Deliver gives its phrase back. PassPhraseEntryState tracks whether confirmation is
 * enabled.
 */
#include "app/passphrase_entry.h"

#include <ctime>

#include "app/application.h"

std::string MaskedPassPhrase(const std::string& phrase) {
    // Example: the bytes 6E C3 A9 give "**", because A9 is a continuation of the character that C3
    // starts.
    std::string mask;
    for (unsigned char c : phrase)
        if ((c & 0xC0) != 0x80) mask += '*';  // continuation bytes belong to the character before
    return mask;
}

std::string PassPhraseEntryText(const std::string& stamp_text, const std::string& phrase, bool clear_text) {
    return stamp_text + "    " + (clear_text ? phrase : MaskedPassPhrase(phrase));
}

std::string PassPhraseStampText(CQuarlowwApp& app, int64_t stamp) {
    const std::time_t when = static_cast<std::time_t>(stamp);
    std::tm local{};
    // If localtime_r cannot convert the stamp, the raw seconds are shown instead of an empty
    // entry.
    if (!localtime_r(&when, &local)) return std::to_string(stamp);
    // tm counts years from 1900 and months from 0, so both are shifted to calendar numbers before
    // formatting.
    return app.FormatDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec);
}

std::vector<std::string> PassPhraseEntryTexts(CQuarlowwApp& app, bool clear_text) {
    std::vector<std::string> texts;
    // No count is asked for: the loop stops at the first index that names no item.
    for (int i = 0;; ++i) {
        const std::optional<CPassPhraseItem> item = app.GetPassPhraseItem(i);
        if (!item) break;
        texts.push_back(PassPhraseEntryText(PassPhraseStampText(app, item->GetStamp()), item->GetPassPhrase(),
                                            clear_text));
    }
    return texts;
}

std::optional<PassPhraseTextMessage> PassPhraseChoice::Choose(const CQuarlowwApp& app, int index) {
    std::optional<CPassPhraseItem> item = app.GetPassPhraseItem(index);
    if (!item) return std::nullopt;
    PassPhraseTextMessage posted;
    posted.item = std::move(*item);
    return posted;
}

std::optional<std::string> PassPhraseChoice::Deliver(const PassPhraseTextMessage& posted) {
    // Only the dialog's own message for this combo carries a phrase; any other message or control
    // gives none.
    if (posted.message != WM_SET_PASSPHRASE_TEXT || posted.control != IDC_PASSPHRASE_COMBO)
        return std::nullopt;
    return posted.item.GetPassPhrase();
}

void PassPhraseEntryState::OnChoose(int index) {
    // A chosen entry counts as not typed, and confirmation is enabled only while the phrase is
    // masked.
    chosen_index = index;
    typed = false;
    confirmation_enabled = !clear_text;
}

void PassPhraseEntryState::OnEdit() {
    // In clear text an edit sets no flag, so confirmation stays as clear text left it.
    if (clear_text) return;
    typed = true;
    confirmation_enabled = true;
}

void PassPhraseEntryState::OnClearText(bool on) {
    clear_text = on;
    // Clear text is its own confirmation; without it a phrase typed before must still be confirmed.
    confirmation_enabled = !on;
}
