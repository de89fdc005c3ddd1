/*
 * Reads the user's date and number conventions from the environment's locale and applies a chosen
 * date order to the application. DateOrderOfFormat classifies a strftime format as 0 (month
 * first), 1 (day first) or 2 (year first). ApplyDateOrder takes that order as a character and sets
 * the matching formats.
 */
#include "app/locale_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstdlib>

int DateOrderOfFormat(const std::string& format) {
    std::string f = format;
    // Composite conversions stand for their parts.
    for (auto [composite, parts] : {std::pair{"%D", "%m/%d/%y"}, std::pair{"%F", "%Y-%m-%d"}}) {
        // "%D" becomes "%m/%d/%y", so it classifies as month first.
        for (size_t at; (at = f.find(composite)) != std::string::npos;) f.replace(at, 2, parts);
    }
    size_t day = std::string::npos, month = std::string::npos, year = std::string::npos;
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t j = i + 1;
        while (j < f.size() && (f[j] == 'E' || f[j] == 'O' || f[j] == '-' || f[j] == '_' || f[j] == '0')) ++j;
        if (j >= f.size()) break;
        char c = f[j];
        if ((c == 'd' || c == 'e') && day == std::string::npos) day = i;
        if ((c == 'm' || c == 'b' || c == 'B' || c == 'h') && month == std::string::npos) month = i;
        if ((c == 'y' || c == 'Y' || c == 'C') && year == std::string::npos) year = i;
        i = j;
    }
    // A year before both other parts means year first: "%Y-%m-%d" gives 2, while "%d.%m.%Y" has
    // the day at 0 before the month at 3 and gives 1.
    if (year != std::string::npos && (month == std::string::npos || year < month) &&
        (day == std::string::npos || year < day))
        return 2;
    if (day != std::string::npos && month != std::string::npos && day < month) return 1;
    // Month first is also the answer when the day or the month is absent.
    return 0;
}

std::string UserShortDateFormat() {
    // The locale name "" takes the user's environment; if that fails, the format falls back to
    // month/day/year.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!user) return "%m/%d/%y";
    std::string format = nl_langinfo_l(D_FMT, user);
    freelocale(user);
    return format;
}

NumberFormat UserNumberFormat() {
    NumberFormat number;
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!user) return number;
    // At most 4 characters each, as the number formatting takes them.
    number.decimal_sep = std::string(nl_langinfo_l(RADIXCHAR, user)).substr(0, 4);
    number.thousand_sep = std::string(nl_langinfo_l(THOUSEP, user)).substr(0, 4);
    // localeconv reads the calling thread's locale, so the user's locale is installed only for
    // that call and then restored.
    locale_t previous = uselocale(user);
    const lconv* conv = localeconv();
    // Only the first group size is used, "\3" giving 3; a missing or non-positive size, or
    // CHAR_MAX, means no grouping and gives 0.
    number.grouping =
        (conv->grouping && conv->grouping[0] > 0 && conv->grouping[0] != CHAR_MAX) ? conv->grouping[0] : 0;
    uselocale(previous);
    freelocale(user);
    if (number.decimal_sep.empty()) number.decimal_sep = ".";
    number.digits = 0;
    return number;
}

void ApplyDateOrder(CQuarlowwApp& app, char order) {
    switch (order) {
        case '0':
            app.date_order = 0;
            app.date_time_format = "%m/%d/%Y %I:%M:%S %p";
            app.date_format = "%m/%d/%Y";
            break;
        case '1':
            app.date_order = 1;
            app.date_time_format = "%d/%m/%Y %I:%M:%S %p";
            app.date_format = "%d/%m/%Y";
            break;
        case '2':
            app.date_order = 2;
            app.date_time_format = "%Y/%m/%d %I:%M:%S %p";
            app.date_format = "%Y/%m/%d";
            break;
        // Any other character leaves the application's formats unchanged.
        default:
            break;
    }
}
