#include "app/string_table.h"

std::string BuiltInString(int id) {
    // There is no public site: the web and mail addresses lie under ".invalid", so nothing the
    // program opens from them reaches beyond this machine.
    switch (id) {
        case IDS_DEMO_URL:
            return "https://demo.pellary.invalid/";
        case IDS_SUPPORT_URL:
            return "https://support.pellary.invalid/";
        case IDS_SCHEDULE_FILE_NEW:
            return "Pellary.newshd";
        case IDS_SCHEDULE_FILE_OLD:
            return "Pellary.oldshd";
        case IDS_SCHEDULE_FILE:
            return "Pellary.shd";
        case IDS_SCHEDULER_NAME:
            return "PellarySched";
        case IDS_HELP_FILE:
            return "Pellary.chm";
        case IDS_SUPPORT_EMAIL:
            return "support@pellary.invalid";
        case IDS_ONLINE_HELP_URL:
            return "https://help.pellary.invalid/";
        case IDS_LOG_FILE_PREFIX:
            return "Pellary_";
        case IDS_MAKER_INITIALS:
            return "Kyv";
        case IDS_MAKER_URL:
            return "https://www.kyv.invalid/";
        case IDS_PRODUCT_INITIALS:
            return "ZQ";
        case IDS_PRODUCT_NAME:
            return "Pellary";
        default:
            return {};
    }
}
