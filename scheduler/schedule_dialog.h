#pragma once
// CScheduleDialog: "Schedule Transfer". The user sets when one schedule item runs, its date range,
// options, commands and mail, and OK stores it: a new item is added, an existing one changed, or
// the new transfer is added to a previous schedule chosen in the description list.
//
// The dialog works on its own deep copy of the item it is given: Cmds... and File Lists... edit
// that copy, so Cancel leaves the caller's item and the store exactly as they were.
#include <QDialog>
#include <memory>
#include <vector>

#include "scheduler/schedule_form.h"
#include "scheduler/schedule_validation.h"

class CQuarlowwApp;
class CScheduledItem;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

inline constexpr const char* kScheduleDialogHelpPage = "scheduledialog.htm";

// Control identifiers.
inline constexpr int IDC_SCHED_ONCE = 1182;
inline constexpr int IDC_SCHED_HOURLY = 1170;
inline constexpr int IDC_SCHED_DAILY = 1183;
inline constexpr int IDC_SCHED_WEEKLY = 1184;
inline constexpr int IDC_SCHED_MONTHLY = 1169;
inline constexpr int IDC_SCHED_EVERY = 1189;
inline constexpr int IDC_SCHED_SUNDAY = 1172;  // .. 1178 Saturday
inline constexpr int IDC_SCHED_DAY_OF_MONTH = 1180;
inline constexpr int IDC_SCHED_MINUTES_PAST = 1171;
inline constexpr int IDC_SCHED_EVERY_MINUTES = 1179;
inline constexpr int IDC_SCHED_RUNTIME_PHRASE = 1221;
inline constexpr int IDC_SCHED_PHRASE_NOW = 1222;
inline constexpr int IDC_SCHED_PHRASE_GROUP = 1223;
inline constexpr int IDC_SCHED_SHUTDOWN = 1239;
inline constexpr int IDC_SCHED_REPLACE = 1015;
inline constexpr int IDC_SCHED_ONLY_CHANGED = 1287;
inline constexpr int IDC_SCHED_KEEP_VERSIONS = 1331;
inline constexpr int IDC_SCHED_VERSIONS_UNIT = 1330;
inline constexpr int IDC_SCHED_VERSIONS_PERIOD = 1328;
inline constexpr int IDC_SCHED_VERSIONS_NUMBER = 1326;
inline constexpr int IDC_SCHED_DESCRIPTION = 1336;
inline constexpr int IDC_SCHED_PROPERTIES = 1337;
inline constexpr int IDC_SCHED_RUN_POST = 1333;
inline constexpr int IDC_SCHED_RUN_PRE = 1332;
inline constexpr int IDC_SCHED_CMDS = 1368;
inline constexpr int IDC_SCHED_MAIL_NEVER = 1384;
inline constexpr int IDC_SCHED_MAIL_FAILURE = 1385;
inline constexpr int IDC_SCHED_MAIL_ALWAYS = 1386;
inline constexpr int IDC_SCHED_RECIPIENTS = 1388;
inline constexpr int IDC_SCHED_ONCE_DATE = 1185;
inline constexpr int IDC_SCHED_ONCE_TIME = 1186;
inline constexpr int IDC_SCHED_DAILY_TIME = 1152;
inline constexpr int IDC_SCHED_WEEKLY_TIME = 1153;
inline constexpr int IDC_SCHED_MONTHLY_TIME = 1154;
inline constexpr int IDC_SCHED_EVERY_START = 1155;
inline constexpr int IDC_SCHED_EVERY_END = 1156;
inline constexpr int IDC_SCHED_HOURLY_START = 1157;
inline constexpr int IDC_SCHED_HOURLY_END = 1158;
inline constexpr int IDC_SCHED_START_DATE = 1191;
inline constexpr int IDC_SCHED_END_DATE = 1192;
inline constexpr int IDC_SCHED_UNLIMITED_RETRIES = 1376;
inline constexpr int IDC_SCHED_SINGLE_RETRIEVAL = 1427;
inline constexpr int IDC_SCHED_FILE_LISTS = 1350;
inline constexpr int IDC_SCHED_OK = 1;
inline constexpr int IDC_SCHED_CANCEL = 2;
inline constexpr int IDC_SCHED_HELP = 3;

class CScheduleDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CScheduleDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CScheduleDialog() override;

    // The item shown; a number of -1 is a new item. The dialog copies it at once.
    void SetItem(const CScheduledItem& item);
    // Offers the logged-on user's schedules in the description list of a new item.
    bool allow_add_to_previous = true;
    // The boxes, cabinets and settings OK uses; none: the application's.
    void SetHost(ScheduleDialogHost* host) { host_ = host; }

    // IDOK when the store was updated, IDCANCEL when nothing was stored.
    int DoModal();

    // The dialog's working copy (the chosen previous schedule's copy while one is chosen).
    const CScheduledItem& shown_item() const;
    // What OK stored (a new item with its number); nullptr before a successful OK.
    const std::shared_ptr<CScheduledItem>& stored_item() const { return stored_; }
    const ScheduleForm& form() const { return form_; }
    QWidget* Control(int id) const;

    // Handlers, also driven by tests through the controls.
    void OnOK();
    void OnFrequency(int frequency);
    void OnDescriptionChosen(int index);
    void OnProperties();
    void OnFileLists();
    void OnCmds();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    void OnInitDialog();
    void UpdateData(bool save);
    void UpdateVersionControls();
    void UpdateEnabling();
    void LoadFileListOptions();
    ScheduleDialogHost& Host();

    CQuarlowwApp& app_;
    std::unique_ptr<ScheduleDialogHost> own_host_;
    ScheduleDialogHost* host_ = nullptr;
    ScheduleForm form_;
    // The dialog's copy of the caller's item, and the copy of a previous schedule while one is
    // chosen (the new transfer's list is put in front of its lists when OK stores it).
    std::shared_ptr<CScheduledItem> opened_;
    std::shared_ptr<CScheduledItem> chosen_;
    // Each as the dialog began on it: OK stores only what the user changed since.
    std::unique_ptr<CScheduledItem> opened_began_, chosen_began_;
    std::shared_ptr<CScheduledItem> stored_;
    std::vector<DescriptionEntry> entries_;
    bool initialised_ = false;

    QComboBox* description_combo_ = nullptr;
    QPushButton* properties_button_ = nullptr;
    QButtonGroup* frequency_group_ = nullptr;
    std::vector<QRadioButton*> frequency_radios_;
    std::vector<QCheckBox*> day_boxes_;
    QSpinBox* day_of_month_spin_ = nullptr;
    QSpinBox* minutes_past_spin_ = nullptr;
    QSpinBox* every_spin_ = nullptr;
    QDateEdit* once_date_ = nullptr;
    QTimeEdit* once_time_ = nullptr;
    QTimeEdit* daily_time_ = nullptr;
    QTimeEdit* weekly_time_ = nullptr;
    QTimeEdit* monthly_time_ = nullptr;
    QTimeEdit* hourly_start_ = nullptr;
    QTimeEdit* hourly_end_ = nullptr;
    QTimeEdit* every_start_ = nullptr;
    QTimeEdit* every_end_ = nullptr;
    QDateTimeEdit* start_date_ = nullptr;
    QDateTimeEdit* end_date_ = nullptr;
    QRadioButton* runtime_phrase_ = nullptr;
    QRadioButton* phrase_now_ = nullptr;
    QWidget* phrase_group_ = nullptr;
    QCheckBox* replace_box_ = nullptr;
    QCheckBox* only_changed_box_ = nullptr;
    QCheckBox* shutdown_box_ = nullptr;
    QCheckBox* run_pre_box_ = nullptr;
    QCheckBox* run_post_box_ = nullptr;
    QPushButton* cmds_button_ = nullptr;
    QCheckBox* retries_box_ = nullptr;
    QCheckBox* single_retrieval_box_ = nullptr;
    QCheckBox* keep_versions_box_ = nullptr;
    QWidget* version_group_ = nullptr;
    QLineEdit* versions_number_ = nullptr;
    QLineEdit* versions_period_ = nullptr;
    QComboBox* versions_unit_ = nullptr;
    QRadioButton* mail_never_ = nullptr;
    QRadioButton* mail_failure_ = nullptr;
    QRadioButton* mail_always_ = nullptr;
    QLineEdit* recipients_edit_ = nullptr;
};
