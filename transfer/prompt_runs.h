#pragma once
// One run of each engine prompt on the user-interface thread, as the engine's questions and the
// windows' calls open them: the dialog filled from the question, its answer (one of the prompt's
// own; anything else is Cancel) and what the user entered.
#include <string>

#include "transfer/transfer_dialogs.h"

class CQuarlowwApp;
class EnginePrompts;

int RunReplaceDialog(EnginePrompts& prompts, const std::string& caption, const std::string& text,
                     bool folder_mode);
int RunPermissionsDialog(EnginePrompts& prompts, const std::string& caption, const std::string& text);
// After IDOK or 1324 the state holds the entered values.
int RunVersionControlDialog(EnginePrompts& prompts, CQuarlowwApp* app, VersionControlState& state);
// The engine's pass-phrase question: no offer to save, the engine's text as the label. After IDOK
// *phrase holds the entered phrase.
int RunPassPhraseDialog(EnginePrompts& prompts, const std::string& message, std::string* phrase);
