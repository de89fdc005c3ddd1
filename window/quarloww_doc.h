#pragma once
// The document of the main window. It keeps no data of its own (the application object holds
// every setting and list); it ties the six panes together, so that a change of how the panes show
// their contents reaches all of them, and it carries the commands that make such changes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/command_table.h"

class CQuarlowwApp;

// A pane of the main window as the document sees it.
class DocumentView {
  public:
    virtual ~DocumentView() = default;
    virtual void OnUpdate() = 0;
};

// Where the pass-phrase commands ask for a file: a seam, so tests answer without a dialog. An
// empty answer is Cancel.
class PassPhraseFileChooser {
  public:
    virtual ~PassPhraseFileChooser() = default;
    virtual std::string ChooseSaveFile(const std::string& filter, const std::string& suffix,
                                       const std::string& default_name) = 0;
    virtual std::string ChooseOpenFile(const std::string& filter, const std::string& suffix) = 0;
};

// The application state the commands follow; toolbar_visible comes from the frame.
CommandContext CommandContextOf(CQuarlowwApp& app, bool toolbar_visible);

class CQuarlowwDoc {
  public:
    explicit CQuarlowwDoc(CQuarlowwApp& app);
    virtual ~CQuarlowwDoc();

    void AddView(DocumentView* view);
    void RemoveView(DocumentView* view);
    // Every pane's update handler, no sender, hint 0.
    void UpdateAllViews();

    // The document's commands (their states: DocumentCommandUpdate); false for others' commands.
    bool OnCommand(int command);

    void OnPreferences();
    void OnExportPassPhrases();
    void OnImportPassPhrases();

    // The selection bar refills its lists after the preferences changed (set by the frame).
    void SetSelectionBarReload(std::function<void()> reload) { reload_selection_bar_ = std::move(reload); }
    void SetFileChooser(PassPhraseFileChooser* chooser) { chooser_ = chooser; }

    // The filter of the pass-phrase file choosers: the maker's initials and the file kinds.
    static std::string PassPhraseFileFilter(const std::string& maker);

    // ---- what one action of the user sets off ----
    // A server listing that failed is not followed by another in the same action (a click that
    // lists a folder's sub folders and then its files): the server that failed the first would
    // fail the next too, and say so in a second box. The frame ends the action once its work is
    // done (it is told through the hook).
    void NoteListingFailed() {
        listing_failed_ = true;
        if (listing_failed_hook_) listing_failed_hook_();
    }
    bool ListingFailedThisAction() const { return listing_failed_; }
    void EndUserAction() { listing_failed_ = false; }
    void SetListingFailedHook(std::function<void()> hook) { listing_failed_hook_ = std::move(hook); }

  private:
    void SetListStyle(int style);

    CQuarlowwApp& app_;
    std::vector<DocumentView*> views_;
    std::function<void()> reload_selection_bar_;
    PassPhraseFileChooser* chooser_ = nullptr;
    bool listing_failed_ = false;
    std::function<void()> listing_failed_hook_;
};
