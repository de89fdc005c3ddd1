// The application's cabinet list and its wrappers around the pass-phrase list.
#include <algorithm>
#include <cstring>

#include "app/application.h"
#include "app/passphrase_file.h"
#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

constexpr const char* kGlobal = "Global";
constexpr const char* kBadVersion = "Bad pass phrase version.";
constexpr const char* kDeleteAllQuestion = "WARNING: All passphrases will be deleted. Click OK to continue.";

}  // namespace

// ---- cabinets ----

const CCabinet* CQuarlowwApp::FindCabinet(const std::string& name) const {
    const auto found = std::find_if(cabinets.begin(), cabinets.end(),
                                    [&](const std::unique_ptr<CCabinet>& c) { return c->GetName() == name; });
    return found == cabinets.end() ? nullptr : found->get();
}

void CQuarlowwApp::DeleteCabinets() {
    cabinets.clear();
}

// ---- pass phrases ----

std::string CQuarlowwApp::GetCurrentPassPhrase() const {
    return passphrases.GetCurrentPhrase();
}

std::string CQuarlowwApp::GetPassPhrase(int index) {
    return passphrases.GetPhrase(index);
}

int CQuarlowwApp::AddPassPhrase(const std::string& phrase, bool make_current) {
    const int index = passphrases.FindOrAdd(phrase, make_current);
    // Only the user-interface thread makes a phrase current; the engine's prompt adds one only.
    if (make_current) scheduler_.ApplicationChanged(*this);
    SaveSettings();
    return index;
}

void CQuarlowwApp::AddPassPhrase(const std::string& phrase) {
    AddPassPhrase(phrase, false);
}

std::optional<CPassPhraseItem> CQuarlowwApp::GetPassPhraseItem(int index) const {
    return passphrases.GetAt(index);
}

bool CQuarlowwApp::AddPassPhraseItem(const CPassPhraseItem& item) {
    return passphrases.AddUnique(item);
}

int CQuarlowwApp::GetCurrentPassPhraseIndex() const {
    return passphrases.GetCurrent();
}

std::string CQuarlowwApp::FindPassPhraseByStamp(uint32_t stamp, uint32_t checksum) {
    return passphrases.FindPhraseByStamp(stamp, checksum);
}

int64_t CQuarlowwApp::GetCurrentPassPhraseStamp() const {
    return passphrases.GetCurrentStamp();
}

uint32_t CQuarlowwApp::GetCurrentPassPhraseChecksum() const {
    return passphrases.GetCurrentChecksum();
}

int64_t CQuarlowwApp::GetPassPhraseStamp(const std::string& phrase) {
    return passphrases.GetStampOf(phrase);
}

uint32_t CQuarlowwApp::GetPassPhraseChecksum(const std::string& phrase) {
    return passphrases.GetChecksumOf(phrase);
}

void CQuarlowwApp::SetCurrentPassPhrase(int index) {
    passphrases.SetCurrent(index);
    scheduler_.ApplicationChanged(*this);
}

bool CQuarlowwApp::DeleteAllPassPhrases() {
    // Off the user-interface thread the box is not shown and answers OK by itself: without a
    // question the user saw, every phrase (and with them the archived files they open) stays.
    if (!engine::message_box_shown_here()) return false;
    if (engine::timed_message_box(kDeleteAllQuestion, engine::MB_OKCANCEL, 0) != engine::IDOK) return false;
    passphrases.RemoveAll();
    scheduler_.ApplicationChanged(*this);
    SaveSettings();
    return true;
}

// ---- pass-phrase files ----

std::string CQuarlowwApp::GetPassPhraseFileKey() {
    if (!has_profile()) return kDefaultPassPhraseFileKey;
    std::string key = profile_->GetString(kGlobal, "PassPhraseFileKey", kDefaultPassPhraseFileKey);
    // RC4 takes the key up to its first NUL, and an empty key would leave the phrases in the clear.
    key.resize(std::strlen(key.c_str()));
    return key.empty() ? kDefaultPassPhraseFileKey : key;
}

PassPhraseFileWriteResult CQuarlowwApp::WritePassPhraseFile(const std::string& path) {
    const CPassPhraseList::Snapshot list = passphrases.GetSnapshot();
    return ::WritePassPhraseFile(list.items, list.current, path, GetPassPhraseFileKey());
}

int CQuarlowwApp::ReadPassPhraseRecord(PassPhraseFileReader& reader, CPassPhraseItem* item) {
    const int result = reader.Next(item);
    if (result == kPassPhraseRecordLaterSchema) engine::timed_message_box(kBadVersion, engine::MB_OK, 0);
    return result;
}
