#include "scheduler/schedule_dialogs.h"

#include "app/application.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_properties_dialog.h"

ProgramScheduleDialogs::ProgramScheduleDialogs(CQuarlowwApp& app) : app_(app) {
    hooks_.show_properties = [&app](QWidget* parent, CScheduledItem& item) {
        CSchedulePropertiesDialog dialog(app, parent);
        dialog.SetItem(&item);
        dialog.DoModal();
    };
    // The schedule dialog's OK stores the change or the new item itself.
    hooks_.change_item = [&app](QWidget* parent, CScheduledItem& item) {
        CScheduleDialog dialog(app, parent);
        dialog.SetItem(item);
        dialog.DoModal();
    };
    hooks_.add_copy = [&app](QWidget* parent, std::shared_ptr<CScheduledItem> item) {
        CScheduleDialog dialog(app, parent);
        dialog.allow_add_to_previous = false;
        dialog.SetItem(*item);
        dialog.DoModal();
    };
    // Used in service mode only (see Hooks()).
    hooks_.list_reply = [&app]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> lines;
        if (app.SendScheduleCommand("list", &lines) != 0) return std::nullopt;
        return lines;
    };
    hooks_.log_file_prefix = [&app]() -> std::optional<std::string> {
        std::string text;
        if (app.SendScheduleCommand("glfp", nullptr, &text) != 0) return std::nullopt;
        return text;
    };
}

// The service's answers stand for the store only while the program uses the service: a set
// hook answering "none" would show an empty list instead of the program's own schedules.
ScheduleDialogHooks ProgramScheduleDialogs::Hooks() const {
    ScheduleDialogHooks hooks = hooks_;
    if (!app_.UseSchedulerService) {
        hooks.list_reply = nullptr;
        hooks.log_file_prefix = nullptr;
    }
    return hooks;
}

void ProgramScheduleDialogs::RunScheduleListDialog() {
    ::RunScheduleListDialog(app_, Hooks());
}

void ProgramScheduleDialogs::RunScheduleLogDialog(const std::string& find_text) {
    ::RunScheduleLogDialog(app_, find_text, Hooks());
}
