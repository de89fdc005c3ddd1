// The second process of the ini file tests: ini_file_peer PATH SECTION COUNT
//
// Waits until its standard input gives a byte or ends, so that the test can start it ahead and let
// it go together with its own threads, then runs COUNT batches on the file. Batch i writes key
// "k<i>" = i in SECTION and adds one to "n" in section "Counter", which shows a batch lost to
// another's rewrite. Exits 0 when every batch was saved, else 1 with the reason on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH SECTION COUNT\n", argv[0]);
        return 2;
    }
    char go;
    if (::read(STDIN_FILENO, &go, 1) < 0) return 2;

    platform::IniFile ini(argv[1]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        platform::IniFile::Batch batch(ini);
        std::string error;
        if (!ini.WriteInt(argv[2], "k" + std::to_string(i), i, &error) ||
            !ini.WriteInt("Counter", "n", ini.GetInt("Counter", "n", 0) + 1, &error) || !batch.End(&error)) {
            std::fprintf(stderr, "ini_file_peer: batch %d: %s\n", i, error.c_str());
            return 1;
        }
    }
    return 0;
}
