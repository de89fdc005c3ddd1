/*
 * Implements the pass-phrase items and their locked list. Each public list method takes the
 * non-recursive mutex_ once and then works only through the *Locked helpers, which never lock, so
 * a public method calling another public method would deadlock. An item made from a phrase alone
 * is stamped with the current time and checksummed here, while an item read back keeps the stamp
 * and checksum it was given. What leaves the list is returned by value.
 */
#include "app/passphrase_list.h"

#include <zlib.h>

#include <ctime>
#include <utility>

uint32_t PassPhraseChecksum(const std::string& phrase) {
    // zlib's adler32 takes at most a uInt at a time; a phrase is far shorter, but say so.
    uLong sum = adler32(0L, Z_NULL, 0);  // 1
    const auto* data = reinterpret_cast<const Bytef*>(phrase.data());
    size_t left = phrase.size();
    while (left > 0) {
        // For example, a 10-byte phrase passes in one call with chunk 10; an empty phrase skips
        // the loop and returns the starting 1.
        const uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        sum = adler32(sum, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return static_cast<uint32_t>(sum);
}

// The stamp has one-second resolution, so two items made from one phrase in the same second
// compare equal.
CPassPhraseItem::CPassPhraseItem(std::string phrase)
    : stamp_(static_cast<int64_t>(std::time(nullptr))),
      checksum_(PassPhraseChecksum(phrase)),
      phrase_(std::move(phrase)) {}

// The checksum is kept as given and not recomputed, so it need not match the phrase.
CPassPhraseItem::CPassPhraseItem(std::string phrase, int64_t stamp, uint32_t checksum)
    : stamp_(stamp), checksum_(checksum), phrase_(std::move(phrase)) {}

// ---- the list ----

int CPassPhraseList::FindLocked(const std::string& phrase) const {
    // The scan is linear and the first match wins; an equal phrase appended later by Add is never
    // found here.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].GetPassPhrase() == phrase) return static_cast<int>(i);
    return -1;
}

int CPassPhraseList::AppendLocked(CPassPhraseItem item) {
    items_.push_back(std::move(item));
    return static_cast<int>(items_.size()) - 1;
}

int CPassPhraseList::FindOrAppendLocked(const std::string& phrase) {
    const int index = FindLocked(phrase);
    // The search and the append run under the caller's one lock, so no other thread can append the
    // same phrase between them.
    return index >= 0 ? index : AppendLocked(CPassPhraseItem(phrase));
}

const CPassPhraseItem* CPassPhraseList::CurrentLocked() const {
    // SetCurrent stores any value, so the index is range-checked on every read; -1 and stale
    // indexes both give null.
    if (current_ < 0 || static_cast<size_t>(current_) >= items_.size()) return nullptr;
    return &items_[static_cast<size_t>(current_)];
}

int CPassPhraseList::Find(const std::string& phrase) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return FindLocked(phrase);
}

int CPassPhraseList::Add(const std::string& phrase) {
    // The item, with its clock read and checksum, is built before the lock is taken, keeping that
    // work outside it.
    CPassPhraseItem item(phrase);
    std::lock_guard<std::mutex> guard(mutex_);
    return AppendLocked(std::move(item));
}

int CPassPhraseList::AddItem(const std::string& phrase, int64_t stamp, uint32_t checksum) {
    CPassPhraseItem item(phrase, stamp, checksum);
    std::lock_guard<std::mutex> guard(mutex_);
    return AppendLocked(std::move(item));
}

bool CPassPhraseList::AddUnique(const CPassPhraseItem& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The defaulted == compares stamp, checksum and phrase, so the same phrase with another stamp
    // is still appended.
    for (const CPassPhraseItem& present : items_)
        if (present == item) return false;
    AppendLocked(item);
    return true;
}

int CPassPhraseList::FindOrAdd(const std::string& phrase, bool make_current) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int index = FindOrAppendLocked(phrase);
    if (make_current) current_ = index;
    return index;
}

void CPassPhraseList::SetCurrent(int index) {
    std::lock_guard<std::mutex> guard(mutex_);
    current_ = index;
}

int CPassPhraseList::GetCurrent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

std::string CPassPhraseList::GetCurrentPhrase() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const CPassPhraseItem* item = CurrentLocked();
    return item ? item->GetPassPhrase() : std::string();
}

std::string CPassPhraseList::GetPhrase(int index) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return {};
    return items_[static_cast<size_t>(index)].GetPassPhrase();
}

std::string CPassPhraseList::FindPhraseByStamp(uint32_t stamp, uint32_t checksum) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const CPassPhraseItem& item : items_)
        if (static_cast<uint32_t>(item.GetStamp()) == stamp && item.GetChecksum() == checksum)
            return item.GetPassPhrase();
    return {};
}

int64_t CPassPhraseList::GetCurrentStamp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const CPassPhraseItem* item = CurrentLocked();
    return item ? item->GetStamp() : 0;
}

uint32_t CPassPhraseList::GetCurrentChecksum() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const CPassPhraseItem* item = CurrentLocked();
    return item ? item->GetChecksum() : 0;
}

int64_t CPassPhraseList::GetStampOf(const std::string& phrase) {
    std::lock_guard<std::mutex> guard(mutex_);
    // FindOrAppendLocked always returns an index inside items_, so this subscript is in range; an
    // unknown phrase is added, stamped now.
    return items_[static_cast<size_t>(FindOrAppendLocked(phrase))].GetStamp();
}

uint32_t CPassPhraseList::GetChecksumOf(const std::string& phrase) {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_[static_cast<size_t>(FindOrAppendLocked(phrase))].GetChecksum();
}

void CPassPhraseList::RemoveAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.clear();
    current_ = -1;
}

int CPassPhraseList::GetCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(items_.size());
}

std::optional<CPassPhraseItem> CPassPhraseList::GetAt(int index) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return std::nullopt;
    return items_[static_cast<size_t>(index)];
}

CPassPhraseList::Snapshot CPassPhraseList::GetSnapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Items and current index are copied under one lock, so they agree with each other.
    return Snapshot{items_, current_};
}
