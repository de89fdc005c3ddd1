#include "window/pane_factory.h"

#include "window/pane_view.h"

const PaneInfo& PaneInfoOf(PaneKind kind) {
    static const PaneInfo info[] = {
        {"LocalFolderTree", 4, "folderview.htm"}, {"LocalFileList", 5, "directoryview.htm"},
        {"CabinetTree", 1, "cabinetview.htm"},    {"ServerFolderTree", 2, "quarlowfolderview.htm"},
        {"ServerFileList", 3, "serverview.htm"},  {"MessageLog", 6, "messagesview.htm"},
    };
    return info[static_cast<int>(kind)];
}

PaneView* CreatePane(PaneKind kind, CQuarlowwApp& app, CQuarlowwDoc& doc) {
    const PaneInfo& info = PaneInfoOf(kind);
    switch (kind) {
        // Each pane's own class joins here as it is built.
        default:
            return new PaneView(app, doc, QString::fromLatin1(info.name), info.number, info.help);
    }
}
