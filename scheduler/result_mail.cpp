/*
 * Builds a schedule item's result mail and sends it over plain SMTP through libcurl.
 * SendResultMail checks server, recipients and sender with the helpers here, sets up the envelope,
 * the headers and one quoted-printable UTF-8 text part, and performs a single transfer.
 * MailRunResult checks whether the item wants a mail, ResultMailOf gathers its recipients, subject
 * and run log lines, and MailResultText sends them through the setup's send function or
 * SendResultMail, then writes the outcome to the schedule log and the item's message log.
 */
#include "scheduler/result_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

namespace {

// Initialised once, thread-safe as a function-local static; a failed init stays failed for every
// later send.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A CR or LF would end a header line early, and a < or > would break the angle brackets put around
// addresses.
bool HoldsHeaderBreak(const std::string& text) {
    return text.find_first_of("\r\n<>") != std::string::npos;
}

std::string WithoutLineEnds(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// "\n" (and a CR LF already there) as CR LF, a lone CR too.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // CR LF counts as one line end, so its LF is skipped: a CR LF b LF becomes a CR LF b
            // CR LF.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Each group of 3 bytes gives 4 digits; a leftover single byte gives 2 digits and ==, and a
// leftover 2 bytes give 3 digits and =.
std::string Base64(const std::string& data) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A subject of plain ASCII goes as it is; any other (a description in another script, or one too
// long for a line of mail) as encoded words on folded lines, which every mail reader shows as the
// text. A word never splits a character.
std::string SubjectHeaderValue(const std::string& subject) {
    constexpr size_t kPlainLimit = 900, kWordBytes = 45;
    // One byte at or above 0x80, a control character other than tab, or more than 900 bytes sends
    // the whole subject down the encoded path.
    bool plain = subject.size() <= kPlainLimit;
    for (char c : subject)
        if (static_cast<unsigned char>(c) >= 0x80 || (static_cast<unsigned char>(c) < 0x20 && c != '\t'))
            plain = false;
    if (plain) return subject;
    std::string out;
    for (size_t at = 0; at < subject.size();) {
        // 45 bytes encode to 60 base64 characters, 72 with the =?UTF-8?B? and ?= around them,
        // within the 75 an encoded word may have.
        size_t end = std::min(subject.size(), at + kWordBytes);
        // Backs off UTF-8 continuation bytes so the next piece starts on a lead byte, but never
        // below at + 1, so the loop always advances; a character at bytes 44 and 45 moves end from
        // 45 to 44.
        while (end < subject.size() && end > at + 1 &&
               (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(subject.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// On failure the old list stays intact and still owned here. The head is released before reset
// because curl may return that same pointer, which reset would otherwise free.
bool Append(Slist& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

}  // namespace

// "mail.local:587" gives port 587; "::1" has several colons and stays whole with port 25; "mail:"
// and ":25" are false, with *port already set.
bool ParseSmtpServer(const std::string& server, std::string* host, int* port) {
    const std::string text = Trim(server);
    *port = kDefaultSmtpPort;
    const size_t colon = text.rfind(':');
    // One colon: host and port. More (an IPv6 address) or none: the host alone.
    if (colon != std::string::npos && text.find(':') == colon) {
        const std::string digits = text.substr(colon + 1);
        // Five digits at most keep std::stoi from overflowing.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *port = std::stoi(digits);
        if (*port < 1 || *port > 65535) return false;
        *host = text.substr(0, colon);
    } else {
        *host = text;
    }
    return !host->empty() && !HoldsHeaderBreak(*host) && host->find_first_of(" \t/?#@") == std::string::npos;
}

bool SplitMailRecipients(const std::string& text, std::vector<std::string>* addresses) {
    addresses->clear();
    std::vector<std::string> found;
    size_t start = 0;
    // start may reach the size, so a trailing separator yields a last empty piece, dropped like
    // the others: "a@x; ,b@y" gives a@x and b@y.
    while (start <= text.size()) {
        const size_t end = text.find_first_of(";,", start);
        const std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string address = Trim(piece);
        // The untrimmed piece is checked; one bad piece fails the whole list and leaves addresses
        // cleared.
        if (HoldsHeaderBreak(piece)) return false;
        if (!address.empty()) found.push_back(address);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (found.empty()) return false;
    *addresses = std::move(found);
    return true;
}

bool SendResultMail(const std::string& server, const std::string& recipients, const std::string& sender,
                    const std::string& subject, const std::string& body) {
    std::string host;
    int port = 0;
    std::vector<std::string> to;
    const std::string from = Trim(sender);
    if (!ParseSmtpServer(server, &host, &port) || !SplitMailRecipients(recipients, &to) || from.empty() ||
        HoldsHeaderBreak(from) || !CurlReady())
        return false;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return false;
    CURL* c = curl.get();
    bool ok = true;
    // After one setup call fails, the later ones still run but ok stays false, so nothing is sent.
    auto keep = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };

    // Only a host with several colons, which ParseSmtpServer keeps whole, holds a colon here; it
    // goes in brackets as an IPv6 address must in a URL.
    const std::string url = "smtp://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                            ":" + std::to_string(port);
    Slist rcpt, headers;
    std::string to_header = "To: ";
    for (size_t i = 0; i < to.size(); ++i) {
        // Once an append fails, ok stops further appends; each address goes to the envelope in
        // angle brackets and to the To header joined by commas.
        ok = ok && Append(rcpt, "<" + to[i] + ">");
        to_header += (i ? ", " : "") + to[i];
    }
    ok = ok && Append(headers, "From: " + from) && Append(headers, to_header) &&
         Append(headers, "Subject: " + SubjectHeaderValue(WithoutLineEnds(subject)));

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(c), curl_mime_free);
    if (!mime) return false;
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part) return false;
    const std::string text = WithCrLf(body);
    keep(curl_mime_data(part, text.data(), text.size()));
    keep(curl_mime_type(part, "text/plain; charset=UTF-8"));
    // Lines of any length and any character reach the reader whole.
    keep(curl_mime_encoder(part, "quoted-printable"));

    keep(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    keep(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp"));
    keep(curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE)));
    // Keeps libcurl's time-outs from using signals, which a program with several threads needs.
    keep(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    // Straight to the mail server: no proxy named in the environment (all_proxy) is taken.
    keep(curl_easy_setopt(c, CURLOPT_PROXY, ""));
    keep(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(platform::Scaled(kMailConnectTimeout).count())));
    // The connect time-out covers the server's greeting too, so a server that takes the
    // connection and never answers fails after it; the whole send has its own bound.
    keep(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                          static_cast<long>(platform::Scaled(kMailSendTimeout).count())));
    keep(curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str()));
    keep(curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get()));
    keep(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
    keep(curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get()));
    if (!ok) return false;
    return curl_easy_perform(c) == CURLE_OK;
}

bool ResultMailWanted(const CScheduledItem& item) {
    return item.mail_option == 2 || (item.mail_option == 1 && item.return_code > 0);
}

std::string ResultMailSubject(const CScheduledItem& item) {
    return "KOBL \"" + item.description + "\" Finished rc=" + std::to_string(item.return_code) +
           ",Files transferred: " + std::to_string(item.files_transferred);
}

std::string ResultMailBody(const CScheduledItem& item) {
    std::lock_guard<std::mutex> hold(ScheduleLogLock());
    std::string body;
    // The body is empty when the item has no run request or the request has no message lines.
    if (item.run_request && item.run_request->message_lines)
        for (const std::string& line : *item.run_request->message_lines) body += line;
    return body;
}

ResultMailText ResultMailOf(const CScheduledItem& item) {
    return {item.recipients, ResultMailSubject(item), ResultMailBody(item)};
}

bool MailRunResult(const ResultMailSetup& setup, CScheduledItem& item) {
    // When no mail is wanted, nothing is sent and nothing is logged.
    if (!ResultMailWanted(item)) return false;
    return MailResultText(setup, item, ResultMailOf(item));
}

bool MailResultText(const ResultMailSetup& setup, CScheduledItem& item, const ResultMailText& mail) {
    bool sent = false;
    // Without a server or a sender there is nobody to ask.
    if (!setup.smtp_server.empty() && !setup.sender.empty())
        sent =
            setup.send
                ? setup.send(setup.smtp_server, mail.recipients, setup.sender, mail.subject, mail.body)
                : SendResultMail(setup.smtp_server, mail.recipients, setup.sender, mail.subject, mail.body);
    // The same text goes to both logs whether or not the mail went out; a missing server or sender
    // logs the failure text too.
    const std::string text = sent ? "Sent e-mail to " + mail.recipients : "Sending of e-mail failed";
    if (setup.log) setup.log->WriteScheduleLog(text, &item);
    if (setup.item_message)
        setup.item_message(item.run_request, text, &item);
    else
        LogItemMessage(item.run_request, text, &item);
    return sent;
}
