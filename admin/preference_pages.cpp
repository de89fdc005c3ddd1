#include "admin/preference_pages.h"

CServerParms::CServerParms(CQuarlowwApp& app, QWidget* parent) : CPreferencePage(app, "Logon", 163, parent) {}
bool CServerParms::OnApply() {
    return true;
}

CDirParms::CDirParms(CQuarlowwApp& app, QWidget* parent) : CPreferencePage(app, "Folders", 166, parent) {}
bool CDirParms::OnApply() {
    return true;
}

CMiscParms::CMiscParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Miscellaneous", 167, parent) {}
bool CMiscParms::OnApply() {
    return true;
}

CTransferParms::CTransferParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Retention", 165, parent) {}
bool CTransferParms::OnApply() {
    return true;
}

CEncParmsDialog::CEncParmsDialog(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Encryption", 173, parent) {}
bool CEncParmsDialog::OnApply() {
    return true;
}

CSchedParms::CSchedParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Scheduling", 186, parent) {}
bool CSchedParms::OnApply() {
    return true;
}

CProxyParm::CProxyParm(CQuarlowwApp& app, QWidget* parent) : CPreferencePage(app, "Proxy", 266, parent) {}
bool CProxyParm::OnApply() {
    return true;
}

CRemoteParms::CRemoteParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Remote Client", 172, parent) {}
bool CRemoteParms::OnApply() {
    return true;
}
