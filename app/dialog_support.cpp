/*
 * Supplies the shared dialog helpers on the Qt side. For control tool tips, SetControlId stores an
 * identifier as a dynamic property, InstallToolTips attaches one DialogToolTips filter, and the
 * filter maps each tool-tip request to text from the dialog's parallel tables, wraps it and shows
 * it. For column header tips, ColumnHeaderTips keeps a column-to-tip map that HeaderTipProxyModel
 * consults before its source model. Further helpers exchange date-time records, find and open help
 * pages, describe files through the MIME database and icon provider, size list columns and pick
 * the window a new box belongs to.
 */
#include "app/dialog_support.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMimeDatabase>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QWidget>
#include <algorithm>

#include "app/application.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

// Tips count as on when there is no application object, so a dialog shown without one keeps its
// tips.
bool ToolTipsOn() {
    const CQuarlowwApp* app = GetQuarlowwApp();
    return !app || app->ToolTips;
}

// The nearest widget from w up to (not past) top that carries a control identifier.
QWidget* ControlWithId(QWidget* w, const QWidget* top) {
    // Top is checked before the walk stops, so top itself may be returned but no ancestor above it
    // is; a null w yields null.
    for (; w; w = w->parentWidget()) {
        if (ControlId(w) != 0) return w;
        if (w == top) break;
    }
    return nullptr;
}

}  // namespace

// ---- Tool tips of dialog controls ----

void SetControlId(QWidget* control, int id) {
    control->setProperty(kControlIdProperty, id);
}

int ControlId(const QWidget* control) {
    QVariant id = control->property(kControlIdProperty);
    // A missing property reads as 0, the same value the tables use as their terminator, so 0 can
    // never be a real identifier.
    return id.isValid() ? id.toInt() : 0;
}

QString LookupToolTipText(int control_id, const int* ids, const char* const* texts) {
    if (ids && texts && control_id != 0) {
        // The ids table must end with a 0 entry and texts must have an entry for every id before
        // it; on duplicate ids the first one wins. An id of 0 skips the scan because it could only
        // meet the terminator.
        for (size_t i = 0; ids[i] != 0; ++i)
            if (ids[i] == control_id) return QString::fromUtf8(texts[i]);
    }
    return QStringLiteral("No text available");
}

QString WrapToolTipText(const QString& text, const QFont& font, int width) {
    QFontMetrics metrics(font);
    QStringList lines;
    // Paragraphs are wrapped separately and each adds a line even when empty, so blank lines
    // survive; runs of spaces collapse to one. Example with 20-pixel words, a 5-pixel space and
    // width 50: "aa bb" (45) fits, "aa bb cc" (70) does not, giving "aa bb" then "cc".
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // Only a non-empty line is broken, so a single word wider than width stays whole on a
            // line of its own.
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

DialogToolTips::DialogToolTips(QWidget* dialog, const int* ids, const char* const* texts)
    : QObject(dialog), dialog_(dialog), ids_(ids), texts_(texts) {}

bool DialogToolTips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    auto* help = static_cast<QHelpEvent*>(event);
    // The dialog sees the requests its controls passed up, at its own coordinates.
    QWidget* under = widget == dialog_ ? dialog_->childAt(help->pos()) : widget;
    // The child under the pointer may be an unmarked part of a control, so the walk climbs to the
    // nearest widget that has an identifier.
    QWidget* control = ControlWithId(under, dialog_);
    // With tips off, the request is consumed even for unmarked controls, and any tip already shown
    // is hidden, so Qt shows no widget's own toolTip either.
    if (!ToolTipsOn()) {
        QToolTip::hideText();
        event->accept();
        return true;
    }
    // An unmarked control is left to Qt's default handling.
    if (!control) return false;
    QString text =
        WrapToolTipText(LookupToolTipText(ControlId(control), ids_, texts_), QToolTip::font(), kToolTipWidth);
    // A text that Qt would take for markup is shown as the plain text it is.
    if (Qt::mightBeRichText(text)) text = Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    QToolTip::showText(help->globalPos(), text, control);
    event->accept();
    return true;
}

// The filter's QObject parent is the dialog, so it is deleted along with the dialog.
DialogToolTips* InstallToolTips(QWidget* dialog, const int* ids, const char* const* texts) {
    auto* filter = new DialogToolTips(dialog, ids, texts);
    dialog->installEventFilter(filter);
    // findChildren searches recursively, so nested controls get the filter too.
    for (QWidget* child : dialog->findChildren<QWidget*>())
        if (ControlId(child) != 0) child->installEventFilter(filter);
    return filter;
}

// ---- Tips of list column headers ----

bool ColumnHeaderTips::AddColumnHeaderTip(const QAbstractItemModel& model, int column,
                                          const std::optional<QString>& text) {
    // A negative or out-of-range column stores nothing.
    if (column < 0 || column >= model.columnCount()) return false;
    QString tip;
    // An explicit text is stored even when empty; only a taken heading must be non-empty.
    if (text) {
        tip = *text;
    } else {
        tip = model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        if (tip.isEmpty()) return false;
    }
    // A second call for the same column replaces the earlier tip.
    tips_.insert(column, tip);
    return true;
}

QVariant ColumnHeaderTips::HeaderData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::ToolTipRole) return {};
    auto it = tips_.constFind(section);
    // The invalid QVariant tells the proxy to fall back to its source.
    return it == tips_.constEnd() ? QVariant() : QVariant(*it);
}

QVariant HeaderTipProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    QVariant tip = tips_.HeaderData(section, orientation, role);
    // Only stored tool-tip sections of the horizontal header are answered here; every other role
    // and section passes through unchanged.
    return tip.isValid() ? tip : QIdentityProxyModel::headerData(section, orientation, role);
}

// ---- Date-time control ----

bool DDX_SystemTime(bool save, QDateTimeEdit* control, SystemTime& record) {
    if (save) {
        QDateTime when = control->dateTime();
        QDate date = when.date();
        QTime time = when.time();
        record.wYear = static_cast<uint16_t>(date.year());
        record.wMonth = static_cast<uint16_t>(date.month());
        record.wDay = static_cast<uint16_t>(date.day());
        // Taking the value % 7 turns Sunday 7 into 0 and leaves Monday 1 through Saturday 6 as
        // they are.
        record.wDayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7);  // Qt counts Monday 1 to Sunday 7
        record.wHour = static_cast<uint16_t>(time.hour());
        record.wMinute = static_cast<uint16_t>(time.minute());
        record.wSecond = static_cast<uint16_t>(time.second());
        record.wMilliseconds = static_cast<uint16_t>(time.msec());
        return true;
    }
    // A record such as month 13, day 0 or hour 24 builds an invalid date or time, so the control
    // is left as it was.
    QDate date(record.wYear, record.wMonth, record.wDay);
    QTime time(record.wHour, record.wMinute, record.wSecond, record.wMilliseconds);
    if (!date.isValid() || !time.isValid()) return false;
    control->setDateTime(QDateTime(date, time));
    return true;
}

// ---- Help ----

QStringList HelpFolders() {
    QStringList folders;
    // The build copies the pages beside the program, so a build folder's program finds them as an
    // installed one does, wherever its sources were compiled.
    folders << QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    return folders;
}

QString HelpPagePath(const QString& topic, const QStringList& folders) {
    // An empty topic, one with a '/', or one starting with '.' (such as "../x") is not looked up
    // and falls through to the index.
    const bool plain_name =
        !topic.isEmpty() && !topic.contains(QLatin1Char('/')) && !topic.startsWith(QLatin1Char('.'));
    if (plain_name) {
        for (const QString& folder : folders) {
            QFileInfo page(folder + QLatin1Char('/') + topic);
            if (page.isFile()) return page.absoluteFilePath();
        }
    }
    // The index is searched in the same folder order, so the first folder that has one wins.
    for (const QString& folder : folders) {
        QFileInfo index(folder + QStringLiteral("/index.htm"));
        if (index.isFile()) return index.absoluteFilePath();
    }
    return {};
}

bool ShowHelpTopic(QWidget* window, const std::string& topic) {
    (void)window;  // the browser is a window of its own
    QString page = HelpPagePath(QString::fromStdString(topic), HelpFolders());
    if (page.isEmpty()) {
        engine::timed_message_box("The help pages are not installed.", engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
        engine::timed_message_box("Unable to open the help page " + page.toStdString() + ".",
                                  engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    return true;
}

// ---- Shell information of a file ----

bool GetShellFileInfoLong(const std::string& path, uint32_t file_attributes, ShellFileInfo* info,
                          uint32_t flags) {
    // On an empty path info is left untouched.
    if (path.empty()) return false;
    const QString name = QString::fromStdString(path);
    QFileInfo file(name);
    QMimeDatabase mimes;
    QFileIconProvider icons;
    ShellFileInfo out;
    out.attributes = file_attributes;
    // When a path has no file-name part, for example one ending in '/', the whole path is shown as
    // the display name.
    out.display_name = file.fileName().isEmpty() ? name : file.fileName();

    QMimeType type;
    // The caller's attributes decide the type when asked to, or when the file cannot be inspected;
    // INVALID_FILE_ATTRIBUTES is treated as "not a folder".
    if ((flags & kShellInfoUseFileAttributes) || !file.exists()) {
        if (file_attributes != engine::INVALID_FILE_ATTRIBUTES &&
            (file_attributes & engine::FILE_ATTRIBUTE_DIRECTORY)) {
            type = mimes.mimeTypeForName(QStringLiteral("inode/directory"));
            out.icon = icons.icon(QAbstractFileIconProvider::Folder);
        } else {
            type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            // Icons are tried in order: the type's theme icon, then its generic theme icon, then
            // the provider's plain file icon.
            out.icon = QIcon::fromTheme(
                type.iconName(),
                QIcon::fromTheme(type.genericIconName(), icons.icon(QAbstractFileIconProvider::File)));
        }
    } else {
        // An existing file is typed from its name and content together, and its icon comes from
        // the provider.
        type = mimes.mimeTypeForFile(file);
        out.icon = icons.icon(file);
    }
    // The readable comment is preferred; without one the MIME name itself is shown.
    out.type_name = type.comment().isEmpty() ? type.name() : type.comment();
    *info = out;
    return true;
}

int TimeColumnWidth(const QWidget* view) {
    // Every field of the sample is two digits wide, so it measures about as wide as any real time.
    return TextColumnWidth(view, QStringLiteral("12/31/2026 12:59:59 PM"));
}

int TextColumnWidth(const QWidget* view, const QString& widest) {
    const QStyle* style = view->style();
    // The cell keeps a focus margin and a pixel on each side; the header's sort arrow and margins
    // take more than that, so the larger of the two is kept, and a space besides.
    return view->fontMetrics().horizontalAdvance(widest + QLatin1Char(' ')) +
           std::max(2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1),
                    4 * style->pixelMetric(QStyle::PM_HeaderMargin));
}

QWidget* TopModalWindow() {
    // The active modal widget comes first; otherwise the first visible main window in
    // topLevelWidgets order, or null when there is none.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible()) return top;
    return nullptr;
}
