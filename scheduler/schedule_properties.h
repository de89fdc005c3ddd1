#pragma once
// The read-only text of one schedule item as the properties dialog shows it: the item's lines
// (headings in red) and its file lists' lines.
#include <string>
#include <vector>

#include "scheduler/schedule_form.h"

struct PropertiesLine {
    std::string text;
    bool red = false;
    bool operator==(const PropertiesLine&) const = default;
};

struct PropertiesText {
    std::vector<PropertiesLine> properties;
    std::vector<std::string> files;
};

// date_time_format is the application's strftime format of a date and time; its first eight
// characters are the date alone.
PropertiesText BuildPropertiesLines(const CScheduledItem& item, const ScheduleCabinetLookup& cabinets,
                                    const std::string& date_time_format);
