#pragma once
// The eight pages of the preferences sheet after the wizard's introduction.
#include "admin/preference_page.h"

class CServerParms : public CPreferencePage {
  public:
    explicit CServerParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CDirParms : public CPreferencePage {
  public:
    explicit CDirParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CMiscParms : public CPreferencePage {
  public:
    explicit CMiscParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CTransferParms : public CPreferencePage {
  public:
    explicit CTransferParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CEncParmsDialog : public CPreferencePage {
  public:
    explicit CEncParmsDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CSchedParms : public CPreferencePage {
  public:
    explicit CSchedParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CProxyParm : public CPreferencePage {
  public:
    explicit CProxyParm(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};

class CRemoteParms : public CPreferencePage {
  public:
    explicit CRemoteParms(CQuarlowwApp& app, QWidget* parent = nullptr);
    bool OnApply() override;
};
