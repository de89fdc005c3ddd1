#pragma once
// CTransferWizard: a transfer in small steps. The first page asks for the direction, which alone
// decides the pages that follow (transfer/wizard_logic.h); the review page runs the transfer
// through the progress dialog and the completion page offers the messages of the run.
#include <QAbstractButton>
#include <QPointer>
#include <QWizard>
#include <QWizardPage>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/wizard_logic.h"

class CQuarlowwApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class WizardListingModel;

inline constexpr int IDC_WIZARD_TITLE = 1208;
inline constexpr int IDC_WIZARD_BOTTOM = 1209;
inline constexpr int IDC_WIZARD_TO_ARCHIVE = 1289;
inline constexpr int IDC_WIZARD_FROM_ARCHIVE = 1288;
inline constexpr int IDC_WIZARD_LIST = 1008;
inline constexpr int IDC_WIZARD_ADD_FILES = 1309;
inline constexpr int IDC_WIZARD_ADD_FOLDERS = 1308;
inline constexpr int IDC_WIZARD_REMOVE = 1194;
inline constexpr int IDC_WIZARD_TREE = 1290;
inline constexpr int IDC_WIZARD_REPLACE = 1015;
inline constexpr int IDC_WIZARD_KEEP_LABEL = 1210;
inline constexpr int IDC_WIZARD_NUMBER = 1042;
inline constexpr int IDC_WIZARD_UNIT = 1234;
inline constexpr int IDC_WIZARD_ALL_FILES = 1103;
inline constexpr int IDC_WIZARD_SELECTED_FILES = 1104;
inline constexpr int IDC_WIZARD_REVIEW = 1311;
inline constexpr int IDC_WIZARD_MESSAGES = 1160;

inline constexpr const char* kExpandThis = "Expand This";

class CTransferWizard;

// What the pages share: the bold title (1208) with the line under it, the body, the bottom text.
class WizardPage : public QWizardPage {
    Q_OBJECT
  public:
    WizardPage(CTransferWizard& sheet, const QString& caption, bool line_under_title);
    QWidget* Control(int id) const;

  protected:
    void SetTitleText(const QString& text);
    void SetBottomText(const QString& text);
    void paintEvent(QPaintEvent* event) override;

    CTransferWizard& sheet_;
    QLabel* title_ = nullptr;
    QLabel* bottom_ = nullptr;
    class QVBoxLayout* body_ = nullptr;

  private:
    bool line_ = false;
};

// The first page: the direction.
class CTranwiz1 : public WizardPage {
    Q_OBJECT
  public:
    explicit CTranwiz1(CTransferWizard& sheet);
    bool isComplete() const override { return false; }
};

// To Archive: the local files and folders.
class CTranwiz6 : public WizardPage {
    Q_OBJECT
  public:
    explicit CTranwiz6(CTransferWizard& sheet);
    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;
    std::vector<std::string> Entries() const;

    // The choosers; the file and folder dialogs unless a test sets others.
    std::function<QStringList()> choose_files;
    std::function<QString()> choose_folder;

  private:
    void Add(const QStringList& paths);
    void OnRemove();
    void ShowButtons();

    QListWidget* list_ = nullptr;
    QPushButton* remove_ = nullptr;
    bool emptied_ = false;
};

// Both directions: the cabinet.
class CTranwiz4 : public WizardPage {
    Q_OBJECT
  public:
    explicit CTranwiz4(CTransferWizard& sheet);
    void initializePage() override;

  private:
    void OnSelChanged();
    QTreeWidget* tree_ = nullptr;
};

// From Archive: the folder in the cabinet, listed folder by folder.
class CTranwiz5 : public WizardPage {
    Q_OBJECT
  public:
    explicit CTranwiz5(CTransferWizard& sheet);
    void initializePage() override;
    QTreeWidget* tree() const { return tree_; }

  private:
    void OnSelChanged();
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);
    void LoadFolder(const std::string& path);
    void FillFolder(QTreeWidgetItem* item, const std::vector<std::string>& names);
    QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const std::string& name, const std::string& path);
    std::string PathOf(const QTreeWidgetItem* item) const;
    // The folder's item as the tree holds it now, or null when it has gone.
    QTreeWidgetItem* ItemOf(const std::string& path) const;

    QTreeWidget* tree_ = nullptr;
    std::vector<std::string> paths_;
    int quiet_ = 0;
};

// From Archive: the files of the folder, all or those selected.
class Ctranwiz3 : public WizardPage {
    Q_OBJECT
  public:
    explicit Ctranwiz3(CTransferWizard& sheet);
    ~Ctranwiz3() override;
    void initializePage() override;
    // Not while the folder's listing failed: no part of it is offered as the folder's files.
    bool isComplete() const override;
    bool validatePage() override;
    QTreeView* view() const { return view_; }
    void ParseServerListing(const std::vector<std::string>& lines);

  private:
    void OnMode();
    void ShowListingFailed(bool failed);

    // What the list showed when it was left: the listing asked for and the names chosen in it, so
    // that coming back to the same folder keeps the user's choice.
    std::string listed_name_;
    std::vector<std::string> chosen_names_;
    bool listing_failed_ = false;
    QRadioButton* all_ = nullptr;
    QRadioButton* selected_ = nullptr;
    QTreeView* view_ = nullptr;
    WizardListingModel* model_ = nullptr;
};

// Both directions: replace, and the retention period of a To-Archive run.
class CTranswiz8 : public WizardPage {
    Q_OBJECT
  public:
    explicit CTranswiz8(CTransferWizard& sheet);
    void initializePage() override;
    bool validatePage() override;

  private:
    QCheckBox* replace_ = nullptr;
    QLabel* keep_label_ = nullptr;
    QLineEdit* number_ = nullptr;
    QComboBox* unit_ = nullptr;
    std::optional<int> shown_direction_;
};

// The review, and the run on Next.
class CTranwiz7 : public WizardPage, public WizardRunPorts {
    Q_OBJECT
  public:
    explicit CTranwiz7(CTransferWizard& sheet);
    void initializePage() override;
    bool validatePage() override;

    bool AskPassPhrase(std::string* phrase) override;
    int RunProgress(engine::TransferRequest& request, ProgressDriver& driver,
                    const std::string& file_name) override;
    int Replace(const std::string& text) override;
    int TransferFailed(const std::string& caption, const std::string& message,
                       bool allow_yes_to_all) override;
    uint32_t ConfirmFolder(const std::string& question) override;

  private:
    QListWidget* review_ = nullptr;
};

// The end: Finish only, and the messages of the run.
class Ctranwiz9 : public WizardPage {
    Q_OBJECT
  public:
    explicit Ctranwiz9(CTransferWizard& sheet);
    void initializePage() override;
};

// How the review page's run ended, for the completion page to say; kNothing when it started no
// step (no file listed, every file skipped), which is not a completed transfer.
enum class WizardRunEnd { kCompleted, kCancelled, kFailed, kNothing };

class CTransferWizard : public QWizard {
    Q_OBJECT
  public:
    explicit CTransferWizard(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CTransferWizard() override;

    int DoModal();
    int nextId() const override;
    // The local views are refreshed when the wizard ends.
    void done(int result) override;

    void SetToArchive();
    void SetFromArchive();
    bool IsToArchive() const { return direction == kWizardToArchive; }

    CQuarlowwApp& app() { return app_; }
    CTranwiz6* local_files() const { return local_files_; }

    // The cabinet and folder the pages work in, as "cabinet/folder/sub", starting from the main
    // window's current selection. Kept here, never in the application's current selection: that
    // one is what the main window's panes name, and a listing of the main window that ends while
    // the wizard is open must not show the wizard's folder.
    const std::string& selection() const { return selection_; }
    void SetSelection(const std::string& selection) { selection_ = selection; }
    std::string cabinet() const;
    // The folder part with backslashes between levels, as the server names it.
    std::string server_folder() const;

    // Held by a page while it waits for a server listing. The wait turns the event loop, so the
    // user may act meanwhile. The listing fills the page it was asked for, so the page and Back,
    // Next and Finish take no input until it has returned: no folder of the tree can go, and no
    // page can be left or built again, under it. Cancel, Escape and the window's close stay; the
    // page goes on using itself and the sheet once the listing returns, so such a close is held
    // and carried out after the last wait has returned.
    class ListingWait {
      public:
        explicit ListingWait(CTransferWizard& sheet);
        ~ListingWait();
        ListingWait(const ListingWait&) = delete;
        ListingWait& operator=(const ListingWait&) = delete;

      private:
        CTransferWizard& sheet_;
    };
    CTranwiz5* folders() const { return folders_; }
    Ctranwiz3* server_files() const { return server_files_; }

    // The data the pages hand on to each other.
    std::optional<int> direction;
    bool replace = false;
    std::string retention_number, retention_unit;
    std::vector<std::string> file_list;
    // The server-file page's choice: every row (mode 0) or the selected ones.
    int selection_mode = 0;
    std::vector<size_t> selected_rows;
    std::vector<WizardListingRow> listing_rows;
    WizardRunEnd run_end = WizardRunEnd::kCompleted;

  private:
    void HoldInput();
    void ReleaseInput();

    CQuarlowwApp& app_;
    std::string selection_;
    int listing_waits_ = 0;
    std::optional<int> held_close_;
    // What a listing's wait took out of the user's reach, to give back as it was.
    struct HeldInput {
        QPointer<QWidget> page, focus;
        std::array<QPointer<QAbstractButton>, 4> buttons;
        std::array<bool, 4> enabled{};
    } held_input_;
    CTranwiz6* local_files_ = nullptr;
    CTranwiz5* folders_ = nullptr;
    Ctranwiz3* server_files_ = nullptr;
};
