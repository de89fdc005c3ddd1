/*
 * Validates the archiving dialog's values and turns them into the option texts sent with each put,
 * plus the store-as proposal and the base folder's server form. CheckPutOptions must run first: it
 * refuses, with a message, the first bad value and fills expiry_text, which BuildPutOptionTexts
 * copies into the suffix. BuildPutOptionTexts gives the texts shared by the batch, and
 * PutOptionText joins them with each file's time and size.
 */
#include "transfer/put_options.h"

#include "app/cabinet.h"
#include "app/server_paths.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "transfer/prompt_rules.h"

namespace {

// Shows the text and answers false, so a check can refuse in a single return statement.
bool Refuse(const std::string& text) {
    engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
    return false;
}

std::tm LocalTm(std::time_t when) {
    std::tm out{};
    localtime_r(&when, &out);
    return out;
}

// Empty text does not count as digits, so an empty retention count is refused.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Seven digits at most keeps std::stoi within int, since the largest, 9,999,999, fits; "0012"
// gives 12.
bool RetentionDigitsValue(const std::string& text, int* value) {
    if (!AllDigits(text) || text.size() > kMaxRetentionDigits) return false;
    *value = std::stoi(text);
    return true;
}

bool CheckPutOptions(PutDialogValues& values, const PutSelectionShape& shape, const CabinetLookup& find,
                     std::time_t now) {
    if (values.retention_choice == 0) {
        // The count is typed as digits only; anything else, a period past the server's limit or
        // one that ends after 2199 is the same refusal.
        constexpr const char* kInvalidPeriod = "Invalid Retention Period. Period must end before year 2200.";
        int count = 0;
        if (!RetentionDigitsValue(values.retention_number, &count)) return Refuse(kInvalidPeriod);
        const int days = PeriodToDays(std::to_string(count), values.retention_unit, now);
        // PeriodToDays turns the count and unit into days from now; more than kMaxPutRetentionDays
        // or a negative answer is refused.
        if (days > kMaxPutRetentionDays || days < 0) return Refuse(kInvalidPeriod);
        // The end date is worked out in local time and its year checked, because a period under
        // the day limit can still pass kLastPutYear once now is late enough.
        const std::tm end = LocalTm(now + static_cast<std::time_t>(days) * 86'400);
        if (end.tm_year + 1900 > kLastPutYear) return Refuse(kInvalidPeriod);
    } else {
        if (values.expiry_date.wYear > kLastPutYear)
            return Refuse("Invalid expiry date. Year must be less than 2200.");
        // expiry_text is set before ValidateRetention, so the text that is checked is the one
        // later sent as EXPDT; a refusal from ValidateRetention returns false without Refuse here.
        values.expiry_text = platform::strprintf("%04d%02d%02d", values.expiry_date.wYear,
                                                 values.expiry_date.wMonth, values.expiry_date.wDay);
        if (ValidateRetention(values.expiry_text, now) != kRetentionValid) return false;
    }
    if (values.time_choice == 1 && values.specified_date.wYear > kLastPutYear)
        return Refuse("Invalid last modified timestamp. Year must be less than 2200.");
    // An empty cabinet name is refused without calling find.
    const CCabinet* cabinet = values.cabinet.empty() ? nullptr : find(values.cabinet);
    if (!cabinet) return Refuse("Please select a valid cabinet.");
    // A store-as cabinet with anything other than exactly one file needs a "*" somewhere in
    // store_as.
    if (cabinet->GetStoreAs() && !shape.SingleFile() && values.store_as.find('*') == std::string::npos)
        return Refuse("Invalid store as filename, must end in \"*.*\" or \"*\"");
    return true;
}

std::string ServerTimeStamp(std::time_t time) {
    const std::tm t = LocalTm(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d:%H%M%S", &t);
    return text;
}

PutOptionTexts BuildPutOptionTexts(const PutDialogValues& values, std::time_t now) {
    PutOptionTexts texts;
    if (values.time_choice == 1) {
        texts.time_text = platform::strprintf("%04d%02d%02d:%02d%02d%02d", values.specified_date.wYear,
                                              values.specified_date.wMonth, values.specified_date.wDay,
                                              values.specified_time.wHour, values.specified_time.wMinute,
                                              values.specified_time.wSecond);
    } else if (values.time_choice == 2) {
        texts.time_text = ServerTimeStamp(now);
    }

    int count = 0;
    // When the retention number is not digits, has_count is false and count stays 0; VERCTL is
    // then left out.
    const bool has_count = RetentionDigitsValue(values.retention_number, &count);
    if (values.retention_choice == 0) {
        texts.suffix =
            platform::strprintf(" RETPD=%d", PeriodToDays(std::to_string(count), values.retention_unit, now));
    } else {
        texts.suffix = " EXPDT=" + values.expiry_text;
    }

    const bool lrecl_ok = DigitsValue(values.lrecl).has_value();
    const bool blksize_ok = DigitsValue(values.blksize).has_value();
    // Each record attribute is added only when it is present and valid, in the order RECFM, LRECL,
    // BLKSIZE, then SRET and VERCTL.
    if (!values.recfm.empty() && ValidRecfm(values.recfm)) texts.prefix += " RECFM=" + values.recfm;
    if (!values.lrecl.empty() && lrecl_ok) texts.prefix += " LRECL=" + values.lrecl;
    if (!values.blksize.empty() && blksize_ok) texts.prefix += " BLKSIZE=" + values.blksize;
    if (values.single_retrieval) texts.prefix += " SRET=P";
    if (values.versions != 0 && has_count) {
        // Any unit other than Days or Months is written as Years: versions 3 with count "7" in
        // Years gives " VERCTL=(3,7Years)".
        const std::string unit = values.retention_unit == "Days" || values.retention_unit == "Months"
                                     ? values.retention_unit
                                     : std::string("Years");
        texts.prefix += platform::strprintf(" VERCTL=(%d,%d%s)", values.versions, count, unit.c_str());
    }
    return texts;
}

std::string PutOptionText(const PutOptionTexts& texts, bool folder, const std::string& time_text,
                          int64_t size) {
    // A folder's put carries only the prefix; a file of 2048 bytes with prefix " SRET=P" gets "
    // SRET=P modified=", the time, " FSIZE=2048" and the suffix.
    if (folder) return texts.prefix;
    return texts.prefix + " modified=" + time_text + " FSIZE=" + std::to_string(size) + texts.suffix;
}

std::string BaseFolderServerForm(const std::string& base_folder) {
    std::optional<std::string> server = LocalToServerPath(base_folder);
    if (!server) return {};
    // An empty server form also gets the backslash.
    if (server->empty() || server->back() != '\\') *server += '\\';
    return *server;
}

std::string ProposeStoreAs(const std::string& current, const PutSelectionShape& shape,
                           const std::string& single_file_name, bool keep_path,
                           const std::string& base_server_form) {
    if (!current.empty()) return current;
    // A single file's name is converted to the server's form, and if that fails the proposal falls
    // back to "*.*".
    std::string proposal = shape.SingleFile() ? LocalToServerPath(single_file_name).value_or("*.*") : "*.*";
    if (keep_path) {
        // With keep_path, base form "\data\" and two folders, the proposal becomes "\data\**\*.*".
        if (shape.folders > 0) proposal = "**\\" + proposal;
        proposal = base_server_form + proposal;
    }
    return proposal;
}
