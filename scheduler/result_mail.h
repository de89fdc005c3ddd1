#pragma once
// The mail at the end of a schedule item's run: its result as the subject and the run's own
// schedule-log lines as the body, sent through the configured SMTP server in plain SMTP (no TLS,
// no login: results travel in clear, as the README says).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/schedule_log_sink.h"

namespace engine {
struct TransferRequest;
}
class CScheduledItem;

// The connect time-out and the bound on the whole send, before platform::Scaled.
inline constexpr std::chrono::milliseconds kMailConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kMailSendTimeout{120000};
inline constexpr int kDefaultSmtpPort = 25;

// "host" or "host:port" (port 25 when none); false for an empty host or a port that is not
// 1..65535.
bool ParseSmtpServer(const std::string& server, std::string* host, int* port);
// The recipients text split at ";" and ",", each trimmed, empty ones dropped. False (and no
// addresses) when none is left or one holds a CR, LF, "<" or ">".
bool SplitMailRecipients(const std::string& text, std::vector<std::string>* addresses);

// Sends the mail and returns true when the server took it. The subject loses its CR and LF; the
// body's "\n" line ends go out as CR LF, as UTF-8 plain text.
bool SendResultMail(const std::string& server, const std::string& recipients, const std::string& sender,
                    const std::string& subject, const std::string& body);

// Mail option 2 (Always), or 1 (On Failure) with a return code above 0.
bool ResultMailWanted(const CScheduledItem& item);
// "KOBL \"<description>\" Finished rc=<rc>,Files transferred: <n>"
std::string ResultMailSubject(const CScheduledItem& item);
// The lines the run wrote to the schedule log for the item, joined as they are (each ends with a
// newline); taken under the schedule log's lock, as the writers append to them.
std::string ResultMailBody(const CScheduledItem& item);

struct ResultMailSetup {
    std::string smtp_server;  // SMTPServer
    std::string sender;       // SenderEmailAddress
    ScheduleLogSink* log = nullptr;
    // The item's lines in the main window's message log; LogItemMessage when not set.
    std::function<void(engine::TransferRequest*, const std::string&, const CScheduledItem*)> item_message;
    // SendResultMail when not set.
    std::function<bool(const std::string& server, const std::string& recipients, const std::string& sender,
                       const std::string& subject, const std::string& body)>
        send;
};

// A result mail's texts.
struct ResultMailText {
    std::string recipients;
    std::string subject;
    std::string body;
};
// The mail of the item's run as it stands: its recipients, ResultMailSubject and ResultMailBody.
ResultMailText ResultMailOf(const CScheduledItem& item);

// Sends the mail (a missing server or sender fails it without a connection) and writes "Sent e-mail
// to " + recipients or "Sending of e-mail failed" to both logs with the item. Returns whether a
// mail went out.
bool MailResultText(const ResultMailSetup& setup, CScheduledItem& item, const ResultMailText& mail);

// The end of a run's mail step, after its result text is written: when the item wants a mail,
// sends the mail of its run as MailResultText does. The item's return code never changes.
bool MailRunResult(const ResultMailSetup& setup, CScheduledItem& item);
