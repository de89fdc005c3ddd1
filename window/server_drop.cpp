/*
 * Decides whether a server drag's drop is served and, if so, runs the retrieving dialog. The
 * cabinet and folder come from the selection stored when the drag began.
 */
#include "window/server_drop.h"

#include "app/application.h"

bool IsServerDrag(const CQuarlowwApp& app) {
    return app.DragSourceKind() == CQuarlowwApp::DragSource::kServerFiles ||
           app.DragSourceKind() == CQuarlowwApp::DragSource::kServerFolders;
}

bool ServerDropTaken(CQuarlowwApp& app) {
    // A drag from the file list must also carry file records, while a folder drag needs only the
    // selection.
    if (!app.IsDragging() || !IsServerDrag(app) || app.DragServerSelection().empty()) return false;
    if (app.DragSourceKind() == CQuarlowwApp::DragSource::kServerFiles && app.DragServerFiles().empty())
        return false;
    return !app.RefusedWhileBusy();
}

int RetrieveServerDrop(CQuarlowwApp& app) {
    const std::string& selection = app.DragServerSelection();
    GetDialogOptions options;
    options.cabinet = CQuarlowwApp::GetCabinetPart(selection);
    options.server_folder = CQuarlowwApp::GetServerFolderPart(selection);
    // The drag flag goes down while the dialog runs; what the drag carries stays for it.
    app.ClearDragFlag();
    return app.transfer_dialogs().RunMultipleGet(app, options);
}
