#pragma once
// One transfer of a schedule item: an archiving list (local files into a cabinet) or a retrieval
// list (server files into a local folder), with the options it was made with.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "scheduler/schedule_log_sink.h"

class CScheduledItem;

// A row of a transfer dialog's file list: its item data and its text.
struct ScheduleListRow {
    uint32_t data = 0;
    std::string text;
};

// Bits of a row's item data.
inline constexpr uint32_t kRowFolder = 0x80000000u;
inline constexpr uint32_t kRowExcluded = 0x40000000u;

class CScheduledItemFileList {
  public:
    static constexpr int kSchema = 10;

    CScheduledItemFileList() = default;
    virtual ~CScheduledItemFileList() = default;

    // 0 done; 1 a record newer than ours (after its schema); 8 the record could not be read or
    // written whole. The owner item serves the log line only.
    int Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext& context,
                  const CScheduledItem* owner) const;
    int Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context,
                  const CScheduledItem* owner);

    void CopyFrom(const CScheduledItemFileList& other);
    // The rows' texts into files, folders and excluded files by their data; with entries mode clear
    // only the excluded marks are taken. Returns the number of rows.
    int AddEntry(const std::vector<ScheduleListRow>& rows, bool entries_mode, int column = 0);
    void ClearEntries();
    int GetReplaceMode() const;
    void SetReplaceMode(int mode);
    bool RenameCabinet(const std::string& kind, const std::string& old_name, const std::string& new_name,
                       bool apply);

    const std::string& GetStoreAs() const { return store_as; }
    void SetStoreAs(const std::string& text) { store_as = text; }
    bool GetStoreAsFlag() const { return store_as_flag; }
    void SetStoreAsFlag(bool flag) { store_as_flag = flag; }
    bool GetKeepPathFlag() const { return keep_path; }
    void SetKeepPathFlag(bool flag) { keep_path = flag; }
    bool GetReplace() const { return replace; }
    bool GetSingleRetrieval() const { return single_retrieval; }
    void SetSingleRetrieval(bool flag) { single_retrieval = flag; }
    bool IsDeleted() const { return deleted; }

    bool operator==(const CScheduledItemFileList&) const = default;

    // Stored, in record order.
    std::vector<std::string> files;
    std::string cabinet;
    std::string class_name;
    int schema = kSchema;
    uint8_t keep_versions = 0;
    std::string versions_retention_unit;
    std::string versions_retention_period;
    std::string number_of_versions;
    uint8_t archive = 0;
    uint8_t replace = 0;
    uint8_t include_sub_folders = 0;
    uint8_t compress = 1;
    uint8_t only_changed = 0;
    uint8_t archiving_list = 1;
    uint8_t text_mode = 0;
    std::string folder;
    std::string file_mask;
    int32_t reserved = 0;
    std::string retention_unit;
    std::string retention_value;
    std::string local_folder;
    std::string modified_timestamp;
    uint8_t retention_mode = 1;  // 1 retention period, 0 expiry date
    uint8_t runtime_pass_phrase = 0;
    std::string saved_pass_phrase;
    std::vector<std::string> excluded_files;
    int direction = 0;  // a byte in the record
    std::vector<std::string> folders;
    int32_t sub_folder_depth = 0;
    int32_t modified_time_choice = 0;
    int32_t creation_time_choice = 0;
    uint8_t keep_path = 1;
    uint8_t store_as_flag = 0;
    std::string store_as;
    uint8_t replace_older = 0;
    uint8_t as_local_file = 0;
    uint8_t single_retrieval = 0;
    uint8_t permissions = 0;
    int32_t only_changed_rule = 0;
    int32_t days = 0;
    // In memory only.
    uint8_t deleted = 0;
};
