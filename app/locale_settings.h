#pragma once
// The user's date order and number format, from the locale the program was started in.
#include <string>

#include "app/application.h"

// 0 month-day-year, 1 day-month-year, 2 year-month-day, from the order of the day, month and year
// in a short-date strftime format ("%m/%d/%y" 0, "%d.%m.%Y" 1, "%Y-%m-%d" and "%F" 2); 0 when the
// format names none of them.
int DateOrderOfFormat(const std::string& short_date_format);
// The short-date format of the user's LC_TIME.
std::string UserShortDateFormat();
// The number format of the user's LC_NUMERIC (the program itself runs with "C").
NumberFormat UserNumberFormat();

// Sets the date order and its two formats from the first character of a date-order setting
// ('0', '1', '2'); another character leaves them as they are.
void ApplyDateOrder(CQuarlowwApp& app, char order);
