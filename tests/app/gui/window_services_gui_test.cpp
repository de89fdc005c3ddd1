// The Qt side of the services to the windows on the offscreen platform: the About box, the
// transparent picture, a header's sort arrow, and the status panes of a real main frame.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/about_dialog.h"
#include "app/app_widgets.h"
#include "app/transparent_drawing.h"
#include "app/window_services.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"

namespace {

// Drives the window services on Qt's offscreen platform: the About dialog's texts and OK button, a
// magenta-keyed mask and the transparent drawing that uses it, a header's sort arrow, the status
// panes of a main frame built through QtWindowPorts, the desktop opener's refusal of runnable
// files, and a busy wait that has to pump events. Each test builds its own images or widgets. The
// pane tests call CreateMainFrame before they look for labels, since the panes exist only from
// then on. Three colours that never mix let any pixel show which source it came from: magenta is
// the transparent key, blue is the picture and green is the background.
const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 160, 0);

TEST(AboutDialogTest, CaptionVersionLineAndOk) {
    TempHome home;
    AppUnderTest t;
    // With an application, the dialog takes its caption and version line from the application, and
    // the version label must equal VersionText exactly.
    CAboutDlg about(&t.app);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Pellary"));
    auto* version = about.findChild<QLabel*>(QStringLiteral("IDC_VERSION"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Pellary Version 3.84 Linux"));
    EXPECT_EQ(about.VersionText(), version->text());
    auto* maker = about.findChild<QLabel*>(QStringLiteral("IDC_MAKER"));
    ASSERT_NE(maker, nullptr);
    EXPECT_FALSE(maker->text().isEmpty());
    auto* icon = about.findChild<QLabel*>(QStringLiteral("IDR_MAINFRAME"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());

    // A person looks at this picture; the test only makes sure it is there to look at.
    about.show();
    // Relative to the working directory, so the picture lands wherever the test runs.
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(about.grab().save(folder + QStringLiteral("/about_dialog.png")));

    auto* ok = about.findChild<QPushButton*>(QStringLiteral("IDOK"));
    ASSERT_NE(ok, nullptr);
    // Clicking OK both accepts the dialog and hides it; the two checks below prove that the dialog
    // really closed.
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

TEST(AboutDialogTest, WithoutAnApplicationTheBuiltInTexts) {
    // A null application must not be dereferenced: the texts fall back to the built-in product
    // name and kVersionText.
    CAboutDlg about(nullptr);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Pellary"));
    EXPECT_EQ(about.VersionText(), QStringLiteral("Pellary Version ") + CQuarlowwApp::kVersionText);
}

// An 8 x 8 picture on magenta with a blue 2 x 2 square in its middle.
QImage MagentaCorneredPicture() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(kMagenta);
    // Only x and y in 3 and 4 are blue, so the square stays two pixels in from every edge and a
    // corner pixel is always the key colour.
    for (int y = 3; y < 5; ++y)
        for (int x = 3; x < 5; ++x) image.setPixel(x, y, kBlue);
    return image;
}

TEST(TransparentDrawingTest, MagentaPixelsAreTransparent) {
    QImage image = MagentaCorneredPicture();
    QImage mask;
    // MakeMaskBitmap writes a one-bit mask, white where the picture is magenta and black
    // elsewhere, and it also blacks out the magenta in the image itself, as (0, 0) shows.
    MakeMaskBitmap(mask, image);
    ASSERT_EQ(mask.size(), image.size());
    EXPECT_EQ(mask.depth(), 1);
    EXPECT_EQ(QColor(mask.pixel(0, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(mask.pixel(3, 3)), QColor(Qt::black));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 3), kBlue);

    QImage view(20, 20, QImage::Format_RGB32);
    view.fill(kGreen);
    QPainter painter(&view);
    TransparentDrawing drawing;
    drawing.target = view.rect();
    drawing.enabled = true;
    drawing.painter = &painter;
    drawing.image = image;
    drawing.mask = mask;
    // The picture goes into the bottom-right of the target: 20 - 8 = 12, so it covers 12..19, and
    // its blue square at 3..4 lands on 15..16.
    EXPECT_TRUE(DrawTransparent(drawing));
    painter.end();
    // The picture sits in the bottom-right corner, (12, 12) to (19, 19).
    struct Pixel {
        int x, y;
        QRgb colour;
    };
    // (14, 15) is picture pixel (2, 3), which is magenta and so shows green; (11, 15) lies just
    // left of the picture.
    const std::vector<Pixel> pixels = {
        {12, 12, kGreen}, {19, 19, kGreen}, {15, 15, kBlue},  {16, 16, kBlue},
        {14, 15, kGreen}, {0, 0, kGreen},   {11, 15, kGreen},
    };
    for (const Pixel& p : pixels) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(view.pixel(p.x, p.y), p.colour);
    }
}

TEST(TransparentDrawingTest, PhaseFlipsWhileEnabledAndDisabledDrawsNothing) {
    QImage image = MagentaCorneredPicture();
    QImage mask;
    MakeMaskBitmap(mask, image);
    QImage view(20, 20, QImage::Format_RGB32);
    view.fill(kGreen);
    QPainter painter(&view);
    // The fields are target, enabled, phase, painter, image and mask; phase starts false here.
    TransparentDrawing drawing{view.rect(), true, false, &painter, image, mask};
    // While enabled, each call flips phase and returns its new value, so the results run true,
    // false, true.
    EXPECT_TRUE(DrawTransparent(drawing));
    EXPECT_FALSE(DrawTransparent(drawing));
    EXPECT_TRUE(DrawTransparent(drawing));

    QImage clean(20, 20, QImage::Format_RGB32);
    clean.fill(kGreen);
    QPainter clean_painter(&clean);
    // Disabled with phase true: the call returns false, clears phase and paints nothing, so the
    // centre stays green.
    TransparentDrawing disabled{clean.rect(), false, true, &clean_painter, image, mask};
    EXPECT_FALSE(DrawTransparent(disabled));
    EXPECT_FALSE(disabled.phase);
    clean_painter.end();
    EXPECT_EQ(clean.pixel(15, 15), kGreen);

    QImage empty;
    // An empty image gives back a null mask instead of a mask of size zero.
    MakeMaskBitmap(mask, empty);
    EXPECT_TRUE(mask.isNull());
}

TEST(SortArrowTest, DirectionsAndOldCommonControls) {
    QStandardItemModel model(2, 3);
    QTableView table;
    table.setModel(&model);
    QHeaderView* header = table.horizontalHeader();
    header->setSortIndicatorShown(false);

    // The last argument is the common-controls version; at 5 the arrow stays hidden whatever the
    // column and direction.
    SetSortArrow(header, 1, 1, 5);  // too old: no arrow
    EXPECT_FALSE(header->isSortIndicatorShown());

    struct Step {
        int column, direction;
        bool shown;
        int section;
        Qt::SortOrder order;
    };
    // Each step starts where the step before it ended. Direction 1 gives ascending, 0 gives
    // descending, and 7 also gives ascending. A -1 for column 1 while the arrow sits on column 2
    // leaves it there, but a -1 for column 2 hides it. Column 9 is past the model's three columns,
    // so it changes nothing.
    const std::vector<Step> steps = {
        {1, 1, true, 1, Qt::AscendingOrder},   {1, 0, true, 1, Qt::DescendingOrder},
        {2, 7, true, 2, Qt::AscendingOrder},   {1, -1, true, 2, Qt::AscendingOrder},
        {2, -1, false, 2, Qt::AscendingOrder}, {9, 1, false, 2, Qt::AscendingOrder},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.column) + " " + std::to_string(s.direction));
        SetSortArrow(header, s.column, s.direction, 6);
        EXPECT_EQ(header->isSortIndicatorShown(), s.shown);
        EXPECT_EQ(header->sortIndicatorSection(), s.section);
        EXPECT_EQ(header->sortIndicatorOrder(), s.order);
    }
    SetSortArrow(nullptr, 0, 1, 6);  // no header: nothing to do
}

TEST(StatusPanesTest, TextsReachTheMainFrame) {
    TempHome home;
    QtWindowPorts ports;
    RecordingAdminServices admin;
    RecordingSchedulerServices scheduler;
    CQuarlowwApp app(ports, admin, scheduler);
    // Before the frame exists there is no pane to write to; the call must simply return.
    app.SetStatusText(0, "before the frame");  // nothing to show it in yet
    ASSERT_TRUE(ports.CreateMainFrame(app));
    // CreateMainFrame makes the ports serve as both the pane and the desktop services.
    ASSERT_EQ(app.panes(), static_cast<PanePorts*>(&ports));
    ASSERT_EQ(app.desktop(), static_cast<DesktopServices*>(&ports));

    const QList<QLabel*> labels = ports.frame()->statusBar()->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 2);
    // The panes' first update reaches the frame: the folder and mask shown, not the idle text.
    EXPECT_TRUE(labels[0]->text().startsWith(QString::fromStdString(app.current_folder + "/")))
        << labels[0]->text().toStdString();
    app.current_folder = "/home/ann";
    app.FileSelectionMask = "*.txt";
    app.current_selection = "Cab/One";
    app.SetActivityText("You are not logged on");
    app.UpdateSelectionStatus();
    EXPECT_EQ(labels[0]->text(), QStringLiteral("/home/ann/*.txt       Cab/One\\*"));
    EXPECT_EQ(labels[1]->text(), QStringLiteral("You are not logged on"));
    app.SetStatusText(1, "Sorting...");
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Sorting..."));

    // Calls for panes not built yet are harmless, and the cursor comes back after a refresh.
    app.EnableBusyCommands(true);
    app.refresh_local_folders = true;
    app.RefreshLocalViews();
    // RefreshLocalViews sets a busy cursor; it must be restored, leaving no override cursor
    // behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A path that does not exist gives false for files and for folders alike.
    EXPECT_FALSE(ports.OpenFile(home.root().string() + "/no such file"));
    EXPECT_FALSE(ports.OpenFolder(home.root().string() + "/no such folder"));
}

TEST(DesktopOpenerTest, ProgramsScriptsAndDesktopEntriesNeverReachTheOpener) {
    TempHome home;
    QtWindowPorts ports;
    std::vector<std::string> opened;
    // The recorder stands in for the desktop's URL opener, so nothing is launched; it records
    // every path that the checks let through.
    ports.SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url.toLocalFile().toStdString());
        return true;
    });
    const std::filesystem::path dir = home.root() / "retrieved";
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    const std::string plain = write("letter.txt", "Dear Ann,\n");
    const std::string picture =
        write("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    // Some files are refused by their name, others by their first bytes or by the execute bit, as
    // in "renamed" and "notes".
    const std::string script = write("setup.sh", "echo hello\n");  // known by its name alone
    const std::string shebang = write("run", "#!/bin/sh\necho hello\n");
    const std::string entry = write("app.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    const std::string program = write("program", std::string("\x7f"
                                                             "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
                                                             20) +
                                                     std::string(64, '\0'));
    const std::string pe = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(56, '\0');
    const std::string windows_program = write("setup.exe", pe);
    const std::string windows_named_other = write("renamed", pe);  // known by its first bytes
    const std::string installer = write("install.msi", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8));
    const std::string batch = write("run.bat", "@echo off\r\n");
    const std::string shortcut = write("shortcut.lnk", std::string("L\0\0\0", 4));
    const std::string java = write("tool.jar", std::string("PK\x03\x04", 4));
    const std::string marked = write("notes", "text with the execute bit\n");
    std::filesystem::permissions(marked, std::filesystem::perms::owner_all);

    EXPECT_TRUE(ports.OpenFile(plain));
    EXPECT_TRUE(ports.OpenFile(picture));
    for (const std::string& path : {script, shebang, entry, program, marked, windows_program,
                                    windows_named_other, installer, batch, shortcut, java})
        EXPECT_FALSE(ports.OpenFile(path)) << path;
    // Only the plain text and the picture reach the opener, in the order they were opened.
    EXPECT_EQ(opened, (std::vector<std::string>{plain, picture}));
    EXPECT_TRUE(ports.OpenFolder(dir.string()));
    EXPECT_EQ(opened.back(), dir.string());
}

TEST(StatusPanesTest, WaitWhileBusyDeliversTheEventThatEndsIt) {
    TempHome home;
    // The divisor shortens the program's waits so that the busy wait cannot stall the test.
    platform::SetTestTimeDivisor(1000);
    QtWindowPorts ports;
    RecordingAdminServices admin;
    RecordingSchedulerServices scheduler;
    CQuarlowwApp app(ports, admin, scheduler);
    ASSERT_TRUE(ports.CreateMainFrame(app));
    app.busy = true;
    // The request's end arrives as an event; only a wait that pumps sees it.
    QTimer::singleShot(0, [&app] { app.busy = false; });
    EXPECT_TRUE(app.WaitWhileBusy());
    EXPECT_FALSE(app.busy);
}

}  // namespace

// Sets the offscreen platform only if none is given, then creates the QApplication before any test
// builds widgets.
int main(int argc, char** argv) {
    // Test discovery runs without ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
