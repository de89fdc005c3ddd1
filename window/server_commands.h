#pragma once
// The texts the server file list sends for its entries, and the paths it names them by. Plain
// C++. A name from the listing only ever reaches a command inside single quotes with its own
// quotes doubled, so no name can end the quoted text early or add to the command.
#include <string>
#include <string_view>

namespace server_commands {

// folder + "\" + name; the cabinet's top folder (empty) gives "\" + name.
std::string EntryPath(std::string_view server_folder, std::string_view name);
// The text in single quotes, each "'" doubled.
std::string Quoted(std::string_view text);
// altr file '<folder>\<name>' SRET(<mark>); mark "P", "D" or empty.
std::string SretCommand(std::string_view server_folder, std::string_view name, std::string_view mark);
// VERCTL=(<versions>,<period><unit>), unit "Days", "Months" or "Years".
std::string VersionControlOption(int versions, int period, std::string_view unit);
// cmd set fileattr '<folder>\<name>'VERCTL=(...): no blank before the option.
std::string VersionControlCommand(std::string_view server_folder, std::string_view name,
                                  std::string_view option);
// The name a rename sends: inside a folder the path (folder + "\" + name), at the top the bare name.
std::string RenamePath(std::string_view server_folder, std::string_view name);
// The name a document link is asked for: folder + "/" + name, or the name at the top.
std::string DocLinkName(std::string_view server_folder, std::string_view name);
// The selection one level up ("cab/a/b" gives "cab/a"), empty when there is none; and one level
// down into a folder.
std::string SelectionUp(std::string_view selection);
std::string SelectionInto(std::string_view selection, std::string_view folder);
// The mark of the single scheduled retrieval commands.
const char* SretMarkOf(int command);

}  // namespace server_commands
