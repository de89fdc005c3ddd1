#include "app/command_line.h"

void CKyvCommandLineInfo::ParseParam(const std::string& param, bool flag, bool last) {
    (void)last;
    if (!param.empty() && param[0] == 'i') {
        option_text = param.substr(1);
        return;
    }
    // The framework's own parser: the first plain argument is the file to open; flags it does not
    // know are ignored.
    if (!flag && file_name.empty()) {
        file_name = param;
        shell_command = FileOpen;
    }
}

void CKyvCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool flag = arg.size() > 1 && arg[0] == '-';
        ParseParam(flag ? arg.substr(1) : arg, flag, i + 1 == args.size());
    }
}
