#pragma once
// The administrator's list of the enterprise's cabinets or users: a selection mask, the entries
// that match it, the details of one, and Add, Change, Rename and Delete through the server's
// "cmd" commands. Everything shown comes from the server; the dialog builds texts and reads lines.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "admin/admin_commands.h"

class CQuarlowwApp;
class QComboBox;
class QGroupBox;
class QPushButton;
class QTreeView;
class TextRowsModel;
class RunnerFrame;

inline constexpr const char* kManageCabinetsHelpTopic = "manageareasdialog.htm";
inline constexpr const char* kManageUsersHelpTopic = "manageusersdialog.htm";

class CManageAreasDialog : public QDialog {
  public:
    CManageAreasDialog(CQuarlowwApp& app, int mode, QWidget* parent = nullptr);
    ~CManageAreasDialog() override;

    int DoModal();

    void OnInitDialog();
    void OnSelect();
    void OnClickEntry(const QModelIndex& index);
    // The list's current row, moved by the mouse, the keyboard or kept through a sort, shows its
    // details; every command acts on it, and without one they are disabled.
    void OnCurrentEntry();
    void OnAdd();
    void OnChange();
    void OnRename();
    void OnDelete();
    void OnEntryColumnClick(int column);
    void OnDetailsColumnClick(int column);

    TextRowsModel* entries() const { return entries_; }
    TextRowsModel* details() const { return details_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    enum class Reader { kList, kDetails, kCheck };
    void ListEntries();
    bool RunPagedCommand(const std::string& command, Reader reader, bool end_of_run, bool quiet);
    int ParseListReply();
    int ParseDetailsReply();
    int CheckCommandReply();
    void BeginRetrieving();
    void EndRetrieving();
    void SetCaption(bool retrieving);
    void EnableEntryButtons(bool on);
    // The name of the selected row, refused with a box when it cannot go into a command.
    std::optional<std::string> SelectedName();
    // The details of the current row, asked for unless they are shown already; false when the row
    // has none to show (no row, a name refused, a request that did not run).
    bool ShowCurrentDetails();
    void ShowEntries();
    void Sort(QTreeView* view, TextRowsModel* model, int column, int& sort_column, bool& ascending);

    CQuarlowwApp& app_;
    int mode_;
    std::string kind_;
    std::string selected_name_;
    bool details_shown_ = false;  // the details list holds those of selected_name_
    bool following_current_ = false;
    std::string pending_outcome_;
    int last_check_ = 8;
    EntryListing listing_;
    int entry_sort_column_ = 0, details_sort_column_ = 0;
    bool entry_ascending_ = true, details_ascending_ = true;
    bool sized_ = false;
    std::unique_ptr<RunnerFrame> frame_;

    QGroupBox* entries_group_ = nullptr;
    QGroupBox* details_group_ = nullptr;
    QComboBox* mask_ = nullptr;
    QPushButton* select_ = nullptr;
    QTreeView* entry_view_ = nullptr;
    QTreeView* details_view_ = nullptr;
    TextRowsModel* entries_ = nullptr;
    TextRowsModel* details_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* add_ = nullptr;
};
