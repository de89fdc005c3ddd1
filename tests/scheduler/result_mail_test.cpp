// The result mail as aiosmtpd receives it, and what the run's mail step writes.
#include "scheduler/result_mail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "scheduler/schedule_log.h"
#include "scheduler_fixture.h"
#include "tests/support/smtp_server.h"

namespace {

using Lines = std::vector<std::string>;

// A loopback port that listens and never accepts: a connection is made by the system and then
// nobody ever answers on it.
class SilentListener {
  public:
    // The zeroed address binds port 0, so the system picks a free loopback port, which getsockname
    // then reads back. The listen backlog lets the kernel complete a client's connect although
    // accept is never called. Any failing step throws, so the test stops before using a bad
    // socket.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Whether a connection waits to be accepted.
    bool Connected() const {
        // A zero timeout makes poll return at once. POLLIN on a listening socket means a
        // connection is queued for accept.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class ResultMailTest : public SchedulerTest {
  protected:
    // A test time divisor of 50 is set here and reset to 1 in the destructor, so later tests keep
    // their timing. The writer's log goes to the "sched" folder created just before it.
    ResultMailTest() {
        platform::SetTestTimeDivisor(50);
        std::filesystem::create_directory(root_ / "sched");
        writer.settings = [this] { return CScheduleLog::Settings{Path("sched"), 30}; };
        item.SetNumber(7);
        item.description = "Nightly";
        item.recipients = "ann@example.com; bob@example.com";
        item.files_transferred = 3;
        request.message_lines = &message_list;
        item.run_request = &request;
        setup.log = &log;
        // The callback appends " (no item)" when it is called for another item, so a mismatched
        // item shows up in the comparison.
        setup.item_message = [this](engine::TransferRequest*, const std::string& text,
                                    const CScheduledItem* i) {
            messages.push_back(text + (i == &item ? "" : " (no item)"));
        };
    }
    ~ResultMailTest() override { platform::SetTestTimeDivisor(1); }

    CScheduleLog writer;
    CScheduledItem item;
    engine::TransferRequest request;
    Lines message_list;
    ResultMailSetup setup;
    Lines messages;
};

// Option 1 mails only for a return code above 0 in these cases, option 0 never mails, and option 2
// mails even on 0. Mailing never changes the return code, and a sent mail adds one line to both
// the log and the messages.
TEST_F(ResultMailTest, MailGoesByOptionAndReturnCode) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    setup.smtp_server = smtp.Address();
    setup.sender = "pellary@example.com";
    const struct {
        int option, rc;
        bool sent;
    } cases[] = {{1, 2, true}, {1, 0, false}, {1, -1, false}, {0, 8, false}, {2, 0, true}};
    // The server keeps every mail it receives, so the expected total accumulates over the cases.
    size_t expected_mails = 0;
    for (const auto& c : cases) {
        item.mail_option = c.option;
        item.return_code = c.rc;
        log.lines.clear();
        messages.clear();
        EXPECT_EQ(MailRunResult(setup, item), c.sent) << c.option << "/" << c.rc;
        EXPECT_EQ(item.return_code, c.rc);
        expected_mails += c.sent ? 1 : 0;
        EXPECT_EQ(smtp.Mails().size(), expected_mails) << c.option << "/" << c.rc;
        const Lines said = c.sent ? Lines{"Sent e-mail to ann@example.com; bob@example.com"} : Lines{};
        EXPECT_EQ(log.Texts(), said);
        EXPECT_EQ(messages, said);
    }
}

// With the server or the sender empty, the mail fails before any connect: the listener sees no
// connection, and one failure line is logged under item 7. The return code stays 0.
TEST_F(ResultMailTest, MissingServerOrSenderFailsWithoutAConnection) {
    SilentListener listener;
    item.mail_option = 2;
    item.return_code = 0;
    const struct {
        std::string server, sender;
    } cases[] = {{listener.Address(), ""}, {"", "pellary@example.com"}};
    for (const auto& c : cases) {
        setup.smtp_server = c.server;
        setup.sender = c.sender;
        log.lines.clear();
        messages.clear();
        EXPECT_FALSE(MailRunResult(setup, item));
        EXPECT_EQ(log.lines, (std::vector<LoggedLine>{{"Sending of e-mail failed", 7}}));
        EXPECT_EQ(messages, Lines{"Sending of e-mail failed"});
        EXPECT_EQ(item.return_code, 0);
    }
    EXPECT_FALSE(listener.Connected());
}

// Only lines written for this item go into the body. The subject quotes the description and ends
// with the item's last logged line. The envelope recipients come from splitting the item's
// recipient text.
TEST_F(ResultMailTest, ReceivedSubjectAndBodyAreTheRunsLines) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    writer.WriteScheduleLog("Started", &item);
    writer.WriteScheduleLog("Scheduler running", nullptr);  // not the item's: not in its mail
    writer.WriteScheduleLog("All files processed", &item);
    writer.WriteScheduleLog("Finished rc=2,Files transferred: 3", &item);
    item.mail_option = 1;
    item.return_code = 2;
    setup.smtp_server = smtp.Address();
    setup.sender = "pellary@example.com";
    setup.log = &writer;
    // setup.log switches to the real writer, so the mail draws on the schedule log just written.
    ASSERT_TRUE(MailRunResult(setup, item));

    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const ReceivedMail& mail = mails[0];
    EXPECT_EQ(mail.headers.at("subject"), "KOBL \"Nightly\" Finished rc=2,Files transferred: 3");
    EXPECT_EQ(mail.headers.at("from"), "pellary@example.com");
    EXPECT_EQ(mail.headers.at("x-mailfrom"), "pellary@example.com");
    EXPECT_EQ(mail.headers.at("x-rcptto"), "ann@example.com, bob@example.com");
    const ReceivedMail text = mail.TextPart();
    EXPECT_EQ(text.headers.at("content-type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(text.DecodedBody(),
              "10:00 AM Item 7 (Nightly): Started\n"
              "10:00 AM Item 7 (Nightly): All files processed\n"
              "10:00 AM Item 7 (Nightly): Finished rc=2,Files transferred: 3\n");
    // The outcome follows in the schedule log, after the lines the mail took.
    std::ifstream in(Path("sched/PellarySched261214.log"));
    Lines file;
    for (std::string line; std::getline(in, line);) file.push_back(line);
    // The file's name carries the test clock's date. The assertion guards back() against an empty
    // file.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), "10:00 AM Item 7 (Nightly): Sent e-mail to ann@example.com; bob@example.com");
}

// A lone dot, a double dot, a 1500-character line and non-ASCII text all arrive unchanged. The CR
// LF inside the subject creates no Bcc header: the subject arrives as encoded words, with the line
// break removed. The recipients seen by the server are only the real address.
TEST_F(ResultMailTest, BodyLinesReachTheReaderWhole) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    // A lone "." would end the data in plain SMTP; a long line and other scripts pass as they are.
    const std::string body = "first\n.\n..\n" + std::string(1500, 'x') + "\nÅngström = 5 €\n.";
    ASSERT_TRUE(SendResultMail(smtp.Address(), "ann@example.com", "pellary@example.com",
                               "KOBL \"Størage\r\nBcc: eve@example.com\" Finished rc=0,Files transferred: 1",
                               body));
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].TextPart().DecodedBody(), body);
    EXPECT_EQ(mails[0].headers.count("bcc"), 0u);
    EXPECT_EQ(mails[0].headers.at("x-rcptto"), "ann@example.com");
    // Not plain ASCII: encoded words, whose text is the subject without its line break.
    EXPECT_EQ(mails[0].headers.at("subject").rfind("=?UTF-8?B?", 0), 0u);
    EXPECT_EQ(mails[0].DecodedHeader("subject"),
              "KOBL \"StørageBcc: eve@example.com\" Finished rc=0,Files transferred: 1");
}

// 400 repeats of a 13-byte word pass 5,000 bytes, far beyond one header line. The decoded subject
// must still equal the original exactly.
TEST_F(ResultMailTest, ALongDescriptionInAnotherScriptKeepsItsSubjectWhole) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    std::string description;
    for (int i = 0; i < 400; ++i) description += "Überweisung ";  // 13 bytes each, over 5,000 in all
    const std::string subject = "KOBL \"" + description + "\" Finished rc=0,Files transferred: 0";
    ASSERT_TRUE(SendResultMail(smtp.Address(), "ann@example.com", "pellary@example.com", subject, "b\n"));
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].DecodedHeader("subject"), subject);
}

// A recipient or sender holding CR LF makes the send fail, as does a recipient list with no
// address. No mail reaches the server.
TEST_F(ResultMailTest, AddressesThatCouldBreakTheHeadersAreRefused) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    EXPECT_FALSE(SendResultMail(smtp.Address(), "ann@example.com\r\nRCPT TO:<eve@example.com>",
                                "pellary@example.com", "s", "b\n"));
    EXPECT_FALSE(
        SendResultMail(smtp.Address(), "ann@example.com", "pellary@example.com\r\nX: y", "s", "b\n"));
    EXPECT_FALSE(SendResultMail(smtp.Address(), " ; ", "pellary@example.com", "s", "b\n"));
    EXPECT_TRUE(smtp.Mails().empty());
}

// The listener completes the TCP connect but never sends a greeting, so the send waits for one. It
// must give up after about the connect timeout: at least nine tenths of its scaled value, and less
// than the scaled timeout of the whole send.
TEST_F(ResultMailTest, AServerThatNeverAnswersFailsAfterTheConnectTimeOut) {
    SilentListener listener;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendResultMail(listener.Address(), "ann@example.com", "pellary@example.com", "s", "b\n"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(listener.Connected());
    // It waited for the greeting as long as the connect time-out, not for the whole send's bound.
    EXPECT_GE(took, platform::Scaled(kMailConnectTimeout) * 9 / 10);
    EXPECT_LT(took, platform::Scaled(kMailSendTimeout));
}

}  // namespace
