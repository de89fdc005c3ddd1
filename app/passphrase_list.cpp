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
        const uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        sum = adler32(sum, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return static_cast<uint32_t>(sum);
}

CPassPhraseItem::CPassPhraseItem(std::string phrase)
    : stamp_(static_cast<int64_t>(std::time(nullptr))),
      checksum_(PassPhraseChecksum(phrase)),
      phrase_(std::move(phrase)) {}

CPassPhraseItem::CPassPhraseItem(std::string phrase, int64_t stamp, uint32_t checksum)
    : stamp_(stamp), checksum_(checksum), phrase_(std::move(phrase)) {}

int CPassPhraseList::AddItem(const std::string& phrase, int64_t stamp, uint32_t checksum) {
    items_.push_back(std::make_unique<CPassPhraseItem>(phrase, stamp, checksum));
    return GetCount() - 1;
}

void CPassPhraseList::RemoveAll() {
    items_.clear();
    current_ = -1;
}

const CPassPhraseItem* CPassPhraseList::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}
