#pragma once
// The user's encryption pass phrases, each with its creation time and Adler-32 checksum. Archived
// files carry the time and checksum of the phrase that encrypted them, so a retrieval finds it again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPassPhraseItem {
  public:
    CPassPhraseItem() = default;
    explicit CPassPhraseItem(std::string phrase);  // stamped now, checksum of the phrase
    CPassPhraseItem(std::string phrase, int64_t stamp, uint32_t checksum);
    virtual ~CPassPhraseItem() = default;

    const std::string& GetPassPhrase() const { return phrase_; }
    int64_t GetStamp() const { return stamp_; }
    uint32_t GetChecksum() const { return checksum_; }

  private:
    int64_t stamp_ = 0;
    uint32_t checksum_ = 0;
    std::string phrase_;
};

// Adler-32 of the phrase's bytes, starting at 1 (zlib's).
uint32_t PassPhraseChecksum(const std::string& phrase);

class CPassPhraseList {
  public:
    virtual ~CPassPhraseList() = default;

    int AddItem(const std::string& phrase, int64_t stamp, uint32_t checksum);
    void RemoveAll();
    void SetCurrent(int index) { current_ = index; }
    int GetCurrent() const { return current_; }
    int GetCount() const { return static_cast<int>(items_.size()); }
    // The item at index, nullptr outside the list.
    const CPassPhraseItem* GetAt(int index) const;

  private:
    std::vector<std::unique_ptr<CPassPhraseItem>> items_;
    int current_ = -1;
};
