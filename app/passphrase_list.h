#pragma once
// The user's encryption pass phrases, each with its creation time and Adler-32 checksum. Archived
// files carry the time and checksum of the phrase that encrypted them, so a retrieval finds it again.
//
// Engine threads read the list and add phrases typed at their prompt while the user-interface
// thread loads, imports or resets it, so every operation of the list takes its lock, and what it
// hands out is a copy: no reference into the list outlives the call.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PassPhraseArchive;

class CPassPhraseItem {
  public:
    CPassPhraseItem() = default;
    explicit CPassPhraseItem(std::string phrase);  // stamped now, checksum of the phrase
    CPassPhraseItem(std::string phrase, int64_t stamp, uint32_t checksum);
    virtual ~CPassPhraseItem() = default;
    CPassPhraseItem(const CPassPhraseItem&) = default;
    CPassPhraseItem& operator=(const CPassPhraseItem&) = default;

    const std::string& GetPassPhrase() const { return phrase_; }
    int64_t GetStamp() const { return stamp_; }
    uint32_t GetChecksum() const { return checksum_; }

    // One record of a pass-phrase file, written or read as the archive's direction says
    // (app/passphrase_file.cpp): 0 done; 1 a record of a later schema (nothing after the schema
    // read, the item unchanged); 8 the archive failed (end of input, a bad length, a phrase the
    // record cannot hold), the item unchanged.
    int Serialize(PassPhraseArchive& archive);

    bool operator==(const CPassPhraseItem& other) const = default;

  private:
    int64_t stamp_ = 0;
    uint32_t checksum_ = 0;
    std::string phrase_;
};

// Adler-32 of the phrase's bytes, starting at 1 (zlib's).
uint32_t PassPhraseChecksum(const std::string& phrase);

class CPassPhraseList {
  public:
    CPassPhraseList() = default;
    virtual ~CPassPhraseList() = default;
    CPassPhraseList(const CPassPhraseList&) = delete;
    CPassPhraseList& operator=(const CPassPhraseList&) = delete;

    // Index of the first item whose phrase equals it exactly, or -1.
    int Find(const std::string& phrase) const;
    // Appends an item made from the phrase (stamped now); its index.
    int Add(const std::string& phrase);
    int AddItem(const std::string& phrase, int64_t stamp, uint32_t checksum);
    // Appends a copy of the item unless one with the same stamp, checksum and phrase is present;
    // true when appended.
    bool AddUnique(const CPassPhraseItem& item);
    // Find, else Add, in one step, so that two threads adding one phrase add it once; with
    // make_current its index becomes the current one. The phrase's index.
    int FindOrAdd(const std::string& phrase, bool make_current);

    // Any value is stored unchecked; the readers below check it.
    void SetCurrent(int index);
    int GetCurrent() const;
    // Empty when the current index is not inside the list.
    std::string GetCurrentPhrase() const;
    // Empty when the index is outside the list.
    std::string GetPhrase(int index) const;
    // The phrase of the first item whose stamp's low 32 bits and checksum equal these (an
    // encrypted stream carries a 32-bit stamp); empty when none does.
    std::string FindPhraseByStamp(uint32_t stamp, uint32_t checksum) const;
    // Of the current item; 0 when there is none.
    int64_t GetCurrentStamp() const;
    uint32_t GetCurrentChecksum() const;
    // Of the phrase's item; the phrase is appended first when absent.
    int64_t GetStampOf(const std::string& phrase);
    uint32_t GetChecksumOf(const std::string& phrase);
    // Deletes every item; the current index becomes -1.
    void RemoveAll();

    int GetCount() const;
    // A copy of the item at index; none outside the list.
    std::optional<CPassPhraseItem> GetAt(int index) const;
    // The items and the current index as one consistent copy (what is saved or exported).
    struct Snapshot {
        std::vector<CPassPhraseItem> items;
        int current = -1;
    };
    Snapshot GetSnapshot() const;

  private:
    // Callers hold mutex_.
    int FindLocked(const std::string& phrase) const;
    int AppendLocked(CPassPhraseItem item);
    int FindOrAppendLocked(const std::string& phrase);
    const CPassPhraseItem* CurrentLocked() const;

    mutable std::mutex mutex_;
    std::vector<CPassPhraseItem> items_;
    int current_ = -1;
};
