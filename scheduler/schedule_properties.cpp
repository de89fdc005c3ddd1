// The properties text of a schedule item.
#include "scheduler/schedule_properties.h"

#include <cstdio>

#include "app/cabinet.h"
#include "scheduler/schedule_commands.h"
#include "scheduler/schedule_item.h"

namespace {

// Only the hour and minute reach the text, on a fixed date with seconds at zero, so the date parts
// never show; the format is a 12-hour clock, e.g. 14:05 gives "02:05 PM".
std::string TimeOfDay(const platform::SystemTime& t) {
    return OleDate::FromParts(2000, 1, 1, t.hour, t.minute, 0).Format("%I:%M %p");
}

// A 24-hour "HH:MM". Taking each field modulo 100 keeps the text well inside the 16-character
// buffer, e.g. 9:30 gives "09:30".
std::string HourMinute(const platform::SystemTime& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    return text;
}

// Appends to the caller's vector by reference, so it must not outlive that vector. Add makes a
// plain line and Red makes a heading line.
class Lines {
  public:
    explicit Lines(std::vector<PropertiesLine>& out) : out_(out) {}
    void Add(std::string text) { out_.push_back({std::move(text), false}); }
    void Red(std::string text) { out_.push_back({std::move(text), true}); }

  private:
    std::vector<PropertiesLine>& out_;
};

// Always starts with a blank line. When run is set: the red heading, the intro, then each command
// line indented four spaces, plus a note only when priority is 0. When run is off: the red `none`
// text if there are no commands, else the red `not_run` text.
void AddCommands(Lines& l, bool run, const std::string& text, int priority, const char* heading,
                 const char* intro, const char* none, const char* not_run) {
    l.Add(" ");
    if (run) {
        l.Red(heading);
        l.Add(intro);
        for (const std::string& line : SplitCommandLines(text)) l.Add("    " + line);
        if (priority == 0) l.Add("    Commands will be run with Normal priority.");
    } else if (text.empty()) {
        l.Red(none);
    } else {
        l.Red(not_run);
    }
}

// Writes into the plain files list, so no line here is red. With a null cabinet (no lookup, or the
// name not found), Encrypt and Compress are both listed.
void AddFileList(std::vector<std::string>& out, const CScheduledItemFileList& list, const CCabinet* cabinet) {
    const bool archiving = list.archiving_list != 0;
    if (archiving)
        out.push_back("From Folder: " + list.folder + " to Cabinet: " + list.cabinet);
    else
        out.push_back("From Cabinet: " + list.cabinet + " Folder: " + list.folder +
                      " to Local Folder: " + list.local_folder);
    // Each property ends with its own comma and the last comma stays, e.g. archive with
    // replace_older gives "    Properties: Archive,Replace Older,".
    std::string p = "    Properties: ";
    if (!cabinet || cabinet->GetEncrypt()) p += "Encrypt,";
    if (list.archive) p += "Archive,";
    if (list.replace) p += list.replace_older ? "Replace Older," : "Replace,";
    if (list.include_sub_folders) {
        if (archiving) {
            p += "Include SubFolders,";
        } else {
            p += "Include SubFolders(";
            if (list.sub_folder_depth == 1) p += "All),";
            if (list.sub_folder_depth == 2) p += "Next Level),";
        }
    }
    if (!cabinet || cabinet->GetCompress()) p += "Compress,";
    // Left out for a local cabinet. A nonzero only_changed_rule adds the day window, e.g. days 7
    // gives "Only changed In last 7 days,".
    if (list.only_changed && !(cabinet && cabinet->IsLocal())) {
        p += "Only changed";
        if (list.only_changed_rule != 0) p += " In last " + std::to_string(list.days) + " days";
        p += ",";
    }
    out.push_back(p);
    out.push_back(list.runtime_pass_phrase
                      ? "    Encryption key will be determined at runtime."
                      : "    Encryption key active at time scheduled item was created will "
                        "be used.");
    // Archiving lists show the timestamp and retention. Retrieving lists show the creation and
    // modified choices, where 1 means transfer time and any other value means file time.
    if (archiving) {
        out.push_back("    Modified timestamp: " + list.modified_timestamp + "," +
                      "  Retention\\expiry date: " + list.retention_value + " " + list.retention_unit + ",");
    } else {
        out.push_back(
            std::string(list.creation_time_choice == 1 ? "    Creation time:Transfer time,"
                                                       : "    Creation time:File time,") +
            (list.modified_time_choice == 1 ? "Modified time:Transfer time" : "Modified time:File time"));
    }
    if (list.keep_versions)
        out.push_back("    Versions: " + list.number_of_versions + "," + " Retention Period: " +
                      list.versions_retention_period + " " + list.versions_retention_unit + ".");
    else
        out.push_back("    Version Control is not active.");
    if (list.store_as_flag) out.push_back("    Store As: " + list.store_as + ".");
    if (!list.keep_path) out.push_back("    Keep path is off.");
    if (list.single_retrieval) out.push_back("    Single Retrieval");
    out.push_back("  ");
    out.push_back("    Files:");
    for (const std::string& f : list.files) out.push_back("        " + f);
    for (const std::string& f : list.folders) out.push_back("        " + f);
    // With no folders, the mask stands alone as the file entry. With folders, it is shown only as
    // the sub-folder mask, and only when sub-folders are included.
    if (list.folders.empty()) {
        out.push_back("        " + list.file_mask);
    } else if (list.include_sub_folders) {
        out.push_back("  ");
        out.push_back("    File Mask for sub folders:" + list.file_mask);
    }
    out.push_back("  ");
    out.push_back("    Excluded Files:");
    for (const std::string& f : list.excluded_files) out.push_back("        " + f);
    if (list.excluded_files.empty()) out.push_back("        No Excluded Files");
    out.push_back("  ");
}

}  // namespace

// Fills the red-headed sections in a fixed order: Frequency, Properties, Last run,
// Enterprise/User/Cabinet, the two command blocks and Email. Each file list that is neither null
// nor deleted goes to text.files, in the item's order.
PropertiesText BuildPropertiesLines(const CScheduledItem& item, const ScheduleCabinetLookup& cabinets,
                                    const std::string& date_time_format) {
    PropertiesText text;
    Lines l(text.properties);
    // The first eight characters of the format are its date part, e.g. "%m/%d/%Y %I:%M:%S %p"
    // gives "%m/%d/%Y". A shorter format is kept whole.
    const std::string date_only = date_time_format.substr(0, 8);
    auto date_time = [&](const OleDate& d) { return d.Format(date_time_format.c_str()); };

    l.Add(" ");
    l.Red("Frequency:");
    // A frequency not matched here leaves the Frequency heading with no line under it.
    switch (item.frequency) {
        case kOnce:
            l.Add("    Run once only on " +
                  OleDate::FromSystemTime(item.once_date).Format(date_only.c_str()) + " at " +
                  TimeOfDay(item.time_of_day) + ".");
            break;
        case kHourly:
            l.Add("    Run at " + std::to_string(item.minutes) + " minutes past the hour between " +
                  HourMinute(item.between_start) + " and " + HourMinute(item.between_end) + ".");
            break;
        case kDaily:
            l.Add("    Run every day at " + TimeOfDay(item.time_of_day) + ".");
            break;
        case kWeekly: {
            static const char* const kDays[7] = {" Sunday",   " Monday", " Tuesday", " Wednesday",
                                                 " Thursday", " Friday", " Saturday"};
            // Bit 0 is Sunday through bit 6 Saturday, e.g. bits 1 and 5 give "on Monday Friday.".
            std::string line = "    Run weekly at " + TimeOfDay(item.time_of_day) + " on";
            for (int d = 0; d < 7; ++d)
                if (item.weekdays & (1 << d)) line += kDays[d];
            l.Add(line + ".");
            break;
        }
        case kMonthly:
            l.Add("    Run monthly on the " + item.day_of_month + " at " + TimeOfDay(item.time_of_day) + ".");
            break;
        case kEveryMinutes:
            l.Add("    Run every " + std::to_string(item.minutes) + " minutes between " +
                  HourMinute(item.between_start) + " and " + HourMinute(item.between_end) + ".");
            break;
        default:
            break;
    }
    // The Complete sentinel means no further run, so it is shown as a state rather than as a date.
    if (item.next_run == OleDate::Complete())
        l.Add("    Item is complete.");
    else
        l.Add("    Next run is on " + date_time(item.next_run) + ".");
    if (item.held) l.Add("    **** This item is held  and will not run until released. ****");

    l.Add(" ");
    l.Red("Properties:");
    if (item.shutdown) l.Add("    Machine will be shutdown after this schedule item runs.");
    if (item.cancel) l.Add("    Cancel in progress.");
    if (item.running) l.Add("    Item is currently running.");
    if (item.IsResumable()) l.Add("    Resumable.");

    l.Add(" ");
    l.Red("Last run: ");
    // The Never sentinel stands for no run. A finish time is shown only when one was recorded.
    if (item.last_run_started == OleDate::Never())
        l.Add("    Has never been run.");
    else
        l.Add("    Last run started at: " + date_time(item.last_run_started) + ".");
    if (item.last_run_finished != OleDate::Never())
        l.Add("    Last run finished at: " + date_time(item.last_run_finished) + ".");
    l.Add("    Last run return code was: " + std::to_string(item.return_code) + ".");
    // Codes 20 and 21 each add an explanatory line. Every other code gets only the code line.
    if (item.return_code == 20) l.Add("    Last run was cancelled.");
    if (item.return_code == 21) l.Add("    Last run is incomplete and will be resumed.");

    // When cabinets is empty, each list is described as if its cabinet was not found.
    for (const auto& list : item.lists)
        if (list && !list->IsDeleted())
            AddFileList(text.files, *list, cabinets ? cabinets(list->cabinet) : nullptr);

    l.Add(" ");
    l.Red("Enterprise/User/Cabinet: ");
    l.Add("    Enterprise: " + item.enterprise + ".");
    l.Add("    User: " + item.userid + ".");
    AddCommands(l, item.run_pre_commands, item.pre_commands, item.command_priority, "Pre Transfer Commands:",
                "    The following commands will be run prior to the first transfer:",
                "No Pre Transfer Commands:", "Pre Transfer Commands will not be run");
    AddCommands(l, item.run_post_commands, item.post_commands, item.command_priority,
                "Post Transfer Commands:", "    The following commands will be run after the last transfer:",
                "No Post Transfer Commands:", "Post Transfer Commands will not be run");
    l.Add(" ");
    l.Red("Email Notifications:");
    // A mail_option outside 0 to 2 leaves the Email heading with no line.
    if (item.mail_option == 0) l.Add("    Never.");
    if (item.mail_option == 1) l.Add("    On Failure, recipients:" + item.recipients + ".");
    if (item.mail_option == 2) l.Add("    Always, recipients:" + item.recipients + ".");
    l.Add(" ");
    return text;
}
