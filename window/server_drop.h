#pragma once
// A drag from the server panes let go over a local folder. What it retrieves was fixed when the
// drag began: the file list's rows and the cabinet and folder they were listed from, or the tree's
// folder pressed. While the button is held the keyboard still reaches the panes and may list
// another folder or cabinet; the drop never follows them there.
class CQuarlowwApp;

// Whether the drag in progress comes from the server file list or the server folder tree.
bool IsServerDrag(const CQuarlowwApp& app);

// Whether the drop of the server drag in progress is to be served: it carries rows or a folder
// and no request runs. A drop while one runs is refused with the busy box, as other input is
// meanwhile: the retrieving dialog would wait for that request inside the wait that keeps it
// from ending.
bool ServerDropTaken(CQuarlowwApp& app);

// The retrieving dialog, into the current local folder, for what the drag carries, from where
// it was taken.
int RetrieveServerDrop(CQuarlowwApp& app);
