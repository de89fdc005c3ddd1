/*
 * Builds and runs the modal dialog that sets up a scheduled transfer: its frequency, date range,
 * passphrase choice, options, pre and post commands, and mail notice. The constructor creates all
 * widgets, and DoModal runs OnInitDialog once, which fills a ScheduleForm (form_) from the opened
 * item. UpdateData copies widgets into form_ (true) or form_ into widgets (false), and
 * UpdateEnabling keeps only the current frequency's pickers active. Picking a previous schedule
 * from the description list puts a clone in chosen_, which the form, Properties, Cmds and File
 * Lists then work on. OnOK validates and commits either the opened item or a clone of the chosen
 * schedule carrying the new transfer's first active list.
 */
#include "scheduler/schedule_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/dialog_support.h"
#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "scheduler/sched_cmds_dialog.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_properties_dialog.h"
#include "scheduler/scheduled_item_file_list_dialog.h"

namespace {

// Control ids that are paired by position with kToolTipTexts, and both lists are handed together
// to InstallToolTips in OnInitDialog. A new tip needs its id here and its text at the same place
// in kToolTipTexts, both before the closing 0 and nullptr entries.
const int kToolTipIds[] = {IDC_SCHED_OK,
                           IDC_SCHED_CANCEL,
                           IDC_SCHED_HELP,
                           IDC_SCHED_ONCE,
                           IDC_SCHED_ONCE_DATE,
                           IDC_SCHED_ONCE_TIME,
                           IDC_SCHED_HOURLY,
                           IDC_SCHED_DAILY,
                           IDC_SCHED_WEEKLY,
                           IDC_SCHED_MONTHLY,
                           IDC_SCHED_EVERY,
                           IDC_SCHED_DAILY_TIME,
                           IDC_SCHED_WEEKLY_TIME,
                           IDC_SCHED_MONTHLY_TIME,
                           IDC_SCHED_DAY_OF_MONTH,
                           IDC_SCHED_MINUTES_PAST,
                           IDC_SCHED_EVERY_MINUTES,
                           1172,
                           1173,
                           1174,
                           1175,
                           1176,
                           1177,
                           1178,
                           IDC_SCHED_EVERY_START,
                           IDC_SCHED_HOURLY_START,
                           IDC_SCHED_EVERY_END,
                           IDC_SCHED_HOURLY_END,
                           IDC_SCHED_START_DATE,
                           IDC_SCHED_END_DATE,
                           IDC_SCHED_DESCRIPTION,
                           IDC_SCHED_RUNTIME_PHRASE,
                           IDC_SCHED_PHRASE_NOW,
                           IDC_SCHED_SHUTDOWN,
                           IDC_SCHED_REPLACE,
                           IDC_SCHED_ONLY_CHANGED,
                           IDC_SCHED_VERSIONS_NUMBER,
                           IDC_SCHED_VERSIONS_PERIOD,
                           IDC_SCHED_VERSIONS_UNIT,
                           IDC_SCHED_PROPERTIES,
                           IDC_SCHED_FILE_LISTS,
                           IDC_SCHED_RUN_PRE,
                           IDC_SCHED_RUN_POST,
                           IDC_SCHED_CMDS,
                           IDC_SCHED_MAIL_NEVER,
                           IDC_SCHED_MAIL_FAILURE,
                           IDC_SCHED_MAIL_ALWAYS,
                           IDC_SCHED_RECIPIENTS,
                           IDC_SCHED_UNLIMITED_RETRIES,
                           IDC_SCHED_SINGLE_RETRIEVAL,
                           0};
// One text for each id above, in the same order. Adjacent string literals join into a single text,
// and "\n" starts a new line inside a tip.
const char* const kToolTipTexts[] = {
    "OK Button\n\nClick here to close the dialog and update the transfer schedule.",
    "Cancel Button\n\nClick here to close the dialog and cancel the transfer.",
    "Help Button\n\nClick this button to display help.",
    "Click this to transfer the file once only.",
    "Select the date the file will be transferred on.",
    "Select the time the file will be transferred at.",
    "Click this to transfer the file once each hour.",
    "Click this to transfer the file once every day.",
    "Click this to transfer the file on a selected day(s) each week.",
    "Click this to transfer the file once a month.",
    "Click this to transfer the file every n minutes.",
    "Select the time to transfer the file.",
    "Select the time to transfer the file.",
    "Select the time to transfer the file.",
    "Select the day on which the file is to be transferred each month.",
    "Select the minute past the hour at which the file will be transferred.",
    "Select the number of minutes between transfers. Must be greater than 0.",
    "Check this box to transfer the file on Sunday.",
    "Check this box to transfer the file on Monday.",
    "Check this box to transfer the file on Tuesday.",
    "Check this box to transfer the file on Wednesday.",
    "Check this box to transfer the file on Thursday.",
    "Check this box to transfer the file on Friday.",
    "Check this box to transfer the file on Saturday.",
    "Enter the time at which scheduling of this item will start for the day.",
    "Enter the time at which scheduling of this item will start for the day.",
    "Enter the time at which scheduling of this item will stop for the day.",
    "Enter the time at which scheduling of this item will stop for the day.",
    "Enter the date on which to start scheduling this item.",
    "Enter the date on which to end scheduling this item.",
    "Enter a description of the scheduled transfer or select an existing schedule item to add this transfer "
    "to.",
    "Click this to use the passphrase that is active at the time that the file(s) are transferred.\n If you "
    "change your passphrase the new phrase will be used the next time the file is transferred.",
    "Click this to always use the passphrase that is active now.",
    "Check this box to shutdown the machine after the transfer completes.",
    "Check this box to replace existing files on the server.",
    "Check this box to only transfer files that have changed.",
    "Enter the number of versions of each file that you want to keep.",
    "Specify how long you want to keep each version.",
    "Select one of Days,Months or Years",
    "Properties Button.\n\nClick here to display properties of an existing schedule item.",
    "File Lists Button.\n\nClick here to display the files that will be transferred.",
    "Check this box to run a command(s) prior to the first transfer. Click the Cmds button to enter the "
    "command(s) to run.",
    "Check this box to run a command(s) after the last transfer. Click the Cmds button to enter the "
    "command(s) "
    "to run.",
    "Cmds Button\n\nClick this button to enter,display or change the commands to run.",
    "Check this button if you do not want to send an email after the schedule ends",
    "Check this button to send an email if the schedule fails.",
    "Check this button to send an email after every run of this schedule.",
    "Enter the email address of the recipient of the email.",
    "Check this box to allow an unlimited number of retries if the connection to the server fails while "
    "transfering a file.",
    "Check this box if you only want to prevent each file from being retrieved more than once.",
    nullptr};

// Converts a std::string, read as UTF-8 by QString::fromStdString, for the Qt calls that take a
// QString.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags a widget with a control id and returns it, so creating, tagging and storing the widget fit
// in one expression. Control() later finds widgets again by this id.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// Turns a stored date into a QDate for a picker. Fields that make no valid date, such as month 0
// or 31 February, fall back to 1 January 2000, so a picker is never handed an invalid date.
QDate DateOf(const platform::SystemTime& t) {
    QDate d(t.year, t.month, t.day);
    return d.isValid() ? d : QDate(2000, 1, 1);
}
// Same rule for times: an hour of 24 or a minute of 60 is invalid in QTime and shows as midnight.
QTime TimeOf(const platform::SystemTime& t) {
    QTime time(t.hour, t.minute, t.second);
    return time.isValid() ? time : QTime(0, 0);
}
// QDate::dayOfWeek runs from 1 (Monday) to 7 (Sunday). The % 7 turns Sunday into 0 and leaves
// Monday to Saturday as 1 to 6, which is the Sunday-first order of the weekday boxes.
void SetDate(platform::SystemTime& t, const QDate& d) {
    t.year = static_cast<uint16_t>(d.year());
    t.month = static_cast<uint16_t>(d.month());
    t.day = static_cast<uint16_t>(d.day());
    t.day_of_week = static_cast<uint16_t>(d.dayOfWeek() % 7);
}
// Only hour, minute and second are written; the date fields and any other fields of t keep their
// values.
void SetTime(platform::SystemTime& t, const QTime& time) {
    t.hour = static_cast<uint16_t>(time.hour());
    t.minute = static_cast<uint16_t>(time.minute());
    t.second = static_cast<uint16_t>(time.second());
}

}  // namespace

// Only widgets are built here. Nothing is loaded until DoModal runs OnInitDialog, so SetItem and
// allow_add_to_previous can still be set between construction and DoModal.
CScheduleDialog::CScheduleDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    BuildControls();
}

CScheduleDialog::~CScheduleDialog() = default;

// Keeps two clones. opened_ is the copy the dialog edits, and opened_began_ keeps the item as it
// was at opening, which OnOK hands on as the starting state of an existing item. Resetting chosen_
// and chosen_began_ drops any previous schedule picked earlier.
void CScheduleDialog::SetItem(const CScheduledItem& item) {
    opened_ = std::shared_ptr<CScheduledItem>(item.Clone());
    opened_began_ = item.Clone();
    chosen_.reset();
    chosen_began_.reset();
}

// The item the Properties button shows: the chosen previous schedule if there is one, otherwise
// the opened item. opened_ must already be set, by SetItem or by OnInitDialog.
const CScheduledItem& CScheduleDialog::shown_item() const {
    return chosen_ ? *chosen_ : *opened_;
}

// A host set from outside in host_ wins. Otherwise an AppScheduleDialogHost is created on first
// use and kept, so every later message box and check goes through that same object.
ScheduleDialogHost& CScheduleDialog::Host() {
    if (host_) return *host_;
    if (!own_host_) own_host_ = std::make_unique<AppScheduleDialogHost>(app_);
    return *own_host_;
}

// Walks every descendant widget and returns the first whose control id matches, or nullptr. Each
// call repeats the full walk.
QWidget* CScheduleDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// Builds six areas from top to bottom: description row, frequency grid, dates beside passphrase,
// options beside mail, the hidden version group, and the buttons. It then connects the signals.
// Layouts built with a parent widget take ownership, and widgets added to them are reparented into
// the dialog.
void CScheduleDialog::BuildControls() {
    setSizeGripEnabled(false);
    auto* top = new QVBoxLayout(this);

    // Description.
    auto* description_group = new QGroupBox(QStringLiteral("Description (Required)"));
    auto* description_row = new QHBoxLayout(description_group);
    description_combo_ = WithId(new QComboBox, IDC_SCHED_DESCRIPTION);
    // The box is editable, but with NoInsert typed text is never added as a list entry. This keeps
    // combo indexes equal to entries_ indexes, which OnDescriptionChosen relies on.
    description_combo_->setEditable(true);
    description_combo_->setInsertPolicy(QComboBox::NoInsert);
    // A typed description names a new schedule: a previous one is chosen only from the list.
    // Without a completer nothing typed is completed to a listed description, and without the
    // box's own handlers of Return and of the finished edit a typed text equal to one in any case
    // is not taken as its choice.
    description_combo_->setCompleter(nullptr);
    QObject::disconnect(description_combo_->lineEdit(), &QLineEdit::editingFinished, description_combo_,
                        nullptr);
    QObject::disconnect(description_combo_->lineEdit(), &QLineEdit::returnPressed, description_combo_,
                        nullptr);
    // The box sizes itself to at least 40 characters, whatever its entries hold.
    description_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    description_combo_->setMinimumContentsLength(40);
    properties_button_ = WithId(new QPushButton(QStringLiteral("Properties")), IDC_SCHED_PROPERTIES);
    // For a new item, Properties stays disabled until a previous schedule is chosen. OnInitDialog
    // enables it at once for an item that already exists.
    properties_button_->setEnabled(false);
    description_row->addWidget(description_combo_, 1);
    description_row->addWidget(properties_button_);
    top->addWidget(description_group);

    // Frequencies.
    auto* frequency_box = new QGroupBox(QStringLiteral("Perform this transfer..."));
    auto* grid = new QGridLayout(frequency_box);
    frequency_group_ = new QButtonGroup(this);
    // Each radio's button-group id is its position here, from 0 to 5. That id is the value kept in
    // form_.frequency and the index into frequency_radios_, so reordering this list changes which
    // frequency each form value selects.
    const std::pair<int, const char*> radios[] = {
        {IDC_SCHED_ONCE, "Once Only on "},     {IDC_SCHED_HOURLY, "Hourly at"},
        {IDC_SCHED_DAILY, "Daily at"},         {IDC_SCHED_WEEKLY, "Weekly on"},
        {IDC_SCHED_MONTHLY, "Monthly on day"}, {IDC_SCHED_EVERY, "Every"},
    };
    // The bound 6 must match the number of entries in radios.
    for (int f = 0; f < 6; ++f) {
        auto* radio = WithId(new QRadioButton(QString::fromUtf8(radios[f].second)), radios[f].first);
        frequency_group_->addButton(radio, f);
        frequency_radios_.push_back(radio);
        grid->addWidget(radio, f, 0);
    }
    // Every time picker uses the locale's short time format, passed through PickerTimeFormat
    // before it becomes the display format.
    auto time_edit = [](int id) {
        auto* edit = WithId(new QTimeEdit, id);
        edit->setDisplayFormat(Q(PickerTimeFormat(QLocale().timeFormat(QLocale::ShortFormat).toStdString())));
        return edit;
    };
    auto label = [](const char* text) { return new QLabel(QString::fromUtf8(text)); };
    // Row r of column 1 sits beside radio r, so each frequency's pickers line up with its own
    // button.
    auto row = [grid](int r) {
        auto* box = new QHBoxLayout;
        grid->addLayout(box, r, 1);
        return box;
    };
    once_date_ = WithId(new QDateEdit, IDC_SCHED_ONCE_DATE);
    once_date_->setCalendarPopup(true);
    once_time_ = time_edit(IDC_SCHED_ONCE_TIME);
    auto* r0 = row(0);
    r0->addWidget(once_date_);
    r0->addWidget(label("at"));
    r0->addWidget(once_time_);
    r0->addStretch();

    minutes_past_spin_ = WithId(new QSpinBox, IDC_SCHED_MINUTES_PAST);
    // Minutes past the hour range from 0 to 59.
    minutes_past_spin_->setRange(0, 59);
    hourly_start_ = time_edit(IDC_SCHED_HOURLY_START);
    hourly_end_ = time_edit(IDC_SCHED_HOURLY_END);
    auto* r1 = row(1);
    r1->addWidget(minutes_past_spin_);
    r1->addWidget(label("minutes past the hour between"));
    r1->addWidget(hourly_start_);
    r1->addWidget(label("and"));
    r1->addWidget(hourly_end_);
    r1->addStretch();

    daily_time_ = time_edit(IDC_SCHED_DAILY_TIME);
    auto* r2 = row(2);
    r2->addWidget(daily_time_);
    r2->addStretch();

    // Sunday first: box d gets the id IDC_SCHED_SUNDAY + d, and day_boxes_[d] matches
    // form_.weekdays[d] in UpdateData, with Sunday at 0.
    static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    auto* r3 = row(3);
    for (int d = 0; d < 7; ++d) {
        auto* box = WithId(new QCheckBox(QString::fromUtf8(kDays[d])), IDC_SCHED_SUNDAY + d);
        day_boxes_.push_back(box);
        r3->addWidget(box);
    }
    weekly_time_ = time_edit(IDC_SCHED_WEEKLY_TIME);
    r3->addWidget(label("at"));
    r3->addWidget(weekly_time_);
    r3->addStretch();

    day_of_month_spin_ = WithId(new QSpinBox, IDC_SCHED_DAY_OF_MONTH);
    // Day of month ranges from 1 to 31, whatever month a run falls in.
    day_of_month_spin_->setRange(1, 31);
    monthly_time_ = time_edit(IDC_SCHED_MONTHLY_TIME);
    auto* r4 = row(4);
    r4->addWidget(day_of_month_spin_);
    r4->addWidget(label("at"));
    r4->addWidget(monthly_time_);
    r4->addStretch();

    every_spin_ = WithId(new QSpinBox, IDC_SCHED_EVERY_MINUTES);
    // The interval picker accepts 0 to 1,000,000 minutes.
    every_spin_->setRange(0, 1'000'000);
    every_start_ = time_edit(IDC_SCHED_EVERY_START);
    every_end_ = time_edit(IDC_SCHED_EVERY_END);
    auto* r5 = row(5);
    r5->addWidget(every_spin_);
    r5->addWidget(label("minutes\n(greater than 0)"));
    r5->addWidget(label("between"));
    r5->addWidget(every_start_);
    r5->addWidget(label("and"));
    r5->addWidget(every_end_);
    r5->addStretch();
    top->addWidget(frequency_box);

    // Dates and pass phrase side by side.
    auto* middle = new QHBoxLayout;
    auto* dates = new QGroupBox(QStringLiteral("Between these dates"));
    auto* dates_grid = new QGridLayout(dates);
    start_date_ = WithId(new QDateEdit, IDC_SCHED_START_DATE);
    end_date_ = WithId(new QDateEdit, IDC_SCHED_END_DATE);
    start_date_->setCalendarPopup(true);
    end_date_->setCalendarPopup(true);
    // The Until picker goes no later than 31 December 9999.
    static_cast<QDateEdit*>(end_date_)->setMaximumDate(QDate(9999, 12, 31));
    dates_grid->addWidget(label("Starting from"), 0, 0);
    dates_grid->addWidget(start_date_, 0, 1);
    dates_grid->addWidget(label("Until"), 1, 0);
    dates_grid->addWidget(end_date_, 1, 1);
    middle->addWidget(dates);
    // The passphrase group keeps its own id. LoadFileListOptions enables or disables the group and
    // both radios together from form_.passphrase_enabled.
    auto* phrase = WithId(new QGroupBox(QStringLiteral("Encryption Pass Phrase")), IDC_SCHED_PHRASE_GROUP);
    phrase_group_ = phrase;
    auto* phrase_box = new QVBoxLayout(phrase);
    runtime_phrase_ =
        WithId(new QRadioButton(QStringLiteral("Use passphase active at runtime")), IDC_SCHED_RUNTIME_PHRASE);
    phrase_now_ =
        WithId(new QRadioButton(QStringLiteral("Always use passphrase active now ")), IDC_SCHED_PHRASE_NOW);
    phrase_box->addWidget(runtime_phrase_);
    phrase_box->addWidget(phrase_now_);
    middle->addWidget(phrase);
    top->addLayout(middle);

    // Options and mail side by side.
    auto* lower = new QHBoxLayout;
    auto* options = new QGroupBox(QStringLiteral("Options"));
    auto* options_grid = new QGridLayout(options);
    replace_box_ = WithId(new QCheckBox(QStringLiteral("Replace existing files")), IDC_SCHED_REPLACE);
    only_changed_box_ =
        WithId(new QCheckBox(QStringLiteral("Only transfer changed files")), IDC_SCHED_ONLY_CHANGED);
    shutdown_box_ =
        WithId(new QCheckBox(QStringLiteral("Shutdown machine after transfer ")), IDC_SCHED_SHUTDOWN);
    run_pre_box_ = WithId(new QCheckBox(QStringLiteral("Do pre transfer cmds")), IDC_SCHED_RUN_PRE);
    run_post_box_ = WithId(new QCheckBox(QStringLiteral("Do post transfer cmds")), IDC_SCHED_RUN_POST);
    cmds_button_ = WithId(new QPushButton(QStringLiteral("Cmds...")), IDC_SCHED_CMDS);
    retries_box_ =
        WithId(new QCheckBox(QStringLiteral("Unlimited network error retries")), IDC_SCHED_UNLIMITED_RETRIES);
    single_retrieval_box_ =
        WithId(new QCheckBox(QStringLiteral("Single Schedule Retrieval")), IDC_SCHED_SINGLE_RETRIEVAL);
    keep_versions_box_ =
        WithId(new QCheckBox(QStringLiteral("Keep Multiple Versions")), IDC_SCHED_KEEP_VERSIONS);
    // Keep Multiple Versions is hidden, but UpdateData still reads and writes it, and its flag
    // still feeds VersionControls.
    keep_versions_box_->setVisible(false);
    options_grid->addWidget(replace_box_, 0, 0);
    options_grid->addWidget(only_changed_box_, 1, 0);
    options_grid->addWidget(shutdown_box_, 2, 0);
    options_grid->addWidget(retries_box_, 3, 0);
    options_grid->addWidget(run_pre_box_, 0, 1);
    options_grid->addWidget(run_post_box_, 1, 1);
    options_grid->addWidget(cmds_button_, 2, 1);
    options_grid->addWidget(single_retrieval_box_, 3, 1);
    options_grid->addWidget(keep_versions_box_, 4, 0);
    lower->addWidget(options, 3);

    auto* mail = new QGroupBox(QStringLiteral("Email Notification"));
    auto* mail_box = new QVBoxLayout(mail);
    mail_never_ = WithId(new QRadioButton(QStringLiteral("Never")), IDC_SCHED_MAIL_NEVER);
    mail_failure_ = WithId(new QRadioButton(QStringLiteral("On Failure")), IDC_SCHED_MAIL_FAILURE);
    mail_always_ = WithId(new QRadioButton(QStringLiteral("Always")), IDC_SCHED_MAIL_ALWAYS);
    // The ids 0 (Never), 1 (On Failure) and 2 (Always) match the values of form_.mail_option set
    // in UpdateData. Recipients can be edited for any choice but 0.
    auto* mail_group = new QButtonGroup(this);
    mail_group->addButton(mail_never_, 0);
    mail_group->addButton(mail_failure_, 1);
    mail_group->addButton(mail_always_, 2);
    recipients_edit_ = WithId(new QLineEdit, IDC_SCHED_RECIPIENTS);
    auto* radios_row = new QHBoxLayout;
    radios_row->addWidget(mail_never_);
    radios_row->addWidget(mail_failure_);
    radios_row->addWidget(mail_always_);
    mail_box->addLayout(radios_row);
    mail_box->addWidget(label("Recipients:"));
    mail_box->addWidget(recipients_edit_);
    mail_box->addStretch();
    lower->addWidget(mail, 2);
    top->addLayout(lower);

    // The version group stays hidden, as it always has been.
    auto* versions = new QGroupBox(QStringLiteral("Version Control"));
    version_group_ = versions;
    auto* versions_grid = new QGridLayout(versions);
    versions_number_ = WithId(new QLineEdit, IDC_SCHED_VERSIONS_NUMBER);
    versions_period_ = WithId(new QLineEdit, IDC_SCHED_VERSIONS_PERIOD);
    versions_unit_ = WithId(new QComboBox, IDC_SCHED_VERSIONS_UNIT);
    // Units in the order Days, Months, Years. UpdateData falls back to index 2 when the stored
    // unit text is not among them.
    versions_unit_->addItems({QStringLiteral("Days"), QStringLiteral("Months"), QStringLiteral("Years")});
    versions_grid->addWidget(label("Number Of Versions"), 0, 0);
    versions_grid->addWidget(versions_number_, 0, 1);
    versions_grid->addWidget(label("Retention Period"), 1, 0);
    versions_grid->addWidget(versions_period_, 1, 1);
    versions_grid->addWidget(versions_unit_, 1, 2);
    // The group is hidden, yet UpdateData still copies its three fields in both directions.
    versions->setVisible(false);
    top->addWidget(versions);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    auto* file_lists = WithId(new QPushButton(QStringLiteral("File Lists...")), IDC_SCHED_FILE_LISTS);
    auto* ok = WithId(new QPushButton(QStringLiteral("OK")), IDC_SCHED_OK);
    auto* cancel = WithId(new QPushButton(QStringLiteral("&Cancel")), IDC_SCHED_CANCEL);
    auto* help = WithId(new QPushButton(QStringLiteral("&Help")), IDC_SCHED_HELP);
    ok->setDefault(true);
    buttons->addWidget(file_lists);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    top->addLayout(buttons);

    // idClicked passes the id given in addButton, which is the frequency index that OnFrequency
    // stores.
    connect(frequency_group_, &QButtonGroup::idClicked, this, &CScheduleDialog::OnFrequency);
    // Replace and keep-versions clicks write form_ directly instead of calling UpdateData, because
    // VersionControls needs only those two flags.
    connect(replace_box_, &QCheckBox::clicked, this, [this](bool on) {
        form_.replace = on;
        UpdateVersionControls();
    });
    connect(keep_versions_box_, &QCheckBox::clicked, this, [this](bool on) {
        form_.keep_versions = on;
        UpdateVersionControls();
    });
    // Cmds is enabled while either box is ticked. This is the same rule UpdateEnabling applies
    // from form_.run_pre and form_.run_post.
    auto cmds_enabling = [this] {
        cmds_button_->setEnabled(run_pre_box_->isChecked() || run_post_box_->isChecked());
    };
    connect(run_pre_box_, &QCheckBox::clicked, this, cmds_enabling);
    connect(run_post_box_, &QCheckBox::clicked, this, cmds_enabling);
    connect(mail_group, &QButtonGroup::idClicked, this,
            [this](int id) { recipients_edit_->setEnabled(id != 0); });
    // activated fires only when the user picks an entry. It does not fire for setCurrentIndex or
    // setEditText, so OnDescriptionChosen's own setCurrentIndex(0) does not call it again.
    connect(description_combo_, &QComboBox::activated, this, &CScheduleDialog::OnDescriptionChosen);
    connect(properties_button_, &QPushButton::clicked, this, &CScheduleDialog::OnProperties);
    connect(file_lists, &QPushButton::clicked, this, &CScheduleDialog::OnFileLists);
    connect(cmds_button_, &QPushButton::clicked, this, &CScheduleDialog::OnCmds);
    connect(ok, &QPushButton::clicked, this, &CScheduleDialog::OnOK);
    // Cancel stores nothing. Edits made in the clones opened_ and chosen_ stay inside the dialog.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kScheduleDialogHelpPage); });
}

// OnInitDialog runs only on the first call; a later DoModal shows the form and widgets as they
// were left. Qt's result maps to engine IDOK or IDCANCEL, so closing with Escape or the window's
// close button counts as IDCANCEL.
int CScheduleDialog::DoModal() {
    if (!initialised_) OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

// The order matters. All times are first set to the scheduler's current time, then the version
// defaults come from the app, and LoadFromItem overwrites whatever the item itself holds.
// LoadFileListOptions reads the item's lists afterwards, and UpdateData(false) finally pushes
// form_ into the widgets.
void CScheduleDialog::OnInitDialog() {
    initialised_ = true;
    // Without SetItem, a default-constructed item is used.
    if (!opened_) opened_ = std::make_shared<CScheduledItem>();
    // Pickers that no frequency loads show now, on the scheduler's clock.
    form_.SetAllTimes(SchedulerClock::Now().ToSystemTime());
    form_.versions_unit = app_.defretperiodunit;
    form_.versions_period = app_.defretperiod;
    form_.LoadFromItem(*opened_);
    LoadFileListOptions();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    // Only-changed is disabled when the current cabinet is local. It is left as it is when no
    // cabinet by that name is found.
    if (const CCabinet* current = app_.FindCabinet(app_.Cabinet))
        only_changed_box_->setEnabled(!current->IsLocal());
    setWindowTitle(Q(app_.title_prefix + " Schedule Transfer"));

    description_combo_->clear();
    std::vector<std::string> lines;
    // An item numbered -1 is treated as new: it gets the description list, and OnOK passes no
    // starting state for it.
    if (opened_->number == -1) {
        // Previous descriptions are listed only when allow_add_to_previous is set, and only for
        // the app's enterprise and user id.
        if (allow_add_to_previous) {
            CTransferSchedule& store = app_.GetSchedules();
            store.GetDescriptions(&lines, app_.enterprise, app_.userid);
        }
        entries_ = BuildDescriptionEntries(allow_add_to_previous, lines);
        for (const DescriptionEntry& e : entries_) description_combo_->addItem(Q(e.text), e.number);
        // front() requires BuildDescriptionEntries to return at least one entry. The first entry's
        // text becomes the starting description.
        form_.description = entries_.front().text;
    } else {
        entries_.clear();
        // An existing item keeps its description read-only with no list to pick from. entries_ is
        // empty, so OnDescriptionChosen returns early for any index.
        description_combo_->lineEdit()->setReadOnly(true);
        properties_button_->setEnabled(true);
    }
    UpdateData(false);
}

void CScheduleDialog::LoadFileListOptions() {
    // The form looks up cabinets by name through the app. The enabling that follows depends on
    // what it finds in the item's lists.
    form_.LoadFileListOptions(*opened_, [this](const std::string& name) { return app_.FindCabinet(name); });
    phrase_group_->setEnabled(form_.passphrase_enabled);
    runtime_phrase_->setEnabled(form_.passphrase_enabled);
    phrase_now_->setEnabled(form_.passphrase_enabled);
    UpdateVersionControls();
}

void CScheduleDialog::UpdateVersionControls() {
    // VersionControls works out, from replace and keep_versions alone, which of the version fields
    // and the two boxes are enabled.
    const VersionControlsState s = VersionControls(form_.replace, form_.keep_versions);
    versions_number_->setEnabled(s.version_fields);
    versions_period_->setEnabled(s.version_fields);
    versions_unit_->setEnabled(s.version_fields);
    replace_box_->setEnabled(s.replace);
    keep_versions_box_->setEnabled(s.keep_versions);
}

// Enabling is read from form_, not from the widgets, so callers must bring form_ up to date first.
// UpdateData(false) and OnFrequency both do so.
void CScheduleDialog::UpdateEnabling() {
    using C = ScheduleControl;
    const int f = form_.frequency;
    auto on = [f](C c) { return FrequencyControlEnabled(f, c); };
    once_date_->setEnabled(on(C::kOnceDate));
    once_time_->setEnabled(on(C::kOnceTime));
    minutes_past_spin_->setEnabled(on(C::kMinutesPast));
    hourly_start_->setEnabled(on(C::kHourlyStart));
    hourly_end_->setEnabled(on(C::kHourlyEnd));
    daily_time_->setEnabled(on(C::kDailyTime));
    weekly_time_->setEnabled(on(C::kWeeklyTime));
    for (QCheckBox* box : day_boxes_) box->setEnabled(on(C::kWeekdays));
    day_of_month_spin_->setEnabled(on(C::kDayOfMonth));
    monthly_time_->setEnabled(on(C::kMonthlyTime));
    every_spin_->setEnabled(on(C::kEveryMinutes));
    every_start_->setEnabled(on(C::kEveryStart));
    every_end_->setEnabled(on(C::kEveryEnd));
    cmds_button_->setEnabled(form_.run_pre || form_.run_post);
    recipients_edit_->setEnabled(form_.mail_option != 0);
}

void CScheduleDialog::OnFrequency(int frequency) {
    form_.frequency = frequency;
    UpdateEnabling();
}

// With save true, the widgets are copied into form_ and it returns. With save false, form_ is
// copied into the widgets and enabling is refreshed.
void CScheduleDialog::UpdateData(bool save) {
    ScheduleForm& f = form_;
    if (save) {
        // checkedId is -1 when no radio is checked, and std::max turns that into frequency 0.
        f.frequency = std::max(0, frequency_group_->checkedId());
        for (int d = 0; d < 7; ++d)
            f.weekdays[static_cast<size_t>(d)] = day_boxes_[static_cast<size_t>(d)]->isChecked();
        f.day_of_month = day_of_month_spin_->value();
        f.minutes_past_hour = minutes_past_spin_->value();
        f.every_minutes = every_spin_->value();
        // passphrase_choice 1 means the passphrase active now and 0 means the one active at
        // runtime.
        f.passphrase_choice = phrase_now_->isChecked() ? 1 : 0;
        f.shutdown = shutdown_box_->isChecked();
        f.replace = replace_box_->isChecked();
        f.only_changed = only_changed_box_->isChecked();
        f.keep_versions = keep_versions_box_->isChecked();
        f.versions_unit = versions_unit_->currentText().toStdString();
        f.versions_period = versions_period_->text().toStdString();
        f.number_of_versions = versions_number_->text().toStdString();
        f.description = description_combo_->currentText().toStdString();
        f.run_pre = run_pre_box_->isChecked();
        f.run_post = run_post_box_->isChecked();
        // Always gives 2 and On Failure gives 1. Never, or no radio checked, gives 0.
        f.mail_option = mail_always_->isChecked() ? 2 : mail_failure_->isChecked() ? 1 : 0;
        SetDate(f.once_date, once_date_->date());
        SetTime(f.once_time, once_time_->time());
        SetTime(f.daily_time, daily_time_->time());
        SetTime(f.weekly_time, weekly_time_->time());
        SetTime(f.monthly_time, monthly_time_->time());
        SetTime(f.hourly_start, hourly_start_->time());
        SetTime(f.hourly_end, hourly_end_->time());
        SetTime(f.every_start, every_start_->time());
        SetTime(f.every_end, every_end_->time());
        SetDate(f.start_date, start_date_->date());
        SetDate(f.end_date, end_date_->date());
        f.recipients = recipients_edit_->text().toStdString();
        f.unlimited_retries = retries_box_->isChecked();
        f.single_retrieval = single_retrieval_box_->isChecked();
        return;
    }
    // f.frequency indexes frequency_radios_ directly, so it must lie between 0 and 5.
    frequency_radios_[static_cast<size_t>(f.frequency)]->setChecked(true);
    for (int d = 0; d < 7; ++d)
        day_boxes_[static_cast<size_t>(d)]->setChecked(f.weekdays[static_cast<size_t>(d)]);
    day_of_month_spin_->setValue(f.day_of_month);
    minutes_past_spin_->setValue(f.minutes_past_hour);
    every_spin_->setValue(f.every_minutes);
    (f.passphrase_choice == 1 ? phrase_now_ : runtime_phrase_)->setChecked(true);
    shutdown_box_->setChecked(f.shutdown);
    replace_box_->setChecked(f.replace);
    only_changed_box_->setChecked(f.only_changed);
    keep_versions_box_->setChecked(f.keep_versions);
    const int unit = versions_unit_->findText(Q(f.versions_unit));
    // findText needs an exact match: a unit of "Weeks" is not found (-1), so index 2, Years, is
    // shown.
    versions_unit_->setCurrentIndex(unit >= 0 ? unit : 2);
    versions_period_->setText(Q(f.versions_period));
    versions_number_->setText(Q(f.number_of_versions));
    description_combo_->setEditText(Q(f.description));
    run_pre_box_->setChecked(f.run_pre);
    run_post_box_->setChecked(f.run_post);
    (f.mail_option == 2 ? mail_always_ : f.mail_option == 1 ? mail_failure_ : mail_never_)->setChecked(true);
    once_date_->setDate(DateOf(f.once_date));
    once_time_->setTime(TimeOf(f.once_time));
    daily_time_->setTime(TimeOf(f.daily_time));
    weekly_time_->setTime(TimeOf(f.weekly_time));
    monthly_time_->setTime(TimeOf(f.monthly_time));
    hourly_start_->setTime(TimeOf(f.hourly_start));
    hourly_end_->setTime(TimeOf(f.hourly_end));
    every_start_->setTime(TimeOf(f.every_start));
    every_end_->setTime(TimeOf(f.every_end));
    start_date_->setDate(DateOf(f.start_date));
    end_date_->setDate(DateOf(f.end_date));
    recipients_edit_->setText(Q(f.recipients));
    retries_box_->setChecked(f.unlimited_retries);
    single_retrieval_box_->setChecked(f.single_retrieval);
    UpdateEnabling();
}

void CScheduleDialog::OnDescriptionChosen(int index) {
    // The widgets are saved first, so edits made before switching schedules survive. An index
    // outside entries_, which is always the case for an existing item, then returns with form_
    // saved but the widgets untouched.
    UpdateData(true);
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return;
    const DescriptionEntry& entry = entries_[static_cast<size_t>(index)];
    form_.description = entry.text;
    // An entry numbered 0 stands for a new schedule and simply drops any chosen one. A non-zero
    // number is looked up in the store for this enterprise and user.
    if (entry.number != 0) {
        CTransferSchedule& store = app_.GetSchedules();
        // Lock and Unlock bracket only the lookup and the clone. From there on the dialog works on
        // its private copy, and Unlock comes before any message box.
        store.Lock();
        std::shared_ptr<CScheduledItem> found = store.FindItem(entry.number, app_.enterprise, app_.userid);
        std::unique_ptr<CScheduledItem> copy = found ? found->Clone() : nullptr;
        store.Unlock();
        if (copy) {
            // chosen_began_ keeps the schedule as it was when picked, which OnOK passes as the
            // starting state once it is committed.
            chosen_began_ = copy->Clone();
            chosen_ = std::shared_ptr<CScheduledItem>(std::move(copy));
            form_.LoadFromItem(*chosen_);
        } else {
            // The opened item stays; the list shows it again.
            chosen_.reset();
            // The list returns to its first entry and its text, so the form again describes the
            // opened item.
            description_combo_->setCurrentIndex(0);
            form_.description = entries_.front().text;
            Host().Box("The selected schedule no longer exists.", engine::MB_OK);
        }
    } else {
        chosen_.reset();
    }
    // While a previous schedule is chosen, its description cannot be typed over, and Properties
    // shows it.
    description_combo_->lineEdit()->setReadOnly(chosen_ != nullptr);
    properties_button_->setEnabled(chosen_ != nullptr);
    UpdateData(false);
}

void CScheduleDialog::OnProperties() {
    CSchedulePropertiesDialog dialog(app_, this);
    dialog.SetItem(&shown_item());
    dialog.DoModal();
}

// The file list dialog edits the chosen or opened item in place. Widgets are saved first so that
// reloading the list-dependent options (passphrase and version enabling) does not lose other
// edits, and the result is then shown again.
void CScheduleDialog::OnFileLists() {
    CScheduledItemFileListDialog dialog(app_, this);
    dialog.SetItem(chosen_ ? chosen_.get() : opened_.get());
    dialog.DoModal();
    UpdateData(true);
    LoadFileListOptions();
    UpdateData(false);
}

void CScheduleDialog::OnCmds() {
    // The ticks are saved first so the commands dialog opens with the current choices. The command
    // texts and priority live on the item, while the ticks live in form_. If the commands dialog
    // is cancelled, both are left as they were.
    UpdateData(true);
    CScheduledItem& item = chosen_ ? *chosen_ : *opened_;
    CSchedCmdsDialog dialog(app_, this);
    dialog.run_pre = form_.run_pre;
    dialog.run_post = form_.run_post;
    dialog.pre_commands = item.pre_commands;
    dialog.post_commands = item.post_commands;
    dialog.priority = item.command_priority;
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) return;
    form_.run_pre = dialog.run_pre;
    form_.run_post = dialog.run_post;
    item.pre_commands = dialog.pre_commands;
    item.post_commands = dialog.post_commands;
    item.command_priority = dialog.priority;
    UpdateData(false);
}

// Saves the widgets, picks the item to store, brings in run history, validates, commits, and only
// then accepts. Any failed step returns and leaves the dialog open.
void CScheduleDialog::OnOK() {
    UpdateData(true);
    // The item OK stores: the dialog's copy, or a copy of the chosen previous schedule with the new
    // transfer's list in front of its own.
    std::shared_ptr<CScheduledItem> target = opened_;
    // A new item, numbered -1, has no starting state. An existing one uses the snapshot taken in
    // SetItem.
    const CScheduledItem* began = opened_->number == -1 ? nullptr : opened_began_.get();
    if (chosen_) {
        began = chosen_began_.get();
        // A fresh clone is made, so a failed validation or commit leaves chosen_ untouched for
        // another try. When the opened item has no active list, nothing is put in front.
        target = std::shared_ptr<CScheduledItem>(chosen_->Clone());
        if (const CScheduledItemFileList* list = FirstActiveList(*opened_)) {
            auto copy = std::make_unique<CScheduledItemFileList>();
            copy->CopyFrom(*list);
            target->lists.insert(target->lists.begin(), std::move(copy));
        }
        // The command texts and priority edited while the schedule was chosen are its own.
    }
    // A run may have come and gone while the dialog was open: the next run is counted from it.
    if (began) TakeRunHistory(app_.GetSchedules(), *target, app_.enterprise, app_.userid);
    OleDate old_next;
    // ValidateSchedule reports through Host and fills old_next, which is then passed to
    // CommitSchedule together with the same starting state.
    if (!ValidateSchedule(form_, *target, ScheduleItemContext{}, Host(), &old_next, began)) return;
    if (!CommitSchedule(app_.GetSchedules(), target, old_next, app_.enterprise, app_.userid, Host(), began))
        return;
    // stored_ holds the committed item, shared with the store's copy passed to CommitSchedule.
    stored_ = target;
    accept();
}

// F1 opens the same help page as the Help button. Every other key, Escape included, keeps
// QDialog's handling.
void CScheduleDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kScheduleDialogHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
