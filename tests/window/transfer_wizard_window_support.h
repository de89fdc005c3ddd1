#pragma once
// What the tests of the transfer wizard opened from the main window share: the whole window
// against the stand-in, the wizard driven as a person drives it, and pictures of it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin/admin_services_qt.h"
#include "app/command_runner.h"
#include "app/runner_wait_qt.h"
#include "platform/timing.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_files.h"
#include "tests/support/window_fixture.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_wizard.h"
#include "window/command_table.h"
#include "window/local_file_view.h"
#include "window/server_file_view.h"
#include "window/server_listing.h"

namespace fs = std::filesystem;

inline void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// The transfer wizard the user sees, if one is shown.
inline CTransferWizard* ShownTransferWizard() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* wizard = qobject_cast<CTransferWizard*>(w); wizard && wizard->isVisible()) return wizard;
    return nullptr;
}

inline WizardPage* Page(CTransferWizard* w) {
    return static_cast<WizardPage*>(w->currentPage());
}

inline void Press(CTransferWizard* w, int id) {
    Click(qobject_cast<QAbstractButton*>(Page(w)->Control(id)));
}

inline void Next(CTransferWizard* w) {
    QTest::mouseClick(w->button(QWizard::NextButton), Qt::LeftButton);
}

inline void Back(CTransferWizard* w) {
    QTest::mouseClick(w->button(QWizard::BackButton), Qt::LeftButton);
}

// Clicks the cabinet page's item of that name, as a person picks it.
inline void PickCabinet(CTransferWizard* w, const QString& name) {
    auto* tree = static_cast<QTreeWidget*>(Page(w)->Control(IDC_WIZARD_TREE));
    ASSERT_NE(tree, nullptr);
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
    ASSERT_EQ(tree->currentItem(), found[0]);
}

// Arms `step` to run once the transfer wizard shows, as the user then drives it; the wizard may
// stay open after it.
inline void WhenWizardShown(QObject* steps, std::function<void(CTransferWizard*)> step) {
    WhenModal(
        steps, "CTransferWizard", [step](QDialog* d) { step(static_cast<CTransferWizard*>(d)); }, true);
}

inline std::string Title(CTransferWizard* w) {
    return static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_TITLE))->text().toStdString();
}

inline std::string Bottom(CTransferWizard* w) {
    return static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_BOTTOM))->text().toStdString();
}

inline void Screenshot(QWidget* widget, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    widget->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png"));
}

class TransferWizardWindowTest : public ::testing::Test {
  protected:
    static WindowFixtureOptions Options(AdminServices* admin) {
        WindowFixtureOptions o;
        o.admin_services = admin;
        return o;
    }
    // The stand-in again with these files and faults added, before the window starts.
    void Serve(const std::vector<std::string>& args) { f.server->Restart(args); }
    std::string Source(const std::string& name, const std::string& bytes) {
        const fs::path path = f.home.root() / "sources" / name;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path.string();
    }
    void Start() {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->pane_ready_count == 4);
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
    }
    CDirectoryView* LocalFiles() const {
        return qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    }
    CQuarlowView2* ServerFiles() const {
        return dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
    }
    void ShowLocal(const fs::path& folder) {
        f.app->SetCurrentFolder(folder.string());
        f.app->refresh_local_folders = true;
        f.app->RefreshLocalViews();
    }
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const LocalListEntry& e : LocalFiles()->model()->entries()) names.push_back(e.name);
        return names;
    }
    // As the server folder tree does when a folder is selected: the selection, then the list.
    void ShowServer(const std::string& selection) {
        f.app->selection = "*";
        f.app->SetCurrentSelection(selection);
        f.app->reload_server_files = true;
        f.app->RefreshServerFiles();
    }
    // The boxes shown since the first `from` of them.
    std::vector<std::string> BoxesSince(size_t from) const {
        const std::vector<std::string> boxes = f.BoxTexts();
        return {boxes.begin() + static_cast<std::ptrdiff_t>(std::min(from, boxes.size())), boxes.end()};
    }
    std::vector<std::string> ServerNames() const {
        std::vector<std::string> names;
        CQuarlowView2* pane = ServerFiles();
        const int column = pane->columns().ColumnOf(server_listing::kName);
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            names.push_back(pane->CellText(row, column));
        return names;
    }
    void SelectServerRows(const std::vector<std::string>& names) {
        CQuarlowView2* pane = ServerFiles();
        const int column = pane->columns().ColumnOf(server_listing::kName);
        QItemSelectionModel* selection = pane->table()->selectionModel();
        selection->clearSelection();
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            if (std::find(names.begin(), names.end(), pane->CellText(row, column)) != names.end())
                selection->select(pane->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The wizard from the main window's menu command; the steps drive it once it shows.
    void OpenWizard() { f.frame()->RunCommand(cmd::kTransferWizard); }
    bool WizardOpen() const { return ShownTransferWizard() != nullptr; }

    QtApp qt;
    QtAdminServices admin;
    QtTransferDialogs dialogs;
    WindowFixture f{Options(&admin)};
    QObject steps;
    Watchdog watchdog{40};
};
