#pragma once
// The eight pages of the preferences sheet after the wizard's introduction. Each page keeps its
// values (admin/preference_rules.h) and moves them to and from its controls; the rules check and
// apply them. Controls carry their identifiers (SetControlId) and are named "id<number>".
#include <QString>

#include "admin/preference_page.h"
#include "admin/preference_rules.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The object name of a page's control with this identifier.
QString PageControlName(int id);

class CServerParms : public CPreferencePage {
  public:
    explicit CServerParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "serverparms.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    const LogonParms& parms() const { return parms_; }

  private:
    void Exchange(bool save);
    LogonParms parms_, copied_;
    QLineEdit *server_, *enterprise_, *userid_, *password_;
    QCheckBox* do_not_save_;
};

class CDirParms : public CPreferencePage {
  public:
    explicit CDirParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "dirparmsdialog.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    void OnUserSelected() override;
    // The staging list filled again, its previous text chosen again when it is still there.
    void RefillStagingList();
    const FolderParms& parms() const { return parms_; }

  private:
    void Exchange(bool save);
    void EnableFolder();
    void OnBrowse();
    FolderParms parms_, copied_;
    QButtonGroup* kinds_;
    QLineEdit* folder_;
    QPushButton* browse_;
    QComboBox* staging_;
};

class CMiscParms : public CPreferencePage {
  public:
    explicit CMiscParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "miscparms.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    void OnUserSelected() override;
    const MiscParms& parms() const { return parms_; }

  private:
    void Exchange(bool save);
    void OnBrowse();
    MiscParms parms_, copied_;
    QButtonGroup *actions_, *classes_;
    QLineEdit* command_;
};

class CTransferParms : public CPreferencePage {
  public:
    explicit CTransferParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "transferparms.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    void OnUserSelected() override;

  private:
    void Exchange(bool save);
    RetentionParms parms_, copied_;
    QLineEdit *period_, *warning_days_;
    QComboBox* unit_;
};

class CEncParmsDialog : public CPreferencePage {
  public:
    explicit CEncParmsDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "encparmsdialog.htm"; }
    bool OnCheck() override;
    // An untouched page adds nothing: the current phrase is already the current one.
    bool OnApply() override;
    void OnUserSelected() override;
    // "Export Passphrases...": the phrase added and saved at once, then the document's export.
    void OnExport();
    const EncryptionParms& parms() const { return parms_; }

  private:
    void Exchange(bool save);
    void FillList();
    void ShowConfirmation();
    void OnChoose(int index);
    void OnClearText(bool on);
    EncryptionParms parms_, copied_;
    QComboBox* phrase_;
    QCheckBox* clear_text_;
    QLineEdit* confirmation_;
    QLabel* confirmation_label_;
    bool filling_ = false;
};

class CSchedParms : public CPreferencePage {
  public:
    explicit CSchedParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "schedparmsdialog.htm"; }
    bool OnCheck() override;
    bool OnApply() override;

  private:
    void Exchange(bool save);
    void EnableFolder();
    void OnBrowse();
    SchedulingParms parms_;
    QButtonGroup* kinds_;
    QLineEdit *folder_, *log_retention_, *frequency_, *smtp_server_, *sender_;
    QPushButton* browse_;
    QCheckBox *manual_start_, *warn_on_exit_;
};

class CProxyParm : public CPreferencePage {
  public:
    explicit CProxyParm(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "proxyparmsdialog.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    // A type radio was clicked: HTTPS and SSH ask first, and No puts the previous type back.
    void OnType(int type);
    int type() const { return parms_.type; }

  private:
    void Exchange(bool save);
    void EnableFields();
    ProxyParms parms_;
    QButtonGroup* types_;
    QLineEdit *address_, *port_, *userid_, *password_;
};

class CRemoteParms : public CPreferencePage {
  public:
    explicit CRemoteParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    std::string HelpTopic() const override { return "remoteparms.htm"; }
    bool OnCheck() override;
    bool OnApply() override;
    void OnUserSelected() override;
    // The window system's context number of a control's help (0x80000000 + 172 * 65536 + id); the
    // contexts all open this page's topic.
    static uint32_t HelpContext(int control_id);

  private:
    void Exchange(bool save);
    RemoteParms parms_, copied_;
    QLineEdit *address_, *port_, *userid_, *password_;
};
