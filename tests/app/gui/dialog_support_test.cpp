// The dialogs' shared support on Qt's offscreen platform: control and header tool tips, the
// date-time exchange, help pages and the shell's file information.
#include "app/dialog_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/helpers.h"
#include "tests/app/app_fixture.h"

// Readable texts in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// One application for the whole program, on the offscreen platform unless told otherwise.
class QtEnvironment : public ::testing::Environment {
  public:
    // qputenv is called only when nothing is set, so a platform chosen from outside still wins.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because QApplication keeps references to them for as long as it
        // lives; locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "dialog_support_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application after every test has run, when the tests' widgets have already gone
    // out of scope.
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

// Registering through a namespace-scope initializer installs the environment before any test runs;
// gtest takes ownership of the pointer.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int IDC_NAME = 1001;
constexpr int IDC_SIZE = 1002;
constexpr int IDC_LATE = 1003;
constexpr int IDC_UNLISTED = 1099;
// Terminated by 0 and parallel to kToolTipTexts: the text at index i belongs to the id at index i.
// IDC_UNLISTED is absent, and the 0 terminator has no text.
const int kToolTipIds[] = {IDC_NAME, IDC_SIZE, IDC_LATE, 0};
// The second text is long enough to need wrapping at kToolTipWidth, which several tests depend on.
const char* const kToolTipTexts[] = {
    "The name of the file",
    "How many bytes the file holds. The size is counted before compression and encryption, so the archive "
    "may keep fewer bytes than this, and the transfer may take less time than the estimate shows.",
    "A control made after the tips were installed",
};

// Sends a tool-tip request to the middle of a widget, as the pointer resting there would.
bool RequestToolTip(QWidget* widget, QPoint at = {}) {
    // A null point means none was given, so the centre is used; as a result, the top-left corner
    // (0,0) cannot be requested explicitly.
    if (at.isNull()) at = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    // Reports whether the event was still accepted after delivery.
    return help.isAccepted();
}

// Four controls: two with ids in the table, one with an id the table lacks, and one with no id at
// all.
struct TipDialog {
    TipDialog() {
        auto* layout = new QVBoxLayout(&dialog);
        name = new QLineEdit(&dialog);
        size = new QPushButton(QStringLiteral("Size"), &dialog);
        unlisted = new QLineEdit(&dialog);
        plain = new QLineEdit(&dialog);
        layout->addWidget(name);
        layout->addWidget(size);
        layout->addWidget(unlisted);
        layout->addWidget(plain);
        SetControlId(name, IDC_NAME);
        SetControlId(size, IDC_SIZE);
        SetControlId(unlisted, IDC_UNLISTED);
        // Installed only after the ids are set; a control created afterwards is covered by a
        // separate test.
        InstallToolTips(&dialog, kToolTipIds, kToolTipTexts);
        dialog.resize(400, 300);
        dialog.show();
    }
    QDialog dialog;
    QLineEdit* name;
    QPushButton* size;
    QLineEdit* unlisted;
    QLineEdit* plain;
};

// First in the file: no tip has been shown in this process yet, so "none shown" is plain to see.
TEST(ControlToolTips, NoneShowWhileTheSettingIsOff) {
    TempHome home;
    AppUnderTest under_test;
    under_test.app.ToolTips = false;
    TipDialog d;
    // Even a tip the widget set itself must stay hidden while the setting is off.
    d.name->setToolTip(QStringLiteral("a tip of the widget's own"));
    // The requests are expected to be accepted, so they are consumed, yet no tip appears.
    EXPECT_TRUE(RequestToolTip(d.name));
    EXPECT_TRUE(RequestToolTip(d.plain));
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QString());
}

TEST(ControlToolTips, LookupGivesTheParallelTextOrSaysThereIsNone) {
    struct Case {
        int id;
        const char* text;
    };
    // An id missing from the table and the 0 terminator both yield the fallback text. IDC_LATE is
    // found even though no control has it yet, since lookup only reads the two tables.
    const std::vector<Case> cases = {
        {IDC_NAME, "The name of the file"},
        {IDC_LATE, "A control made after the tips were installed"},
        {IDC_UNLISTED, "No text available"},
        {0, "No text available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LookupToolTipText(c.id, kToolTipIds, kToolTipTexts), QString::fromUtf8(c.text));
    }
    // Null tables give the fallback text too.
    EXPECT_EQ(LookupToolTipText(IDC_NAME, nullptr, nullptr), QStringLiteral("No text available"));
}

TEST(ControlToolTips, EachControlShowsItsTableTextWithoutAnApplication) {
    // No application object is present here, so tips are shown with no setting to consult.
    ASSERT_EQ(GetQuarlowwApp(), nullptr);
    TipDialog d;
    ASSERT_TRUE(RequestToolTip(d.name));
    // A short text fits the width and comes back unwrapped.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("The name of the file"));

    // The table wins over a tip the widget has of its own.
    d.size->setToolTip(QStringLiteral("own"));
    ASSERT_TRUE(RequestToolTip(d.size));
    // The long text is compared with its wrapped form, and the newline check proves that wrapping
    // actually happened.
    EXPECT_EQ(QToolTip::text(),
              WrapToolTipText(QString::fromUtf8(kToolTipTexts[1]), QToolTip::font(), kToolTipWidth));
    EXPECT_TRUE(QToolTip::text().contains(QLatin1Char('\n')));

    // A control whose id is not in the table still gets a tip: the fallback text.
    ASSERT_TRUE(RequestToolTip(d.unlisted));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("No text available"));

    // A control made later has no filter of its own; its request passes up to the dialog.
    auto* late = new QLineEdit(&d.dialog);
    d.dialog.layout()->addWidget(late);
    SetControlId(late, IDC_LATE);
    late->show();
    QApplication::processEvents();  // lays the new control out, so the dialog finds it under the pointer
    ASSERT_TRUE(RequestToolTip(late));
    EXPECT_EQ(QToolTip::text(),
              WrapToolTipText(QString::fromUtf8(kToolTipTexts[2]), QToolTip::font(), kToolTipWidth));
}

// The setting is switched off after the tips were installed, so the result shows whether it is
// read at install time or at each request.
TEST(ControlToolTips, TheSettingIsReadAtEachRequest) {
    TempHome home;
    AppUnderTest under_test;
    TipDialog d;
    ASSERT_TRUE(RequestToolTip(d.name));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("The name of the file"));
    under_test.app.ToolTips = false;
    d.name->setToolTip(QStringLiteral("own"));
    EXPECT_TRUE(RequestToolTip(d.size));
    // The test only requires that the table text for the size control is no longer what the tip
    // holds.
    EXPECT_NE(QToolTip::text(),
              WrapToolTipText(QString::fromUtf8(kToolTipTexts[1]), QToolTip::font(), kToolTipWidth));
}

TEST(ControlToolTips, LongTextsWrapAt250Pixels) {
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    // Adds an explicit line break, which the wrapper must keep as a paragraph boundary.
    const QString text =
        QString::fromUtf8(kToolTipTexts[1]) + QStringLiteral("\nA second paragraph stays apart.");
    const QString wrapped = WrapToolTipText(text, font, kToolTipWidth);
    const QStringList lines = wrapped.split(QLatin1Char('\n'));
    // More than two lines shows the long paragraph was broken at least once, in addition to the
    // explicit break.
    EXPECT_GT(lines.size(), 2);
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_LE(metrics.horizontalAdvance(line), kToolTipWidth);
    }
    EXPECT_EQ(lines.last(), QStringLiteral("A second paragraph stays apart."));
    // Only line breaks were put in: the words are all there, in order.
    QString joined = wrapped;
    joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString original = text;
    original.replace(QLatin1Char('\n'), QLatin1Char(' '));
    EXPECT_EQ(joined, original);

    // A 300-character word that is wider than the limit gets a line of its own and is not split.
    const QString word(300, QLatin1Char('w'));
    EXPECT_EQ(WrapToolTipText(QStringLiteral("a ") + word + QStringLiteral(" b"), font, kToolTipWidth),
              QStringLiteral("a\n") + word + QStringLiteral("\nb"));
    // An empty text wraps to an empty text.
    EXPECT_EQ(WrapToolTipText(QString(), font, kToolTipWidth), QString());
}

// ---- header tips ----

struct HeaderList {
    // Zero rows and three columns; the third heading is left empty so that it has no heading to
    // fall back on.
    HeaderList() : source(0, 3) {
        source.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QString()});
        source.appendRow({new QStandardItem(QStringLiteral("a.txt")),
                          new QStandardItem(QStringLiteral("1 KB")), new QStandardItem});
        // The proxy sits between the model and the view, so the header's data passes through it.
        proxy.setSourceModel(&source);
        view.setModel(&proxy);
        view.resize(500, 200);
        view.show();
    }
    // The tip the header shows for a point in its viewport.
    QString TipAt(int x) {
        QWidget* viewport = view.horizontalHeader()->viewport();
        QPoint at(x, viewport->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        // Clears any tip left from an earlier request, so a stale tip cannot be mistaken for this
        // one; an empty string means no tip was shown.
        QToolTip::hideText();
        QApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // Viewport x of a section's centre; for example, a section at 0 with width 60 gives 30.
    int Middle(int column) {
        QHeaderView* header = view.horizontalHeader();
        return header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    }
    QStandardItemModel source;
    HeaderTipProxyModel proxy;
    QTableView view;
};

TEST(HeaderTips, ColumnsGetTheGivenTextOrTheirHeading) {
    HeaderList list;
    EXPECT_TRUE(list.proxy.AddColumnHeaderTip(0, QStringLiteral("The file's name")));
    // Given no text, column 1 takes its heading "Size" as its tip.
    EXPECT_TRUE(list.proxy.AddColumnHeaderTip(1));
    EXPECT_FALSE(list.proxy.AddColumnHeaderTip(2));  // no heading to take
    // Only columns 0 to 2 exist, so both 3 and -1 are refused.
    EXPECT_FALSE(list.proxy.AddColumnHeaderTip(3));
    EXPECT_FALSE(list.proxy.AddColumnHeaderTip(-1));

    EXPECT_EQ(list.proxy.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("The file's name"));
    EXPECT_EQ(list.proxy.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Size"));
    // Column 2 has no tip stored, so its tip is an invalid variant rather than an empty string.
    EXPECT_FALSE(list.proxy.headerData(2, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Only horizontal headers carry these tips.
    EXPECT_FALSE(list.proxy.headerData(0, Qt::Vertical, Qt::ToolTipRole).isValid());
    // Everything else passes through.
    EXPECT_EQ(list.proxy.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
}

TEST(HeaderTips, AResizedColumnKeepsItsTipWithNothingMoved) {
    HeaderList list;
    list.proxy.AddColumnHeaderTip(0, QStringLiteral("The file's name"));
    list.proxy.AddColumnHeaderTip(1, QStringLiteral("The file's size"));
    QHeaderView* header = list.view.horizontalHeader();
    header->resizeSection(0, 60);
    // Taken after column 0 is resized to 60, so it is the x at which column 1 currently starts its
    // middle.
    const int old_middle_of_size = list.Middle(1);
    EXPECT_EQ(list.TipAt(list.Middle(0)), QStringLiteral("The file's name"));
    EXPECT_EQ(list.TipAt(old_middle_of_size), QStringLiteral("The file's size"));

    // Widening column 0 past that x puts the same point inside column 0, so the tip must change
    // with the column layout rather than stay tied to stored pixel ranges.
    header->resizeSection(0, old_middle_of_size + 40);
    EXPECT_EQ(list.TipAt(old_middle_of_size), QStringLiteral("The file's name"));
    EXPECT_EQ(list.TipAt(list.Middle(1)), QStringLiteral("The file's size"));
}

// ---- date-time control ----

TEST(DateTimeExchange, MovesTheRecordBothWays) {
    QDateTimeEdit edit;
    SystemTime record;
    record.wYear = 2024;
    record.wMonth = 6;
    record.wDay = 15;
    record.wHour = 14;
    record.wMinute = 30;
    record.wSecond = 5;
    // false copies the record into the control; true, below, reads the control back into a record.
    ASSERT_TRUE(DDX_SystemTime(false, &edit, record));
    EXPECT_EQ(edit.dateTime(), QDateTime(QDate(2024, 6, 15), QTime(14, 30, 5)));

    edit.setDateTime(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)));
    SystemTime saved;
    ASSERT_TRUE(DDX_SystemTime(true, &edit, saved));
    EXPECT_EQ(saved.wYear, 2023);
    EXPECT_EQ(saved.wMonth, 12);
    EXPECT_EQ(saved.wDay, 31);
    // The weekday is expected to be filled in even though the control has no field for it.
    EXPECT_EQ(saved.wDayOfWeek, 0);  // a Sunday
    EXPECT_EQ(saved.wHour, 23);
    EXPECT_EQ(saved.wMinute, 59);
    EXPECT_EQ(saved.wSecond, 58);
    // The control's time has no fraction of a second, so milliseconds come back as 0.
    EXPECT_EQ(saved.wMilliseconds, 0);

    // A record that is no date leaves the control as it was.
    SystemTime bad = record;
    bad.wMonth = 13;
    EXPECT_FALSE(DDX_SystemTime(false, &edit, bad));
    SystemTime zero;
    // A default record is refused too.
    EXPECT_FALSE(DDX_SystemTime(false, &edit, zero));
    // After both refusals, the control still holds the last value that was read from it.
    EXPECT_EQ(edit.dateTime(), QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)));
}

// ---- help ----

TEST(Help, PagesAreLookedForInOrderAndTheIndexStandsInForAMissingOne) {
    // Two folders searched in order; the first starts empty.
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    auto write = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    };
    write(second.path() + QStringLiteral("/preferences.htm"));
    write(second.path() + QStringLiteral("/index.htm"));
    const QStringList folders = {first.path(), second.path()};
    // Found in the second folder because the first does not have it.
    EXPECT_EQ(HelpPagePath(QStringLiteral("preferences.htm"), folders),
              second.path() + QStringLiteral("/preferences.htm"));
    // A page that is found nowhere is replaced by the index from the folder that has one.
    EXPECT_EQ(HelpPagePath(QStringLiteral("wizard.htm"), folders),
              second.path() + QStringLiteral("/index.htm"));
    // A name that climbs out of the folder is expected to give that folder's index rather than a
    // file above it.
    EXPECT_EQ(HelpPagePath(QStringLiteral("../index.htm"), folders),
              second.path() + QStringLiteral("/index.htm"));
    // Once the earlier folder has the page, it wins over the later one.
    write(first.path() + QStringLiteral("/preferences.htm"));
    EXPECT_EQ(HelpPagePath(QStringLiteral("preferences.htm"), folders),
              first.path() + QStringLiteral("/preferences.htm"));
    // With neither the page nor an index, the result is an empty string.
    EXPECT_EQ(HelpPagePath(QStringLiteral("wizard.htm"), {first.path()}), QString());
}

TEST(Help, ShowHelpTopicOpensThePageInTheBrowser) {
    // A text browser stands in for the system's: it takes file URLs through its setSource slot.
    QTextBrowser browser;
    // From here on, any file URL opened through QDesktopServices is handed to browser.setSource.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "setSource");
    // An unknown topic still succeeds, because the index stands in for it; a null parent is
    // accepted.
    EXPECT_TRUE(ShowHelpTopic(nullptr, "no-such-topic.htm"));
    // Removed before the checks, so a failing assertion cannot leave file URLs diverted for the
    // rest of the program.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QUrl opened = browser.source();
    ASSERT_TRUE(opened.isLocalFile()) << opened.toString().toStdString();
    EXPECT_EQ(QFileInfo(opened.toLocalFile()).fileName(), QStringLiteral("index.htm"));
    EXPECT_TRUE(QFileInfo(opened.toLocalFile()).isFile());
    // The browser must have actually loaded the index's contents, not just been given a URL.
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("Pellary Help")));
}

TEST(Help, TheIndexLinksEveryTopicToAPageOrSaysItIsNotWrittenYet) {
    // Checks the index in the last folder searched, which is expected to hold the shipped pages.
    const QString folder = HelpFolders().last();
    QFile index(folder + QStringLiteral("/index.htm"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly)) << folder.toStdString();
    const QStringList lines = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'));
    const QStringList topics = {
        "accessruledialog.htm",
        "cabinetview.htm",
        "DeletePreviousVersion.htm",
        "deletedialog.htm",
        "dialogbar.htm",
        "directoryview.htm",
        "dirparmsdialog.htm",
        "doclinkdialog.htm",
        "downloaddialog.htm",
        "enckeydialog.htm",
        "encparmsdialog.htm",
        "filelistdialog.htm",
        "folderview.htm",
        "quarlowfolderview.htm",
        "manageareasdialog.htm",
        "manageusersdialog.htm",
        "messagesdialog.htm",
        "messagesview.htm",
        "miscparms.htm",
        "multiplegetdialog.htm",
        "multipleputdialog.htm",
        "newareadialog.htm",
        "newuserdialog.htm",
        "passworddialog.htm",
        "permissionsfaileddialog.htm",
        "preferences.htm",
        "proxyparmsdialog.htm",
        "renameareauserdialog.htm",
        "replacedialog.htm",
        "RunAsAScheduleMsg.htm",
        "schedcmdsdialog.htm",
        "schedparmsdialog.htm",
        "scheduledialog.htm",
        "schedulelistdialog.htm",
        "schedulelogdialog.htm",
        "schedulepropertiesdialog.htm",
        "SelectPreviousVersion.htm",
        "serverparms.htm",
        "serverview.htm",
        "shutdowndialog.htm",
        "StagingDialog.htm",
        "transferfaileddialog.htm",
        "transferoptions.htm",
        "transferparms.htm",
        "transferprogress.htm",
        "VersionControlDialog.htm",
        "wizard.htm",
    };
    // Keeps the topic list from being shortened or extended by accident without the count being
    // updated.
    ASSERT_EQ(topics.size(), 47);
    // Captures each href target up to its closing quote; a line may hold several links.
    const QRegularExpression link(QStringLiteral("href=\"([^\"]+)\""));
    QStringList linked;
    for (const QString& line : lines) {
        auto matches = link.globalMatch(line);
        while (matches.hasNext()) {
            const QString target = matches.next().captured(1);
            SCOPED_TRACE(target.toStdString());
            linked << target;
            const bool exists = QFileInfo(folder + QLatin1Char('/') + target).isFile();
            // The note is looked for on the link's own line, so a link and its note must share a
            // line.
            const bool marked = line.contains(QStringLiteral("not written yet"));
            // Exactly one must hold: the page exists, or the line is marked.
            EXPECT_TRUE(exists != marked)
                << "a page must exist, or be marked as not written yet, but not both";
        }
    }
    // Every topic must appear among the links, whether its page exists or not.
    for (const QString& topic : topics) EXPECT_TRUE(linked.contains(topic)) << topic.toStdString();
}

// ---- shell information ----

TEST(ShellFileInfo, GivesTheTypeNameByContentsOrByName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text_path = dir.path() + QStringLiteral("/notes.txt");
    {
        QFile f(text_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("some words\n");
    }
    QMimeDatabase mimes;
    ShellFileInfo info;
    // Flags 0 make the type come from the file's contents.
    ASSERT_TRUE(GetShellFileInfoLong(text_path.toStdString(), engine::FILE_ATTRIBUTE_NORMAL, &info, 0));
    EXPECT_EQ(info.display_name, QStringLiteral("notes.txt"));
    // Compared with the MIME database's own comment, so the expectation follows the system's type
    // names rather than a fixed string.
    EXPECT_EQ(info.type_name, mimes.mimeTypeForName(QStringLiteral("text/plain")).comment());
    EXPECT_EQ(info.attributes, engine::FILE_ATTRIBUTE_NORMAL);

    // By name: the file is not looked at, so a stub's icon and type are those of the file it stands for.
    ASSERT_TRUE(GetShellFileInfoLong((dir.path() + QStringLiteral("/report.pdf")).toStdString(),
                                     engine::FILE_ATTRIBUTE_NORMAL, &info, kShellInfoUseFileAttributes));
    EXPECT_EQ(info.display_name, QStringLiteral("report.pdf"));
    EXPECT_EQ(info.type_name, mimes.mimeTypeForName(QStringLiteral("application/pdf")).comment());

    // Given the directory attribute together with the flag, the type is taken from the attributes.
    ASSERT_TRUE(GetShellFileInfoLong(dir.path().toStdString(), engine::FILE_ATTRIBUTE_DIRECTORY, &info,
                                     kShellInfoUseFileAttributes));
    EXPECT_EQ(info.type_name, mimes.mimeTypeForName(QStringLiteral("inode/directory")).comment());
    EXPECT_EQ(info.attributes, engine::FILE_ATTRIBUTE_DIRECTORY);

    // Without the flag, the directory is inspected on disk and still reports the directory type.
    ASSERT_TRUE(GetShellFileInfoLong(dir.path().toStdString(), engine::FILE_ATTRIBUTE_DIRECTORY, &info, 0));
    EXPECT_EQ(info.type_name, mimes.mimeTypeForName(QStringLiteral("inode/directory")).comment());

    // A name without a known extension that does not exist: still a type, never a failure.
    ASSERT_TRUE(GetShellFileInfoLong((dir.path() + QStringLiteral("/missing")).toStdString(),
                                     engine::FILE_ATTRIBUTE_NORMAL, &info, 0));
    EXPECT_FALSE(info.type_name.isEmpty());
    // An empty path is the one input here that fails.
    EXPECT_FALSE(GetShellFileInfoLong("", engine::FILE_ATTRIBUTE_NORMAL, &info, 0));
}

}  // namespace
