#pragma once
// What every dialog shares on the Qt side: the tool tips of its controls, the tips of list column
// headers, the exchange of a date-time control with a date-time record, the help pages and the
// shell's icon and type name of a file.
#include <QIcon>
#include <QIdentityProxyModel>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dialog_helpers.h"

class QDateTimeEdit;
class QFont;
class QWidget;

// ---- Tool tips of dialog controls -------------------------------------------------------------
// Each control carries its identifier in the dynamic property "controlId"; a dialog keeps a
// zero-terminated table of identifiers and a parallel table of texts, and InstallToolTips answers
// the tool-tip requests of its controls from them.

inline constexpr const char* kControlIdProperty = "controlId";
inline constexpr int kToolTipWidth = 250;  // pixels; longer texts wrap

void SetControlId(QWidget* control, int id);
// The control's identifier; 0 when it has none.
int ControlId(const QWidget* control);

// The text of the identifier in the dialog's tables, or "No text available" when it is not there.
QString LookupToolTipText(int control_id, const int* ids, const char* const* texts);

// The text broken at blanks into lines no wider than width pixels in font (a longer word stays whole).
QString WrapToolTipText(const QString& text, const QFont& font, int width);

// The event filter of a dialog's tool tips. It answers the tool-tip requests of the controls that
// carry an identifier with their table text, wrapped at kToolTipWidth, and shows no tips at all
// while the application's tool-tips setting is off (without an application they are on).
class DialogToolTips : public QObject {
  public:
    DialogToolTips(QWidget* dialog, const int* ids, const char* const* texts);
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* dialog_;
    const int* ids_;
    const char* const* texts_;
};

// Installs the filter on the dialog and on each control in it that carries an identifier (the
// dialog itself sees the requests of controls added later, as they pass up to it). The filter
// belongs to the dialog. The tables must outlive it (as static tables do).
DialogToolTips* InstallToolTips(QWidget* dialog, const int* ids, const char* const* texts);

// ---- Tips of list column headers --------------------------------------------------------------
// A header shows the tip that its model gives as headerData(section, Qt::Horizontal,
// Qt::ToolTipRole), asked for the section under the pointer at the moment the tip is wanted. So
// once the model answers, a column that is resized, moved or scrolled keeps its tip with nothing
// more to do: the classic tool rectangles had to be moved on every end of a resize, these have no
// rectangle at all.

class ColumnHeaderTips {
  public:
    // Gives the column of model its tip: text, or without one the column's own heading. False when
    // the column does not exist or has no heading to take.
    bool AddColumnHeaderTip(const QAbstractItemModel& model, int column,
                            const std::optional<QString>& text = {});
    // The tip for headerData's tool-tip role of a horizontal header; invalid for anything else.
    QVariant HeaderData(int section, Qt::Orientation orientation, int role) const;

  private:
    QMap<int, QString> tips_;
};

// A pass-through model that adds column header tips to any source model, for lists whose model
// is not ours to change.
class HeaderTipProxyModel : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    bool AddColumnHeaderTip(int column, const std::optional<QString>& text = {}) {
        return tips_.AddColumnHeaderTip(*this, column, text);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    ColumnHeaderTips tips_;
};

// ---- Date-time control ------------------------------------------------------------------------

// save false: the control shows the record (false, the control unchanged, when the record is no
// valid date and time); save true: the record takes the control's local date and time.
bool DDX_SystemTime(bool save, QDateTimeEdit* control, SystemTime& record);

// ---- Help -------------------------------------------------------------------------------------

// Where the help pages are looked for: "help" beside the program, then the source tree's res/help.
QStringList HelpFolders();

// The page of a topic in the first folder that has it, else the first index.htm; empty when there
// is neither. A topic that is not a plain file name is not looked for.
QString HelpPagePath(const QString& topic, const QStringList& folders);

// Opens the topic's page (or the index) in the system's browser. False, after telling the user,
// when there is no help page or it could not be opened.
bool ShowHelpTopic(QWidget* window, const std::string& topic);

// ---- Where a box or prompt goes -----------------------------------------------------------------
// The window a new box or dialog belongs to: the topmost modal window of the program (the dialog
// the user is in), else the main window. A box parented there stays above that dialog; one
// parented to the main window would bring the main window over the dialog.
QWidget* TopModalWindow();

// ---- Shell information of a file --------------------------------------------------------------

// The flag of a question by name: the file is not looked at, the attributes say whether it is a
// folder and the name's extension gives the type.
inline constexpr uint32_t kShellInfoUseFileAttributes = 0x10;

struct ShellFileInfo {
    QIcon icon;
    uint32_t attributes = 0;  // the caller's, passed through
    QString display_name;
    QString type_name;  // "PDF document", "folder", ...
};

// Fills info with the icon, display name and type name of path. A path that does not exist is
// answered by name. False only for an empty path.
bool GetShellFileInfoLong(const std::string& path, uint32_t file_attributes, ShellFileInfo* info,
                          uint32_t flags);

// The width a date-and-time column needs to show a whole time in the view's font: the listed
// widths were chosen for a smaller font than most desktops use.
int TimeColumnWidth(const QWidget* view);
// The width a list column needs to show `widest` whole in the view's font, with the cell's and
// the header's margins.
int TextColumnWidth(const QWidget* view, const QString& widest);
