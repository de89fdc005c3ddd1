#pragma once
// The scheduler's dates: days since 1899-12-30 00:00 as a double, the fraction the time of day, with
// a status, as the schedule files store them. Arithmetic is on the local wall clock, without
// regard to daylight-saving changes, as the schedules have always been computed.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/archive_stream.h"

class OleDate {
  public:
    enum Status : int32_t { kValid = 0, kInvalid = 1, kNull = 2 };

    // The broken-down form; day_of_week 1 Sunday .. 7 Saturday.
    struct Parts {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, day_of_week = 0;
    };

    OleDate() = default;  // 1899-12-30 00:00:00, valid
    explicit OleDate(double days, int32_t status = kValid) : days_(days), status_(status) {}

    // An invalid date when a part is out of range (month 13, February 30, hour 24).
    static OleDate FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    // Year, month and day of a SYSTEMTIME at its hour, minute and second.
    static OleDate FromSystemTime(const platform::SystemTime& t);
    static OleDate FromLocalTime(std::time_t t);
    static OleDate FromArchive(const platform::ArchivedDate& d) { return OleDate(d.days, d.status); }
    // 1900-01-01 00:00:00: never run.
    static OleDate Never() { return OleDate(2.0); }
    // 9999-12-31 00:00:00: complete.
    static OleDate Complete() { return OleDate(2958465.0); }

    // Spans in days.
    static double Span(int days, int hours, int minutes, int seconds) {
        return days + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
    }

    bool IsValid() const { return status_ == kValid; }
    double Days() const { return days_; }
    int32_t GetStatus() const { return status_; }
    platform::ArchivedDate ToArchive() const { return {status_, days_}; }
    // False for a date that is not valid or out of the years 100 to 9999.
    bool GetParts(Parts* parts) const;
    // A SYSTEMTIME of the date (milliseconds 0); all zero when not valid.
    platform::SystemTime ToSystemTime() const;
    // Local time; -1 when not valid.
    std::time_t ToLocalTime() const;
    // Midnight of the date's own day.
    OleDate DateOnly() const;
    // The time of day as a span.
    double TimeOfDay() const;

    OleDate operator+(double span) const { return OleDate(days_ + span, status_); }
    OleDate operator-(double span) const { return OleDate(days_ - span, status_); }

    // Equal within half a second; less and greater by at least half a second; every comparison
    // with a date that is not valid is false.
    bool operator==(const OleDate& other) const;
    bool operator!=(const OleDate& other) const;
    bool operator<(const OleDate& other) const;
    bool operator>(const OleDate& other) const;
    bool operator<=(const OleDate& other) const;
    bool operator>=(const OleDate& other) const;

    // strftime's %A %a %B %b %d %m %Y %y %H %I %M %S %p %%, always with English names; "" for a date
    // that is not valid.
    std::string Format(const char* format) const;

  private:
    double days_ = 0;
    int32_t status_ = kValid;
};

inline constexpr const char* kNextRunFormat = "%A, %B %d, %Y %I:%M %p";

// The one clock of the scheduler's logic. With PELLARY_TEST_CLOCK naming a file, "now" is the
// "YYYYMMDD:HHMMSS" it holds, read again at each call, so that a test moves the clock of every
// process it starts at once.
class SchedulerClock {
  public:
    static OleDate Now();
    static std::time_t NowTime();
};
