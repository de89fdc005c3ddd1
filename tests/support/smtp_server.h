#pragma once
// Debian's aiosmtpd as a mail server for a test: it takes every mail on a free loopback port and
// writes it to a maildir of its own, which the test reads. The constructor returns once it accepts
// connections (it throws std::runtime_error, with the program's output, when it does not); the
// destructor stops it and removes its files.
//
//   if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   SmtpServer smtp;
//   ... send to smtp.Address() ...
//   auto mails = smtp.Mails();
#include <map>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

struct ReceivedMail {
    std::map<std::string, std::string> headers;  // names in lower case; the last of each name
    std::string body;                            // as written, with LF line ends
    // A header with its encoded words ("=?UTF-8?B?...?=") decoded, as a mail reader shows it.
    std::string DecodedHeader(const std::string& name) const;
    // What a reader sees first: the first part of a multipart mail, any other mail itself.
    ReceivedMail TextPart() const;
    // The body with its quoted-printable transfer encoding undone (the body unchanged otherwise).
    std::string DecodedBody() const;
};

class SmtpServer : public PeerProcess {
  public:
    SmtpServer();
    // Why the server cannot run here ("" when it can).
    static std::string Unavailable();

    // "127.0.0.1:<port>".
    std::string Address() const;
    // The mails received so far, in the order of their file names. The server writes each mail whole
    // before it answers the end of its data, so a mail whose send returned is there.
    std::vector<ReceivedMail> Mails() const;
};
