/*
 * Assembles the preferences dialog as a QTabWidget of pages, either as a tabbed sheet with OK or
 * as a wizard with Back, Next and Finish and an introduction page first. Changing the current tab
 * calls Activate, which marks the page as shown and, in wizard mode, sets the buttons. OK checks
 * every page that has been shown and then applies each one. Next and Finish check and apply only
 * the current page. Before each apply, the user section recorded at construction is compared with
 * the current one, so that pages whose user changed can take that user's values first.
 */
#include "admin/preferences_sheet.h"

#include <strings.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/preference_pages.h"
#include "app/admin_services.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"

namespace {

// Identifiers passed to SetControlId; the OK and Cancel values are also the ones the tip table
// looks up.
enum : int { kIdOk = 1, kIdCancel = 2, kIdIntroNext = 1231, kIdWelcome = 1162, kIdGuidance = 1208 };

// Tip identifiers and texts run in parallel, each list ending with 0 or nullptr.
const int kSheetTipIds[] = {kIdOk, kIdCancel, 0};
const char* const kSheetTipTexts[] = {
    "OK Button\n\nCloses the dialog.",
    "Cancel Button\n\nCancels any changes to the current page and closes the dialog.",
    nullptr,
};
// Tooltips are added only to the first ten tabs, however many pages there are.
constexpr int kTabTipCount = 10;  // "Tab 1" to "Tab 10", as tabs 1001 to 1010 are known

constexpr int kIntroPictureSize = 64;
constexpr int kWelcomeFontPixels = 25;

// autoDefault is off, so Enter goes only to the button the dialog makes default, not to whichever
// button has focus.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// ---- CIntro ------------------------------------------------------------------------------------

CIntro::CIntro(CQuarlowwApp& app, QWidget* parent) : CPreferencePage(app, "Setup Wizard", 106, parent) {
    setObjectName(QStringLiteral("CIntro"));
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("IDB_WIZARD"));
    picture->setPixmap(
        style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(kIntroPictureSize, kIntroPictureSize));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* welcome = new QLabel(QStringLiteral("Welcome to the Archive Setup Wizard."), this);
    welcome->setObjectName(QStringLiteral("IDC_WELCOME"));
    SetControlId(welcome, kIdWelcome);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kWelcomeFontPixels);
    font.setWeight(QFont::Normal);
    welcome->setFont(font);
    welcome->setWordWrap(true);

    auto* title = new QLabel(QStringLiteral("Archive Setup Wizard"), this);
    title->setObjectName(QStringLiteral("IDC_CAPTION"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* guidance = new QLabel(
        QStringLiteral("This wizard helps you set the parameters required to access the server."), this);
    guidance->setObjectName(QStringLiteral("IDC_GUIDANCE"));
    SetControlId(guidance, kIdGuidance);
    guidance->setWordWrap(true);
    auto* none = new QLabel(QStringLiteral("There are no logon details on this computer."), this);
    none->setObjectName(QStringLiteral("IDC_NO_DETAILS"));
    none->setWordWrap(true);
    auto* press = new QLabel(QStringLiteral("Press the button below to enter them."), this);
    press->setWordWrap(true);

    next_ = Button("&Enter Logon Details >", "IDC_INTRO_NEXT", this);
    SetControlId(next_, kIdIntroNext);
    // The introduction page holds no reference to the dialog; the sheet sets on_next, and a page
    // without it does nothing on click.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (on_next) on_next();
    });

    auto* texts = new QVBoxLayout;
    texts->addWidget(welcome);
    texts->addSpacing(8);
    texts->addWidget(title);
    texts->addWidget(guidance);
    texts->addSpacing(8);
    texts->addWidget(none);
    texts->addWidget(press);
    texts->addSpacing(12);
    auto* button_row = new QHBoxLayout;
    button_row->addWidget(next_);
    button_row->addStretch();
    texts->addLayout(button_row);
    texts->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture);
    layout->addSpacing(12);
    layout->addLayout(texts, 1);
}

// ---- CQuarlowParameters -------------------------------------------------------------------------

CQuarlowParameters::CQuarlowParameters(CQuarlowwApp& app, const std::string& caption, bool wizard,
                                       QWidget* parent, int start_page)
    : QDialog(parent), app_(app), wizard_(wizard), start_page_(start_page) {
    setObjectName(QStringLiteral("CQuarlowParameters"));
    setWindowTitle(QString::fromStdString(caption));

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    // The pages copy the application's settings now; they write them back only when applied.
    copied_section_ = app_.GetUserSection(app_.enterprise, app_.userid);
    if (wizard_) {
        // The intro is added first, so in the wizard the logon page sits at index 1 and start_page
        // counts the intro.
        CIntro* intro = AddPage(new CIntro(app_, tabs_));
        intro->on_next = [this] { OnWizardNext(); };
    }
    AddPage(new CServerParms(app_, tabs_));
    AddPage(new CDirParms(app_, tabs_));
    AddPage(new CMiscParms(app_, tabs_));
    AddPage(new CTransferParms(app_, tabs_));
    AddPage(new CEncParmsDialog(app_, tabs_));
    AddPage(new CSchedParms(app_, tabs_));
    AddPage(new CProxyParm(app_, tabs_));
    // The remote page is added last and only when supported, so the page count varies with both
    // the mode and this support.
    if (app_.GetRemoteClientSupport()) AddPage(new CRemoteParms(app_, tabs_));
    // With the tab bar hidden, the wizard moves between pages only through its own buttons.
    if (wizard_) tabs_->tabBar()->hide();
    if (app_.GetToolTips())
        for (int i = 0; i < tabs_->count() && i < kTabTipCount; ++i)
            tabs_->setTabToolTip(i, QStringLiteral("Tab %1").arg(i + 1));

    ok_ = Button("OK", "IDOK", this);
    SetControlId(ok_, kIdOk);
    cancel_ = Button("Cancel", "IDCANCEL", this);
    SetControlId(cancel_, kIdCancel);
    back_ = Button("< &Back", "ID_WIZBACK", this);
    next_ = Button("&Next >", "ID_WIZNEXT", this);
    finish_ = Button("Finish", "ID_WIZFINISH", this);
    help_ = Button("&Help", "IDHELP", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // The wizard shows Back, Next and Finish and hides OK; the sheet does the reverse and makes OK
    // the default.
    if (wizard_) {
        buttons->addWidget(back_);
        buttons->addWidget(next_);
        buttons->addWidget(finish_);
        ok_->hide();
    } else {
        buttons->addWidget(ok_);
        ok_->setDefault(true);
        back_->hide();
        next_->hide();
        finish_->hide();
    }
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(back_, &QPushButton::clicked, this, [this] { OnWizardBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { OnWizardNext(); });
    connect(finish_, &QPushButton::clicked, this, [this] { OnWizardFinish(); });
    connect(help_, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { Activate(index); });

    InstallToolTips(this, kSheetTipIds, kSheetTipTexts);
    {
        // The blocker stops currentChanged while the start page is chosen. Activate is then called
        // once for the resulting page, which also covers index 0, whose selection emits no change.
        const QSignalBlocker quiet(tabs_);
        if (!SetActivePage(start_page_)) SetActivePage(0);
    }
    Activate(tabs_->currentIndex());
}

template <class Page>
Page* CQuarlowParameters::AddPage(Page* page) {
    // pages_ follows tab order, so a tab index is also a GetPage index.
    pages_.push_back(page);
    tabs_->addTab(page, QString::fromStdString(page->Caption()));
    return page;
}

int CQuarlowParameters::DoModal() {
    // The result starts as cancel, so closing the window by any path other than OK or Finish
    // returns IDCANCEL.
    result_ = static_cast<int>(engine::IDCANCEL);
    exec();
    return result_;
}

int CQuarlowParameters::GetActiveIndex() const {
    return tabs_->currentIndex();
}

bool CQuarlowParameters::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return false;
    tabs_->setCurrentIndex(index);
    return true;
}

void CQuarlowParameters::Activate(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    CPreferencePage* page = GetPage(index);
    // Only pages marked shown take part in OnOK; pages never opened keep the application's values.
    page->shown = true;
    page->OnSetActive();
    if (!wizard_) return;
    // The intro enables no buttons, since it uses its own. The logon page enables Back and Finish.
    // Later pages enable Back, and Next unless they are last; for example, at index 7 of 8 pages
    // only Back is on.
    if (dynamic_cast<CIntro*>(page))
        SetWizardButtons(false, false, false);
    else if (dynamic_cast<CServerParms*>(page))
        SetWizardButtons(true, false, true);
    else
        SetWizardButtons(true, index + 1 < GetPageCount(), false);
}

void CQuarlowParameters::SetWizardButtons(bool back, bool next, bool finish) {
    back_->setEnabled(back);
    next_->setEnabled(next);
    finish_->setEnabled(finish);
    // Finish is made default before Next; when neither is enabled, the default button stays as it
    // was.
    if (finish)
        finish_->setDefault(true);
    else if (next)
        next_->setDefault(true);
}

bool CQuarlowParameters::CheckAndApply(CPreferencePage* page) {
    // The short circuit means a page is applied only after its own check succeeds.
    return page->OnCheck() && Apply(page);
}

bool CQuarlowParameters::Apply(CPreferencePage* page) {
    // The logon page selects the section of a user typed there; the pages after it must not carry
    // the first user's values into it.
    if (strcasecmp(app_.GetUserSection(app_.enterprise, app_.userid).c_str(), copied_section_.c_str()) != 0)
        page->OnUserSelected();
    return page->OnApply();
}

void CQuarlowParameters::Finish(int result) {
    result_ = result;
    accept();
}

void CQuarlowParameters::OnOK() {
    // Every page that was shown checks first; only when all agree does each apply, so a refusal
    // leaves the application as it was.
    for (int i = 0; i < GetPageCount(); ++i) {
        CPreferencePage* page = GetPage(i);
        if (!page->shown) continue;
        if (!page->OnCheck()) {
            SetActivePage(i);
            return;
        }
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        CPreferencePage* page = GetPage(i);
        if (!page->shown) continue;
        // An apply failure stops the loop. Pages before it have already written their values and
        // remain applied.
        if (!Apply(page)) {
            SetActivePage(i);
            return;
        }
    }
    // The dialog closes only after every shown page has applied.
    Finish(static_cast<int>(engine::IDOK));
}

void CQuarlowParameters::OnCancel() {
    // The result is set first; reject alone would not change result_, which DoModal returns.
    result_ = static_cast<int>(engine::IDCANCEL);
    reject();
}

void CQuarlowParameters::OnWizardBack() {
    if (!wizard_ || !back_->isEnabled()) return;
    // From the logon page at index 1 this returns to the intro at 0.
    SetActivePage(GetActiveIndex() - 1);
}

void CQuarlowParameters::OnWizardNext() {
    if (!wizard_) return;
    const int index = GetActiveIndex();
    // The last page does not advance. The current page is checked and applied before moving on, so
    // its values stay in the application even if the wizard is cancelled later.
    if (index + 1 >= GetPageCount() || !CheckAndApply(GetPage(index))) return;
    SetActivePage(index + 1);
}

void CQuarlowParameters::OnWizardFinish() {
    if (!wizard_ || !finish_->isEnabled()) return;
    if (!CheckAndApply(GetActivePage())) return;
    // The wizard's finish returns ID_WIZFINISH rather than IDOK.
    Finish(ID_WIZFINISH);
}

void CQuarlowParameters::OnHelp() {
    ShowHelpTopic(this, kPreferencesHelpTopic);
}

void CQuarlowParameters::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        // F1 opens the active page's own topic, while the Help button opens the sheet's topic.
        ShowHelpTopic(this, GetActivePage()->HelpTopic());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through OnCancel so that result_ is set to cancel before the dialog closes.
        OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}
