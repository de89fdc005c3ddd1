#pragma once
// The preferences sheet, and the same sheet in wizard mode as the setup wizard: an introduction
// page, then the logon page, where Finish ends it.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "admin/preference_page.h"

class QLabel;
class QPushButton;
class QTabWidget;

inline constexpr const char* kPreferencesHelpTopic = "preferences.htm";
inline constexpr const char* kWizardHelpTopic = "wizard.htm";

// The setup wizard's first page: a welcome and one button that leads on to the logon page.
class CIntro : public CPreferencePage {
  public:
    explicit CIntro(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return kWizardHelpTopic; }
    bool OnApply() override { return true; }

    // What button 1231 does: the sheet's Next.
    std::function<void()> on_next;
    QPushButton* next_button() const { return next_; }

  private:
    QPushButton* next_ = nullptr;
};

class CQuarlowParameters : public QDialog {
  public:
    CQuarlowParameters(CQuarlowwApp& app, const std::string& caption, bool wizard, QWidget* parent = nullptr,
                       int start_page = 0);

    // Outside wizard mode IDOK or IDCANCEL; in wizard mode ID_WIZFINISH or IDCANCEL.
    int DoModal();

    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPreferencePage* GetPage(int index) const { return pages_[static_cast<size_t>(index)]; }
    int GetActiveIndex() const;
    CPreferencePage* GetActivePage() const { return GetPage(GetActiveIndex()); }
    bool SetActivePage(int index);
    bool IsWizard() const { return wizard_; }
    QTabWidget* tabs() const { return tabs_; }

    // The buttons, as the user presses them.
    void OnOK();
    void OnCancel();
    void OnWizardBack();
    void OnWizardNext();
    void OnWizardFinish();
    void OnHelp();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    template <class Page>
    Page* AddPage(Page* page);
    void Activate(int index);
    void SetWizardButtons(bool back, bool next, bool finish);
    // The page takes its controls' data, checks and applies it; false: it refused.
    bool CheckAndApply(CPreferencePage* page);
    // The page applies; when an earlier page has selected another user's section since the pages
    // copied their values, it first takes that user's values for what the user left unchanged.
    bool Apply(CPreferencePage* page);
    void Finish(int result);

    CQuarlowwApp& app_;
    bool wizard_;
    int start_page_;
    int result_ = 0;
    // The user's section whose values the pages copied.
    std::string copied_section_;
    std::vector<CPreferencePage*> pages_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* help_ = nullptr;
};
