#pragma once
// Opening the list of scheduled transfers and the schedule log viewer. The scheduler's runtime and
// the tests call these; the dialogs that edit one item (the schedule dialog and the properties
// dialog) are reached through the hooks its owner sets, so that these windows need nothing else.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/scheduler_runtime.h"

class CQuarlowwApp;
class CScheduledItem;
class QWidget;

struct ScheduleDialogHooks {
    // The properties dialog on a copy of the item (modal).
    std::function<void(QWidget* parent, CScheduledItem& item)> show_properties;
    // The schedule dialog on a copy of an existing item; its OK stores the change (modal).
    std::function<void(QWidget* parent, CScheduledItem& item)> change_item;
    // The schedule dialog on a new item, add-to-previous not offered; its OK adds the item.
    std::function<void(QWidget* parent, std::shared_ptr<CScheduledItem> item)> add_copy;
    // Service mode: the "list" reply's lines (nullopt on failure) and the "glfp" answer. Unset:
    // the program's own store and schedule folder.
    std::function<std::optional<std::vector<std::string>>()> list_reply;
    std::function<std::optional<std::string>()> log_file_prefix;
};

// The modal list of scheduled transfers; parent null: the program's topmost window.
void RunScheduleListDialog(CQuarlowwApp& app, const ScheduleDialogHooks& hooks, QWidget* parent = nullptr);
// The modal schedule log viewer, at the first line equal to find_text when it is not empty.
void RunScheduleLogDialog(CQuarlowwApp& app, const std::string& find_text, const ScheduleDialogHooks& hooks,
                          QWidget* parent = nullptr);

// The program's list and log viewer, with the schedule dialog and the properties dialog for the
// item they act on; in service mode the list and the log's folder come from the scheduler service.
class ProgramScheduleDialogs : public ScheduleDialogPort {
  public:
    explicit ProgramScheduleDialogs(CQuarlowwApp& app);
    void RunScheduleListDialog() override;
    void RunScheduleLogDialog(const std::string& find_text) override;

  private:
    ScheduleDialogHooks Hooks() const;

    CQuarlowwApp& app_;
    ScheduleDialogHooks hooks_;
};
