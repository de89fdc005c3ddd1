#pragma once
// The program's string table: the texts the program names by number. A translation
// loaded through LangDLL may replace them.
#include <string>

enum StringId : int {
    IDS_DEMO_URL = 32749,
    IDS_SUPPORT_URL = 32750,
    IDS_SCHEDULE_FILE_NEW = 32752,
    IDS_SCHEDULE_FILE_OLD = 32753,
    IDS_SCHEDULE_FILE = 32754,
    IDS_SCHEDULER_NAME = 32755,
    IDS_HELP_FILE = 32756,
    IDS_SUPPORT_EMAIL = 32757,
    IDS_ONLINE_HELP_URL = 32758,
    IDS_LOG_FILE_PREFIX = 32762,
    IDS_MAKER_INITIALS = 32763,
    IDS_MAKER_URL = 32764,
    IDS_PRODUCT_INITIALS = 32765,
    IDS_PRODUCT_NAME = 32766,
};

// The built-in English text of an id; empty for an id the table does not hold.
std::string BuiltInString(int id);
