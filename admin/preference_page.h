#pragma once
// One page of the preferences sheet. A page copies its settings from the application when it is
// built, fills its controls when first shown and writes the settings back when applied.
#include <QWidget>
#include <string>

class CQuarlowwApp;

class CPreferencePage : public QWidget {
  public:
    CPreferencePage(CQuarlowwApp& app, std::string caption, int dialog_id, QWidget* parent = nullptr);

    const std::string& Caption() const { return caption_; }
    int DialogId() const { return dialog_id_; }
    // The help topic that F1 and the sheet's Help open while this page is current.
    virtual std::string HelpTopic() const { return "preferences.htm"; }

    // The page becomes the current one; the sheet sets `shown` before the first call.
    virtual void OnSetActive() {}
    // Takes the controls' data and checks it without writing anything to the application. False:
    // refused; the page has shown its message and stays current. The sheet asks every shown page
    // first and applies none unless all agree, so a refusal on one page changes nothing anywhere.
    virtual bool OnCheck() { return true; }
    // Takes the controls' data and writes it to the application. False: refused; the page has shown
    // its message and stays current. Called only after OnCheck agreed.
    virtual bool OnApply() = 0;
    // An earlier page has selected another user's section since this page copied its values: the
    // values the user has not changed are copied again, that user's, before the page applies.
    virtual void OnUserSelected() {}

    bool shown = false;

  protected:
    CQuarlowwApp& app_;

  private:
    std::string caption_;
    int dialog_id_;
};
