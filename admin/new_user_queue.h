#pragma once
// The new-user dialog's state without its widgets, the checks of its OK, and the queue of commands
// an OK turns its differences into. After each command the server accepted the state follows it,
// so that an OK after a partial failure sends only what is left.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin_commands.h"

struct UserFieldValues {
    std::string position, name, location, telephone, email;
    std::string valid_from = "20060101", valid_to = "21991231";  // YYYYMMDD
    bool suspended = false;
    bool administrator = false;
    bool operator==(const UserFieldValues&) const = default;
};

struct NewUserState {
    bool change_mode = false;
    std::string userid, password, confirm;
    UserFieldValues values;
    UserFieldValues opening;  // as the dialog opened, or as last accepted by the server
    std::vector<RuleRow> rules;
    std::vector<std::string> on_server;  // cabinets with a rule on the server
    std::vector<std::string> deleted;    // cabinets whose rows were deleted
};

// The refusal of an OK, or none: a missing id or password (new mode), a confirmation that differs,
// a user id character outside its set (new mode only: a user renamed with an apostrophe stays
// editable), a value that would change the command it goes into.
std::optional<std::string> CheckNewUser(const NewUserState& state);

enum class QueuedKind { kAddUser, kAlterUser, kSetUser, kRemoveRule, kAddRule, kAdminRule };
struct QueuedCommand {
    QueuedKind kind;
    std::string text;
    std::string cabinet;  // of a rule command
    bool flag = false;    // grant (admin rule); a password carried (add, alter)
    std::string outcome;  // the pending outcome text this command sets, when not empty
};

// The commands an OK sends, in order. `me` is the logged-on user (of the suspend notes), `now` the
// local time they carry.
std::vector<QueuedCommand> BuildUserQueue(const NewUserState& state, const std::string& me,
                                          const std::tm& now);

// The state after the server accepted `done`.
void ApplyDone(NewUserState& state, const QueuedCommand& done);

// Deletes a rule row; its cabinet is remembered for removal only when the server has a rule for it.
void DeleteRuleRow(NewUserState& state, size_t row);
