#pragma once
// The administration commands of the "cmd" family: users, their access rules, a cabinet's
// description and the enterprise's details. Rows of kCmdVerbs (cmdverbs.cpp) point here.
#include <string>
#include <string_view>

#include "server/cmdverbs.h"

namespace archive {

// The characters of cabinet names and new names (the apostrophe among them), and of user ids.
inline constexpr std::string_view kCabinetNameCharacters =
    ". 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#$_-'";
inline constexpr std::string_view kUserIdCharacters =
    ". 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#$_-";
bool only_characters(std::string_view text, std::string_view allowed);

// The limits of the administration dialogs, in characters (UTF-8 sequences, not bytes).
inline constexpr size_t kMaxCabinetName = 128;
inline constexpr size_t kMaxFieldCharacters = 255;
size_t character_count(std::string_view utf8);
// The refusal of a cabinet name or a new name ("" when it is good), in the words the client's
// own dialogs use: what = "Cabinet name" or "new cabinet name".
std::string cabinet_name_refusal(std::string_view name, std::string_view what);

// "550 YIXSEC001E <user> is not an administrator of enterprise <ent>".
std::string not_administrator_reply(const UserRecord& user);

CmdAnswer ShowUsers(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer AddUser(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer AlterUser(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer RenameUser(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer RemoveUser(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer SetUser(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer ShowAccess(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer AddAccess(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer RemoveAccess(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer AlterCabinet(CmdContext& ctx, const CmdLine& cmd);
CmdAnswer ShowEnterprise(CmdContext& ctx, const CmdLine& cmd);

}  // namespace archive
