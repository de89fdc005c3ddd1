// Stub documents, document links and the openers of retrieved files.
#include "app/application.h"
#include "app/desktop_services.h"

bool CQuarlowwApp::OpenStubFromCommandLine(const std::string& path) {
    const std::string local = RetrieveStubFile(path);
    if (local.empty()) return false;
    ShellOpenFile(local);
    return true;
}

int CQuarlowwApp::ReplaceFileWithStub(const std::string&, const std::string&, bool, int64_t, bool) {
    return 4;
}

std::string CQuarlowwApp::RetrieveStubFile(const std::string&) {
    return {};
}

std::string CQuarlowwApp::RetrieveToTempFolder(const std::string&, const std::string&, const std::string&,
                                               const std::string&, const std::string&, int, std::string*) {
    return {};
}

void CQuarlowwApp::ShellOpenFile(const std::string& path) {
    if (path.empty()) return;
    if (DesktopServices* d = desktop()) d->OpenFile(path);
}

void CQuarlowwApp::OpenInNotepad(const std::string& path) {
    if (DesktopServices* d = desktop()) d->OpenInTextEditor(path);
}

std::string CQuarlowwApp::GetDocLink(const std::string&, RunnerFrame*) {
    return {};
}

std::string CQuarlowwApp::ResolveDocLink(const std::string&, RunnerFrame*, bool, std::string*) {
    return {};
}

void CQuarlowwApp::ShowDocLinkDialog(const std::string& link) {
    transfer_dialogs().ShowDocLink(*this, link);
}

int CQuarlowwApp::CompareLocalFileTime(const std::string&, const std::string&) {
    return 0;
}
