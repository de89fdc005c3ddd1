// The archiving dialog offscreen: its list over a real folder tree, driven with the keyboard and
// the mouse, and a whole batch into the stand-in archive server through the progress dialog.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <chrono>
#include <fstream>

#include "app/cabinet.h"
#include "app/file_attributes.h"
#include "app/message_log.h"
#include "app/server_paths.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "tests/transfer/prompt_test_support.h"
#include "transfer/multiple_put_dialog.h"
#include "transfer/transfer_dialogs_qt.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<CCabinet> Documents(bool store_as) {
    auto c = std::make_unique<CCabinet>();
    c->SetName("Documents");
    c->SetStoreAs(store_as);
    return c;  // encrypt, compress and keep path are on by default
}

// A tree of files under the test's home.
fs::path MakeTree(const fs::path& root) {
    const fs::path base = root / "work";
    fs::create_directories(base / "sub" / "deep");
    WriteFile(base / "a.txt", std::string(3000, 'a'));
    WriteFile(base / "report.doc", NoiseBytes(5000, 1));
    WriteFile(base / "scratch.tmp", "tmp");
    WriteFile(base / "sub" / "b.txt", "bee");
    WriteFile(base / "sub" / "deep" / "c.txt", std::string(70'000, 'c'));
    WriteFile(base / "sub" / "deep" / "d.tmp", "dd");
    return base;
}

int RowOf(const CMultiplePutDialog& d, const std::string& name) {
    const auto& e = d.list().entries();
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

class MultiplePutTest : public PromptAppFixture {
  protected:
    TempHome home;
};

TEST_F(MultiplePutTest, ListFollowsTheRulesAndTheKeyboard) {
    const fs::path base = MakeTree(home.root());
    app.cabinets.push_back(Documents(true));
    app.current_selection = "Documents";
    app.FileSelectionMask = "*,-*.tmp";
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFolders, base.string(), nullptr);

    CMultiplePutDialog d(app);
    d.resize(760, 640);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), "ZQ Transfer to Cabinet Documents");
    // Files of the base folder by the mask in order, then its folder with its totals; folders first.
    ASSERT_EQ(d.list().entries().size(), 3u);
    EXPECT_EQ(d.list().entries()[0].name, "sub");
    EXPECT_EQ(d.list().entries()[0].files, 2);
    EXPECT_EQ(RowOf(d, "scratch.tmp"), -1);
    auto* status = d.findChild<QStatusBar*>();
    EXPECT_TRUE(status->currentMessage().startsWith("Statistics: 4 files 78003 bytes 2 sub folders"))
        << status->currentMessage().toStdString();
    // Keep path: the base folder is the fixed part of the proposed store-as name.
    auto* store_as = static_cast<QLineEdit*>(d.Control(IDC_PUT_STORE_AS));
    EXPECT_EQ(store_as->text(), "**\\*.*");
    EXPECT_TRUE(d.Control(IDC_PUT_SCHEDULE)->isEnabled());
    EXPECT_FALSE(d.Control(IDC_PUT_VERSION_CONTROL)->isVisible());

    // Delete excludes the selected row: grey "X", the button offers Include, the totals drop.
    auto* view = static_cast<QTableView*>(d.Control(IDC_PUT_LIST));
    const int a_row = RowOf(d, "a.txt");
    view->selectRow(a_row);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_TRUE(d.list().entries()[static_cast<size_t>(a_row)].excluded);
    EXPECT_EQ(view->model()->index(a_row, 1).data().toString(), "X");
    EXPECT_EQ(static_cast<QPushButton*>(d.Control(IDC_PUT_EXCLUDE))->text(), "Include");
    EXPECT_TRUE(status->currentMessage().contains("1 file excluded"))
        << status->currentMessage().toStdString();
    view->selectRow(RowOf(d, "report.doc"));
    Screenshot(&d, "multiple_put_dialog");

    // A mask edited and Transfer pressed at once only refreshes the list; the exclusion stays.
    auto* mask = static_cast<QLineEdit*>(d.Control(IDC_PUT_MASK));
    mask->setText("*.txt");
    QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
    EXPECT_EQ(d.list().entries().size(), 2u);
    EXPECT_TRUE(d.list().entries()[static_cast<size_t>(RowOf(d, "a.txt"))].excluded);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(d.isVisible());

    // Size sorts folders first, then by kilobytes; a second click reverses.
    auto* header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
    EXPECT_EQ(d.list().entries()[0].name, "sub");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
    EXPECT_EQ(d.list().entries().back().name, "sub");
}

// The local file list's way in: its selection as the drag state, the dialog through the
// application's transfer dialogs, the pass phrase typed at the prompt, the batch through the
// progress dialog into a compressing, encrypting, keep-path cabinet.
class MultiplePutServerTest : public ::testing::Test {
  public:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override {
        engine::TransferRequest& r = app.requests[0];
        if (r.thread_handle && r.thread_handle->Running()) {
            r.cancel_event.Set();
            r.function = "quit";
            r.work_event.Set();
            r.thread_handle->WaitEnded(20s);
        }
        platform::SetTestTimeDivisor(1);
    }
    void Serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--add-user",       "ACME/ann:pw",
                                      "--add-cabinet",    "ACME/Documents:Office",
                                      "--cabinet-option", "ACME/Documents:encrypt=ON",
                                      "--cabinet-option", "ACME/Documents:compress=ON",
                                      "--cabinet-option", "ACME/Documents:keeppath=ON"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        ASSERT_TRUE(app.SettleFolders());
        app.OpenProfile(home.profile().string());
        app.LoadGlobalSettings();
        app.LoadUserSettings(app.CurrentUser);
        app.password = "pw";
        app.message_log().Attach(nullptr);
        app.SetTransferDialogs(&dialogs);
        app.cabinets.push_back(Documents(false));
        app.current_selection = "Documents";
    }
    // Answers the pass-phrase prompt with a typed phrase, then lets every later dialog be.
    void TypePhraseWhenAsked(const QString& phrase) {
        WhenModal([phrase](PromptDialog* dialog) {
            auto* combo = qobject_cast<QComboBox*>(dialog->Control(1132));
            ASSERT_NE(combo, nullptr);
            QTest::keyClicks(combo->lineEdit(), phrase);
            QTest::keyClicks(static_cast<QLineEdit*>(dialog->Control(1124)), phrase);
            Click(dialog, 1);
        });
    }
    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    QtTransferDialogs dialogs;
    PromptBoxes boxes;
};

TEST_F(MultiplePutServerTest, ArchivesATreeAndLeavesStubsNamingTheCabinet) {
    Serve();
    const fs::path base = MakeTree(home.root());
    app.Cabinet = "Elsewhere";  // the stub names the batch's cabinet, not this one
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, base.string(), nullptr);
    app.SetDragLocalNames({"a.txt", "sub"});

    CMultiplePutDialog d(app);
    QTimer::singleShot(0, &d, [&] {
        EXPECT_EQ(d.list().entries().size(), 2u);
        static_cast<QAbstractButton*>(d.Control(IDC_PUT_ARCHIVE))->click();
        TypePhraseWhenAsked("a long enough phrase");
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
    });
    const int result = d.DoModal();
    EXPECT_EQ(result, static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(d.batch_return_code(), 0);

    // Each put went out with its whole local path in the server's form.
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.tmp"}) {
        const std::string server_name = *LocalToServerPath((base / name).string());
        EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("STOR '" + server_name + "'")))
            << server_name;
        EXPECT_FALSE(fs::exists(base / name)) << name;
        const std::string stub = ReadFile(base / (std::string(name) + ".qvd"));
        EXPECT_EQ(stub.substr(0, stub.find('\n')), "Documents") << name;
        EXPECT_NE(stub.find(server_name), std::string::npos) << stub;
    }
    EXPECT_EQ(d.added_folder_paths().size(), 4u);
    EXPECT_EQ(app.requests[0].flags & (engine::TF_ENCRYPT | engine::TF_COMPRESS),
              engine::TF_ENCRYPT | engine::TF_COMPRESS);
}

// The cabinet holds an older a.txt; the user answers "&No" to the engine's replace question. The
// file was never sent, so it stays whole where it was: no stub in archive mode, the archive
// attribute still set in backup mode.
void NoToTheReplaceQuestion(MultiplePutServerTest& t, int mode) {
    const fs::path base = t.home.root() / "work";
    fs::create_directories(base);
    const fs::path older = t.home.root() / "older.txt";
    WriteFile(older, "the server's older copy");
    const std::string server_name = *LocalToServerPath((base / "a.txt").string());
    t.Serve({"--add-file", "ACME/Documents:" + server_name + "=" + older.string()});
    const std::string contents(3000, 'a');
    WriteFile(base / "a.txt", contents);
    t.app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, base.string(), nullptr);
    t.app.SetDragLocalNames({"a.txt"});

    CMultiplePutDialog d(t.app);
    std::string replace_title;
    QTimer::singleShot(0, &d, [&] {
        static_cast<QAbstractButton*>(d.Control(mode))->click();
        WhenModal([&](PromptDialog* phrase) {
            auto* combo = qobject_cast<QComboBox*>(phrase->Control(1132));
            ASSERT_NE(combo, nullptr);
            QTest::keyClicks(combo->lineEdit(), "a long enough phrase");
            QTest::keyClicks(static_cast<QLineEdit*>(phrase->Control(1124)), "a long enough phrase");
            Click(phrase, 1);
            WhenModal([&](PromptDialog* replace) {
                replace_title = replace->windowTitle().toStdString();
                Click(replace, static_cast<int>(engine::IDNO));
            });
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
    });
    d.DoModal();
    EXPECT_NE(replace_title.find("Confirm File Replacement"), std::string::npos)
        << "the engine's own question was asked: " << replace_title;
    EXPECT_EQ(ReadFile(base / "a.txt"), contents) << "the file is kept whole";
    EXPECT_FALSE(fs::exists(base / "a.txt.qvd")) << "no stub names the server's older copy";
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesLong((base / "a.txt").string(), &data));
    EXPECT_TRUE(data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE) << "still to be archived";
    EXPECT_TRUE(t.server->WaitForLine(ArchiveServerProcess::IsCommand("STOR '" + server_name + "'")));
    EXPECT_EQ(d.batch_return_code(), 0);
}

TEST_F(MultiplePutServerTest, NoToTheReplaceQuestionKeepsTheFileInArchiveMode) {
    NoToTheReplaceQuestion(*this, IDC_PUT_ARCHIVE);
}

TEST_F(MultiplePutServerTest, NoToTheReplaceQuestionKeepsTheArchiveAttributeInBackupMode) {
    NoToTheReplaceQuestion(*this, IDC_PUT_BACKUP);
}
