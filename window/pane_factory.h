#pragma once
// Makes the main window's six panes: each pane's own class once it is built, else the empty base
// pane, which still takes part in focus, commands, updates and start-up.
#include <QString>
#include <string>

class CQuarlowwApp;
class CQuarlowwDoc;
class PaneView;

enum class PaneKind { kLocalFolders, kLocalFiles, kCabinets, kServerFolders, kServerFiles, kMessageLog };

struct PaneInfo {
    const char* name;  // the widget's object name
    int number;        // the identifying picture's number
    const char* help;  // the pane's help page
};

const PaneInfo& PaneInfoOf(PaneKind kind);

PaneView* CreatePane(PaneKind kind, CQuarlowwApp& app, CQuarlowwDoc& doc);
