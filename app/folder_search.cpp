// The application's two questions about a local folder before a pane or a dialog lists it.
#include <cerrno>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/file_find.h"

bool CQuarlowwApp::CanListFolder(const std::string& folder) {
    CKyvFileFind find;
    return find.FindFile(folder + "/*.*");
}

int CQuarlowwApp::ReportFolderSearchError(const std::string& folder) {
    CKyvFileFind find;
    if (find.FindFile(folder + "/*.*")) return kFolderErrorNotReported;
    // Taken before anything else can change it: the search's own reason.
    const int error = errno;
    find.Close();
    return ReportFolderError(folder, error);
}
