/*
 * Writes a schedule item's file list to an archive and reads it back, field by field in one fixed
 * order, and edits its entry lists. Writing puts the current schema number and every field.
 * Reading takes the stored schema and reads only the fields that schema had, so later fields keep
 * the values they held before, apart from a few derived defaults. A schema newer than kSchema, or
 * a read that throws, is reported through ReportScheduleText and gives a nonzero return. The other
 * methods merge lists, add rows, map the replace flags to a three-way mode and rename a cabinet.
 */
#include "scheduler/schedule_file_list.h"

#include "engine/answers.h"
#include "engine/helpers.h"

// Shows the text in a timed OK box only when show is set, and writes it to the schedule log only
// when the context has a log.
void ReportScheduleText(const ScheduleItemContext& context, const std::string& text,
                        const CScheduledItem* item, bool show) {
    if (show) engine::timed_message_box(text, engine::MB_OK, 0);
    if (context.log) context.log->WriteScheduleLog(text, item);
}

namespace {
constexpr const char* kBadListVersion = "Bad Schedule Item File List Version";
}

int CScheduledItemFileList::Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext&,
                                      const CScheduledItem*) const {
    ar.StringArray(files);
    ar.String(cabinet);
    ar.String(class_name);
    // Writes kSchema, not the schema member, so a list read at an older schema is saved in the
    // current layout.
    ar.Int(kSchema);
    ar.Byte(keep_versions);
    ar.String(versions_retention_unit);
    ar.String(versions_retention_period);
    ar.String(number_of_versions);
    // This order must match the reader's order exactly, since the reader takes the bytes back in
    // the same sequence.
    for (uint8_t b :
         {archive, replace, include_sub_folders, compress, only_changed, archiving_list, text_mode})
        ar.Byte(b);
    ar.String(folder);
    ar.String(file_mask);
    ar.Int(reserved);
    ar.String(retention_unit);
    ar.String(retention_value);
    ar.String(local_folder);
    ar.String(modified_timestamp);
    ar.Byte(retention_mode);
    ar.Byte(runtime_pass_phrase);
    ar.String(saved_pass_phrase);
    ar.StringArray(excluded_files);
    ar.Byte(static_cast<uint8_t>(direction));
    ar.StringArray(folders);
    ar.Int(sub_folder_depth);
    ar.Int(modified_time_choice);
    ar.Int(creation_time_choice);
    ar.Byte(keep_path);
    ar.Byte(store_as_flag);
    ar.String(store_as);
    for (uint8_t b : {replace_older, as_local_file, single_retrieval, permissions}) ar.Byte(b);
    ar.Int(only_changed_rule);
    ar.Int(days);
    return 0;
}

int CScheduledItemFileList::Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context,
                                      const CScheduledItem* owner) {
    try {
        files = ar.StringArray();
        cabinet = ar.String();
        class_name = ar.String();
        schema = ar.Int();
        // A newer schema stops the read with 1, so every field after class_name keeps its previous
        // value.
        if (schema > kSchema) {
            ReportScheduleText(context, kBadListVersion, owner);
            return 1;
        }
        keep_versions = ar.Byte();
        versions_retention_unit = ar.String();
        versions_retention_period = ar.String();
        number_of_versions = ar.String();
        for (uint8_t* b : {&archive, &replace, &include_sub_folders, &compress, &only_changed,
                           &archiving_list, &text_mode})
            *b = ar.Byte();
        // Older lists store only the flag, so it becomes depth 1 here; at schema 5 or later the
        // stored depth overwrites this.
        if (include_sub_folders) sub_folder_depth = 1;
        folder = ar.String();
        file_mask = ar.String();
        reserved = ar.Int();
        retention_unit = ar.String();
        retention_value = ar.String();
        local_folder = ar.String();
        modified_timestamp = ar.String();
        retention_mode = ar.Byte();
        runtime_pass_phrase = ar.Byte();
        saved_pass_phrase = ar.String();
        if (schema >= 2) excluded_files = ar.StringArray();
        if (schema >= 3) direction = ar.Byte();
        if (schema >= 4) folders = ar.StringArray();
        if (schema >= 5) {
            sub_folder_depth = ar.Int();
            modified_time_choice = ar.Int();
            creation_time_choice = ar.Int();
        }
        if (schema >= 6) {
            keep_path = ar.Byte();
            store_as_flag = ar.Byte();
            store_as = ar.String();
        }
        if (schema >= 7) replace_older = ar.Byte();
        // Before schema 8 the value is derived from local_folder: "dir/file" gives true, while
        // "dir/" or an empty folder gives false.
        if (schema >= 8)
            as_local_file = ar.Byte();
        else
            as_local_file =
                !local_folder.empty() && local_folder.back() != '\\' && local_folder.back() != '/';
        if (schema >= 9) {
            single_retrieval = ar.Byte();
            permissions = ar.Byte();
        }
        if (schema >= 10) {
            only_changed_rule = ar.Int();
            days = ar.Int();
        }
        return 0;
    } catch (const std::exception&) {
        ReportScheduleText(context, kBadListVersion, owner);
        return 8;
    }
}

void CScheduledItemFileList::CopyFrom(const CScheduledItemFileList& other) {
    // Every field is taken from other, but the three lists are joined with this list's entries
    // first, e.g. files {a} merged with {b} gives {a, b}.
    std::vector<std::string> f = files, x = excluded_files, d = folders;
    *this = other;
    f.insert(f.end(), other.files.begin(), other.files.end());
    x.insert(x.end(), other.excluded_files.begin(), other.excluded_files.end());
    d.insert(d.end(), other.folders.begin(), other.folders.end());
    files = std::move(f);
    excluded_files = std::move(x);
    folders = std::move(d);
}

// Excluded rows are always kept; other rows go into folders or files, by the kRowFolder bit, only
// in entries mode. The return is the number of rows passed in, not the number added.
int CScheduledItemFileList::AddEntry(const std::vector<ScheduleListRow>& rows, bool entries_mode, int) {
    for (const ScheduleListRow& row : rows) {
        if (row.data & kRowExcluded)
            excluded_files.push_back(row.text);
        else if (entries_mode)
            (row.data & kRowFolder ? folders : files).push_back(row.text);
    }
    return static_cast<int>(rows.size());
}

void CScheduledItemFileList::ClearEntries() {
    files.clear();
    excluded_files.clear();
    folders.clear();
}

int CScheduledItemFileList::GetReplaceMode() const {
    // Gives 0 without replace, even when replace_older is set; otherwise 1, or 2 when
    // replace_older is also set.
    if (!replace) return 0;
    return replace_older ? 2 : 1;
}

void CScheduledItemFileList::SetReplaceMode(int mode) {
    switch (mode) {
        case 0:
            replace = replace_older = 0;
            break;
        case 1:
            replace = 1;
            replace_older = 0;
            break;
        case 2:
            replace = replace_older = 1;
            break;
        // Any other mode leaves both flags as they were.
        default:
            break;
    }
}

bool CScheduledItemFileList::RenameCabinet(const std::string& kind, const std::string& old_name,
                                           const std::string& new_name, bool apply) {
    // Only kind "cabinet" with an exact name match counts; when apply is false it only reports
    // whether the rename would apply.
    if (kind != "cabinet" || cabinet != old_name) return false;
    if (apply) cabinet = new_name;
    return true;
}
