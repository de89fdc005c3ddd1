/*
 * Maps each pane kind to its object name, identifying number and help page, and builds the pane
 * widget for a kind from those three values.
 */
#include "window/pane_factory.h"

#include "window/cabinet_view.h"
#include "window/folder_view.h"
#include "window/local_file_view.h"
#include "window/message_log_view.h"
#include "window/pane_view.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"

const PaneInfo& PaneInfoOf(PaneKind kind) {
    // Rows follow the enumerators' order, because the kind's integer value indexes the table:
    // kMessageLog, the sixth, reads MessageLog, number 6, messagesview.htm.
    static const PaneInfo info[] = {
        {"LocalFolderTree", 4, "folderview.htm"}, {"LocalFileList", 5, "directoryview.htm"},
        {"CabinetTree", 1, "cabinetview.htm"},    {"ServerFolderTree", 2, "quarlowfolderview.htm"},
        {"ServerFileList", 3, "serverview.htm"},  {"MessageLog", 6, "messagesview.htm"},
    };
    return info[static_cast<int>(kind)];
}

PaneView* CreatePane(PaneKind kind, CQuarlowwApp& app, CQuarlowwDoc& doc) {
    const PaneInfo& info = PaneInfoOf(kind);
    // Each enumerator has its own class here; only the default builds the bare base pane.
    switch (kind) {
        // Each pane's own class joins here as it is built.
        case PaneKind::kLocalFolders:
            // The names are Latin-1 literals, so fromLatin1 converts them as they are; the new
            // pane has no parent until its caller places it.
            return new CFolderView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        case PaneKind::kLocalFiles:
            return new CDirectoryView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        case PaneKind::kCabinets:
            return new CCabinetView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        case PaneKind::kServerFolders:
            return new CQuarlowFolderView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        case PaneKind::kServerFiles:
            return new CQuarlowView2(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        case PaneKind::kMessageLog:
            return new CMsgLogTree(app, doc, QString::fromLatin1(info.name), info.number, info.help);
        default:
            return new PaneView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
    }
}
