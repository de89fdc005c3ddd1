#pragma once
// The schedule dialog's OK without a window: the values checked in a fixed order with fixed
// messages and written into the edited item, its next run confirmed when it changed, and the
// store updated. Every box goes through the host, which the dialog answers with real boxes and
// tests answer from a table.
#include <cstdint>
#include <memory>
#include <string>

#include "scheduler/ole_date.h"
#include "scheduler/schedule_form.h"
#include "scheduler/schedule_log_sink.h"

class CQuarlowwApp;
class CTransferSchedule;

class ScheduleDialogHost {
  public:
    virtual ~ScheduleDialogHost() = default;
    // A box with the style of timed_message_box; answers IDOK, IDCANCEL, IDYES or IDNO.
    virtual uint32_t Box(const std::string& text, uint32_t style) = 0;
    virtual const CCabinet* FindCabinet(const std::string& name) = 0;
    // The sender address or the SMTP server of the scheduling preferences is empty.
    virtual bool MailSettingsMissing() = 0;
    // The preferences sheet on its scheduling page; its OK saves the settings.
    virtual void OpenSchedulingPreferences() = 0;
    virtual void AddMessage(const std::string& text) = 0;
    virtual void SendServerMessage(const std::string& text) = 0;
    virtual std::string SavedPassword(const std::string& enterprise, const std::string& userid) = 0;
};

// The host of the program: boxes through timed_message_box, the application's cabinets, settings,
// preferences sheet, message log and server messages.
class AppScheduleDialogHost : public ScheduleDialogHost {
  public:
    explicit AppScheduleDialogHost(CQuarlowwApp& app) : app_(app) {}
    uint32_t Box(const std::string& text, uint32_t style) override;
    const CCabinet* FindCabinet(const std::string& name) override;
    bool MailSettingsMissing() override;
    void OpenSchedulingPreferences() override;
    void AddMessage(const std::string& text) override;
    void SendServerMessage(const std::string& text) override;
    std::string SavedPassword(const std::string& enterprise, const std::string& userid) override;

  private:
    CQuarlowwApp& app_;
};

// The checks and writes of OK up to the store update, on the item that will be stored. False when
// a check refused (its message shown) or a question was answered No or Cancel: the item may then
// carry some of the values. old_next_run receives the item's next run before it was recomputed.
// `began` is a stored item as the dialog began on it (none: a new item): its next run is computed
// only when the user changed its schedule, and a Once item is armed again only when it had run
// when the dialog began.
bool ValidateSchedule(const ScheduleForm& form, CScheduledItem& item, const ScheduleItemContext& context,
                      ScheduleDialogHost& host, OleDate* old_next_run, const CScheduledItem* began = nullptr);

// The stored item's run history (its times, next run, return code and flags) into the dialog's
// item, as it is now: a run may have come and gone while the dialog was open.
void TakeRunHistory(CTransferSchedule& store, CScheduledItem& item, const std::string& enterprise,
                    const std::string& userid);

// The store update after ValidateSchedule. `edited` is the dialog's item: a new one (number -1) is
// added, an existing one or a chosen previous schedule (already holding the new list in front)
// changes the stored item of its number. False (with the message shown) when nothing was stored.
// After a store: the message log lines of a new item, the result text to the server when the next
// run changed, and the warning when the owner's password is not saved.
// `began` as for ValidateSchedule: the stored item takes only what the user changed since, and is
// refused with the reason when another program deleted it meanwhile or it runs.
bool CommitSchedule(CTransferSchedule& store, const std::shared_ptr<CScheduledItem>& edited,
                    const OleDate& old_next_run, const std::string& enterprise, const std::string& userid,
                    ScheduleDialogHost& host, const CScheduledItem* began = nullptr);

// The confirmation text of a computed next run (English names whatever the locale).
std::string NextRunConfirmation(const CScheduledItem& item);
// Step by step the result text a stored schedule sends the server.
std::string ScheduleResultText(const CScheduledItem& item, const OleDate& old_next_run);
