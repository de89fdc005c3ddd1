#pragma once
// The program's command line: flags start with "-" (a "/" starts a path), the first other
// argument is a file to open.
#include <string>
#include <vector>

class CKyvCommandLineInfo {
  public:
    enum ShellCommand { FileNew, FileOpen };

    // One argument, its leading "-" already removed when flag is set. An argument whose first
    // letter is i gives the rest as the option text, whether it was a flag or not.
    void ParseParam(const std::string& param, bool flag, bool last);
    // Every argument in turn (argv without the program name).
    void ParseCommandLine(const std::vector<std::string>& args);

    std::string option_text;  // the profile path given by -i<path>
    ShellCommand shell_command = FileNew;
    std::string file_name;
};
