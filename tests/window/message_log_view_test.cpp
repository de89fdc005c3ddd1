// The message log pane and the messages dialog in the whole window offscreen against the
// stand-in: a server command's logon and command blocks fill the tree, the copy keys put the
// selected block on the clipboard, the frame's Report Problem reaches the pane, trimming keeps the
// view's selection, and the messages dialog shows the last request's lines.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "app/desktop_services.h"
#include "app/messages_dialog_port.h"
#include "app/string_table.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/message_copy.h"
#include "window/message_log_view.h"
#include "window/messages_dialog.h"

namespace {

class MessageLogViewTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override { platform::SetTestTimeDivisor(1); }

    // Started with the log pane found, the stand-in's areas listed once (a command that succeeds
    // leaves only the logon in the log) and a command the stand-in refuses (its block).
    CMsgLogTree* StartAndRunCommand(WindowFixture& f) {
        EXPECT_TRUE(f.Start());
        if (!f.frame()) return nullptr;
        [&] { EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4); }();
        auto* pane = qobject_cast<CMsgLogTree*>(f.frame()->pane(CMainFrame::kMessageLog));
        EXPECT_NE(pane, nullptr);
        f.app->SetDesktopServices(&desktop);
        EXPECT_TRUE(f.app->RunServerCommand("cmd show area *", nullptr, false, false));
        EXPECT_TRUE(f.BoxTexts().empty()) << testing::PrintToString(f.BoxTexts());
        f.app->RunServerCommand("cmd show nothing", nullptr, false, false);
        EXPECT_FALSE(f.BoxTexts().empty()) << "the refusal is reported";
        return pane;
    }
    static QStringList TopLevelTexts(const QAbstractItemModel& model) {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, 0).data().toString();
        return texts;
    }
    static QStringList ChildTexts(const QModelIndex& parent) {
        QStringList texts;
        for (int row = 0; row < parent.model()->rowCount(parent); ++row)
            texts << parent.model()->index(row, 0, parent).data().toString();
        return texts;
    }
    // The first top-level row whose text holds what.
    static QModelIndex Find(const QAbstractItemModel& model, const QString& what) {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.index(row, 0).data().toString().contains(what)) return model.index(row, 0);
        return {};
    }
    static QStringList ClipboardLines() {
        QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.value(lines.size() - 1), QString()) << "ends in CR LF";
        lines.removeLast();
        return lines;
    }

    QtApp qt;
    RecordingDesktopServices desktop;
};

TEST_F(MessageLogViewTest, ServerCommandFillsTheTreeAndCopyKeysTakeTheBlock) {
    WindowFixture f;
    CMsgLogTree* pane = StartAndRunCommand(f);
    ASSERT_NE(pane, nullptr);
    QTreeView* tree = pane->tree();
    const QAbstractItemModel& model = *tree->model();

    // The heading, the logon message, and the refused command's block with its lines beneath.
    const QStringList top = TopLevelTexts(model);
    ASSERT_GE(top.size(), 3) << top.join("\n").toStdString();
    EXPECT_EQ(top[0], "Messages");
    const QModelIndex logon = Find(model, QStringLiteral("Logon successful"));
    ASSERT_TRUE(logon.isValid()) << top.join("\n").toStdString();
    EXPECT_EQ(logon.data().toString().mid(8, 3), " : ") << "the time stamp is %I:%M %p";
    const QModelIndex block = model.index(model.rowCount() - 1, 0);
    ASSERT_GT(model.rowCount(block), 0) << top.join("\n").toStdString() << "\n"
                                        << testing::PrintToString(f.BoxTexts());
    const QStringList lines = ChildTexts(block);
    EXPECT_TRUE(lines.join("\n").contains(QStringLiteral("Unknown command")))
        << lines.join("\n").toStdString();
    EXPECT_EQ(f.app->message_log().top_level(static_cast<size_t>(block.row())).image(),
              MessageLog::kImageFailed);
    EXPECT_FALSE(block.data(Qt::DecorationRole).isNull());

    // A line of the block selected; Ctrl+C in the tree copies the whole block as ann's.
    QGuiApplication::clipboard()->clear();
    tree->setFocus();
    tree->expand(block);
    tree->setCurrentIndex(model.index(0, 0, block));
    EXPECT_EVENTUALLY_EQ(f.frame()->active_pane(), static_cast<PaneView*>(pane));
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    QStringList copied = ClipboardLines();
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("KZMP37I "))) << copied[0].toStdString();
    EXPECT_TRUE(copied[0].contains(QStringLiteral(" cp ")) &&
                copied[0].endsWith(QStringLiteral(" 000.000.000.000 ACME/ann")))
        << copied[0].toStdString();
    EXPECT_EQ(copied.mid(1), QStringList{block.data().toString()} + lines);

    // Ctrl+Insert does the same; the single logon message copies only itself.
    QGuiApplication::clipboard()->clear();
    tree->setCurrentIndex(logon);
    QTest::keyClick(tree, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(ClipboardLines().mid(1), QStringList{logon.data().toString()});

    // The menu offers the five commands; Copy All takes every item.
    QStringList entries;
    for (QAction* a : pane->ContextMenu()->actions()) entries << a->text();
    EXPECT_EQ(entries.join("|"),
              "&Copy|Copy &All Messages|&Email messages|Email All &Messages|&Report a problem");
    pane->ContextMenu()->actions()[1]->trigger();
    copied = ClipboardLines();
    EXPECT_TRUE(copied[0].endsWith(QStringLiteral(" ?/?"))) << copied[0].toStdString();
    EXPECT_EQ(copied.size(), 1 + static_cast<int>(f.app->message_log().size()));

    // Help's Report Problem goes to the pane whichever pane is active, and opens the support page.
    f.frame()->pane(CMainFrame::kServerFiles)->setFocus();
    EXPECT_EVENTUALLY_EQ(f.frame()->active_pane(), f.frame()->pane(CMainFrame::kServerFiles));
    ASSERT_TRUE(f.frame()->action(cmd::kReportProblem)->isEnabled());
    f.frame()->action(cmd::kReportProblem)->trigger();
    copied = ClipboardLines();
    EXPECT_TRUE(copied.value(0).contains(QStringLiteral(" rp ")));
    EXPECT_EQ(copied.mid(1), QStringList{block.data().toString()}) << "the failed heading alone";
    EXPECT_EQ(desktop.requests, std::vector<std::string>{"url:" + f.app->LoadString(IDS_SUPPORT_URL)});

    // The window with the log filled and the block open, as a person sees it.
    tree->setCurrentIndex(model.index(1, 0, block));
    EXPECT_TRUE(f.Screenshot("message_log"));
}

TEST_F(MessageLogViewTest, MessagesDialogShowsTheLastRequestsLines) {
    WindowFixture f;
    CMsgLogTree* pane = StartAndRunCommand(f);
    ASSERT_NE(pane, nullptr);
    const std::vector<std::string> last = f.app->CopyLastMessages();
    ASSERT_FALSE(last.empty());
    f.app->AddMessage("after the request", 0);  // a message after the block is part of what is shown

    ASSERT_NE(f.app->messages_dialog, nullptr);
    QStringList shown;
    QString title;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CMessagesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        for (int i = 0; i < dialog->list()->count(); ++i) shown << dialog->list()->item(i)->text();
        // The list follows the dialog's size; Close stays at the top right.
        dialog->resize(700, 400);
        EXPECT_EQ(dialog->list()->width(), 700 - 25);
        EXPECT_EQ(dialog->close_button()->geometry().right(), 700 - 5 - 1);
        std::filesystem::create_directories(SCREENSHOT_DIR);
        EXPECT_TRUE(dialog->grab().save(QStringLiteral(SCREENSHOT_DIR "/messages_dialog.png")));
        QTest::mouseClick(dialog->close_button(), Qt::LeftButton);
    });
    f.app->messages_dialog->ShowMessagesDialog();

    EXPECT_EQ(title, QString::fromStdString(f.app->title_prefix) + " Messages");
    QStringList expected;
    for (const std::string& line : last) expected << QString::fromStdString(line);
    ASSERT_GE(shown.size(), expected.size() + 1);
    EXPECT_EQ(shown.mid(0, expected.size()), expected);
    EXPECT_TRUE(shown.last().contains(QStringLiteral("after the request")));
}

TEST_F(MessageLogViewTest, TrimmingRemovesRowsWithoutResetAndKeepsTheSelection) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
    auto* pane = qobject_cast<CMsgLogTree*>(f.frame()->pane(CMainFrame::kMessageLog));
    ASSERT_NE(pane, nullptr);
    QAbstractItemModel& model = *pane->tree()->model();
    for (int i = 0; i < 100; ++i) f.app->AddMessage("early " + std::to_string(i), 0);
    f.app->AddMessage("chosen", 3);
    const QModelIndex chosen = Find(model, QStringLiteral(": chosen "));
    ASSERT_TRUE(chosen.isValid());
    pane->tree()->setCurrentIndex(chosen);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 4950; ++i) f.app->AddMessage("later " + std::to_string(i), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(removed.count(), 0);
    EXPECT_EQ(static_cast<size_t>(model.rowCount()), f.app->message_log().size());
    EXPECT_LE(f.app->message_log().size(), MessageLog::kMaxItems + 1) << "trimmed before each message";
    EXPECT_EQ(model.index(0, 0).data().toString(), "Messages") << "the heading stays";
    // The selected message survived the trim and the view still points at it.
    EXPECT_TRUE(pane->tree()->currentIndex().data().toString().endsWith(": chosen "));
    EXPECT_EQ(pane->SelectedItem()->text().substr(8), " : chosen ");

    // Clearing is the one reset: the heading and the notice come back.
    f.windows.answers.push_back(engine::IDYES);
    f.frame()->RunCommand(cmd::kClearMessages);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(1, 0).data().toString().endsWith(" : Messages Cleared "));
    EXPECT_EQ(pane->SelectedItem(), nullptr);
}

TEST_F(MessageLogViewTest, SchedulerLineClickAsksForTheScheduleLogAndHeadingsExpand) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
    auto* pane = qobject_cast<CMsgLogTree*>(f.frame()->pane(CMainFrame::kMessageLog));
    ASSERT_NE(pane, nullptr);
    QTreeView* tree = pane->tree();
    f.app->AddMessage("Item 7 Started", 3);
    f.app->message_log().AddBlock({"02:15 PM **** get a ****", "02:15 PM 550 gone"}, false, 1);
    QCoreApplication::processEvents();
    const QAbstractItemModel& model = *tree->model();
    const QModelIndex item = Find(model, QStringLiteral(" : Item 7 Started"));
    const QModelIndex heading = Find(model, QStringLiteral("**** get a"));
    ASSERT_TRUE(item.isValid() && heading.isValid());

    // The fixture's scheduler records the viewer's opening with the line it is to show.
    // The pane is short beside the bars: the rows are brought into view before they are clicked.
    tree->scrollTo(heading);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(heading).center());
    EXPECT_TRUE(tree->isExpanded(heading));
    const std::string text = item.data().toString().toStdString();
    EXPECT_EQ(ScheduleLogFindText(text), text.substr(0, 9) + "Item 7 Started");
    tree->scrollTo(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(item).center());
    ASSERT_FALSE(f.scheduler.calls.empty());
    EXPECT_EQ(f.scheduler.calls.back(), "RunScheduleLogDialog:" + text.substr(0, 9) + "Item 7 Started");
    EXPECT_TRUE(f.BoxTexts().empty());
}

}  // namespace
