/*
 * Opens each transfer prompt as a modal dialog under the top modal window, fills it from the
 * caller's text or state, runs it through EnginePrompts::RunDialog and narrows the result to that
 * prompt's own answers. The version-control and pass-phrase runs also copy what the user entered
 * back to the caller, and only when the answer is not Cancel.
 */
#include "transfer/prompt_runs.h"

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "transfer/enckey_dialog.h"
#include "transfer/engine_prompts.h"
#include "transfer/permissions_failed_dialog.h"
#include "transfer/prompt_rules.h"
#include "transfer/replace_dialog.h"
#include "transfer/version_control_dialog.h"

int RunReplaceDialog(EnginePrompts& prompts, const std::string& caption, const std::string& text,
                     bool folder_mode) {
    CReplaceDialog dialog(GetQuarlowwApp(), TopModalWindow());
    // An empty caption leaves the dialog's own caption in place.
    if (!caption.empty()) dialog.caption = QString::fromStdString(caption);
    dialog.message = QString::fromStdString(text);
    dialog.folder_mode = folder_mode;
    return ReplaceAnswer(prompts.RunDialog(dialog));
}

int RunPermissionsDialog(EnginePrompts& prompts, const std::string& caption, const std::string& text) {
    CPermissionsFailedDialog dialog(GetQuarlowwApp(), TopModalWindow());
    if (!caption.empty()) dialog.caption = QString::fromStdString(caption);
    dialog.message = QString::fromStdString(text);
    return PermissionsFailedAnswer(prompts.RunDialog(dialog));
}

int RunVersionControlDialog(EnginePrompts& prompts, CQuarlowwApp* app, VersionControlState& state) {
    CVersionControlDialog dialog(app, TopModalWindow());
    dialog.file_name = QString::fromStdString(state.file_name);
    dialog.versions = state.versions;
    dialog.period = state.period;
    dialog.unit = QString::fromStdString(state.unit);
    dialog.use_for_all_allowed = state.use_for_all_shown;
    const int result = VersionControlAnswer(prompts.RunDialog(dialog));
    // A cancelled dialog leaves the caller's state exactly as it was, so the values last accepted
    // stay in force.
    if (result != static_cast<int>(engine::IDCANCEL)) {
        state.versions = dialog.versions;
        state.period = dialog.period;
        state.unit = dialog.unit.toStdString();
    }
    return result;
}

int RunPassPhraseDialog(EnginePrompts& prompts, const std::string& message, std::string* phrase) {
    CEncKeyDialog dialog(GetQuarlowwApp(), TopModalWindow());
    dialog.label_text = QString::fromStdString(message);
    dialog.offer_save = false;
    dialog.save_default = false;
    // This prompt takes no answer mapping: any result other than IDOK becomes IDCANCEL, and
    // *phrase is then left untouched.
    if (prompts.RunDialog(dialog) != static_cast<int>(engine::IDOK))
        return static_cast<int>(engine::IDCANCEL);
    *phrase = dialog.phrase.toStdString();
    return static_cast<int>(engine::IDOK);
}
