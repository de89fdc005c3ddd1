#pragma once
// The whole main window on Qt's offscreen platform against a stand-in archive server over
// loopback, for the window tests: temporary XDG folders, the stand-in with chosen users and
// cabinets, a demo profile (or only the stand-in's server and port as a seed), optionally a
// version file on a loopback web server, the boxes and dialogs recorded, screenshots into the
// build folder. Header-only: only the window tests, which link Qt, include it.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_widgets.h"
#include "app/application.h"
#include "app/machine_power.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/http_server.h"
#include "tests/support/qt_wait.h"
#include "transfer/delete_dialog.h"
#include "window/main_frame.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"
#include "window/splash_window.h"

// The Qt window ports with the boxes recorded and answered in turn (OK when no answer is left).
class RecordingQtWindowPorts : public QtWindowPorts {
  public:
    uint32_t MessageBox(const std::string& text, uint32_t type, uint32_t seconds) override {
        boxes.push_back({text, type, seconds});
        splash_over_box.push_back(CSplashWnd::Current() != nullptr && CSplashWnd::Current()->isVisible());
        if (answers.empty()) return engine::IDOK;
        const uint32_t answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<RecordedBox> boxes;
    std::vector<bool> splash_over_box;  // for each box, whether the splash window was up
    std::deque<uint32_t> answers;
};

struct WindowFixtureOptions {
    std::vector<std::string> server_args = {"--add-user",    "ACME/ann:pw",
                                            "--add-cabinet", "ACME/Documents:Office",
                                            "--add-cabinet", "ACME/Projects:Project files"};
    DemoLogin login{"ACME", "ann", "pw"};
    bool demo_profile = true;       // else a seed holding only the server and port
    bool seed_knows_server = true;  // false: the seed says server=Unknown, as the shipped one does
    std::string version_file;       // served as the version location when not empty
    std::vector<std::pair<std::string, std::string>> global_settings;  // written before start-up
    AdminServices* admin_services = nullptr;          // the dialogs to use; the recording ones when null
    SchedulerServices* scheduler_services = nullptr;  // the scheduler; the recording one when null
};

class WindowFixture {
  public:
    explicit WindowFixture(WindowFixtureOptions options = {}) : options_(std::move(options)) {
        server = std::make_unique<ArchiveServerProcess>(options_.server_args);
        if (options_.demo_profile) {
            home.WriteUserProfile(options_.login, server->Port());
        } else {
            std::filesystem::create_directories(home.config());
            platform::IniFile seed(home.profile().string());
            seed.WriteString("Global", "server", options_.seed_knows_server ? "127.0.0.1" : "Unknown");
            seed.WriteInt("Global", "port", options_.seed_knows_server ? server->Port() : 8021);
        }
        platform::IniFile ini(home.profile().string());
        if (!options_.version_file.empty()) {
            http = std::make_unique<HttpServer>();
            http->Put("PellaryVersion.txt", options_.version_file);
            ini.WriteString("Global", "VersionLocation", http->Url("PellaryVersion.txt"));
        }
        for (const auto& [key, value] : options_.global_settings) ini.WriteString("Global", key, value);
        app = std::make_unique<CQuarlowwApp>(
            windows, options_.admin_services ? *options_.admin_services : static_cast<AdminServices&>(admin),
            options_.scheduler_services ? *options_.scheduler_services
                                        : static_cast<SchedulerServices&>(scheduler));
        // A test never powers the machine off: the Shutdown command reaches this record.
        app->SetMachinePower(&power);
    }
    ~WindowFixture() {
        if (app) app->ExitInstance();
        windows.DestroyFrame();
        app.reset();
    }

    // Start-up as the program runs it; the frame is shown.
    bool Start() { return app->InitInstance({}); }
    CMainFrame* frame() const { return windows.frame(); }

    // A picture of the frame as a person sees it, into the build folder's screenshots.
    bool Screenshot(const std::string& name) const {
        std::filesystem::create_directories(SCREENSHOT_DIR);
        return frame() && frame()->grab().save(
                              QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png"));
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const RecordedBox& b : windows.boxes) out.push_back(b.text);
        return out;
    }

    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<HttpServer> http;
    RecordingQtWindowPorts windows;
    RecordingAdminServices admin;
    RecordingSchedulerServices scheduler;
    RecordingMachinePower power;
    std::unique_ptr<CQuarlowwApp> app;

  private:
    WindowFixtureOptions options_;
};

// The command chosen from a menu or one of its sub menus, as the user picks it: it must be there
// and enabled.
inline void ChooseFromMenu(QMenu* menu, int command) {
    ASSERT_NE(menu, nullptr);
    std::vector<QMenu*> menus = {menu};
    QAction* chosen = nullptr;
    for (size_t i = 0; i < menus.size() && !chosen; ++i)
        for (QAction* a : menus[i]->actions()) {
            if (a->menu())
                menus.push_back(a->menu());
            else if (!a->isSeparator() && a->data().toInt() == command)
                chosen = a;
        }
    ASSERT_NE(chosen, nullptr) << command;
    ASSERT_TRUE(chosen->isEnabled()) << command;
    menu->close();
    chosen->trigger();
}

// The command chosen from a pane's context menu, opened by a right click at `at` of `viewport`.
inline void ChooseFromContextMenu(QWidget* viewport, const QPoint& at, const std::function<QMenu*()>& opened,
                                  int command) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    ChooseFromMenu(opened(), command);
}

// Arms `act` to run once, inside whatever wait the test is in, as soon as the stand-in has
// received the next command `verb` while the request still runs: the user acting while the
// listing comes.
inline void WhenServerReceives(QObject* steps, WindowFixture& f, const std::string& verb,
                               std::function<void()> act) {
    const size_t from = f.server->Lines().size();
    WhenTrue(
        steps,
        [&f, from, verb] {
            const std::vector<std::string> lines = f.server->Lines();
            bool seen = false;
            for (size_t i = from; i < lines.size() && !seen; ++i)
                seen = ArchiveServerProcess::IsCommand(verb)(lines[i]);
            return seen && f.app->IsBusy();
        },
        std::move(act));
}

// The server folder tree's item of a selection ("cabinet/folder/..."), opened or not; null when
// the tree holds none.
inline QTreeWidgetItem* ServerFolderItem(const CQuarlowFolderView& folders, const std::string& path) {
    QTreeWidget* tree = folders.tree();
    QList<QTreeWidgetItem*> all;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) all << tree->topLevelItem(i);
    while (!all.isEmpty()) {
        QTreeWidgetItem* item = all.takeFirst();
        if (!folders.IsPlaceholderItem(item) && folders.PathOf(item) == path) return item;
        for (int i = 0; i < item->childCount(); ++i) all << item->child(i);
    }
    return nullptr;
}

// Where the server file list shows `row`, scrolled into view first.
inline QPoint ServerListRowPoint(CQuarlowView2* files, int row) {
    const QModelIndex index = files->model()->index(row, 0);
    files->table()->scrollTo(index);
    return files->table()->visualRect(index).center();
}

// Arms the answer to the delete dialog once it shows: the names it lists and, when it lists one,
// that one's size are kept, and OK is clicked.
inline void WhenDeleteDialog(QObject* steps, std::vector<std::string>* listed, std::string* size) {
    WhenModal(steps, "CDeleteDialog", [listed, size](QDialog* w) {
        auto* d = static_cast<CDeleteDialog*>(w);
        *listed = d->Names();
        auto* list = d->findChild<QTreeWidget*>();
        if (list && list->topLevelItemCount() == 1) *size = list->topLevelItem(0)->text(1).toStdString();
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_DELETE_OK)), Qt::LeftButton);
    });
}
