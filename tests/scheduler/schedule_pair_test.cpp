// The link and the schedule server talking over the user's socket.
#include <sys/syscall.h>
#include <sys/wait.h>

#include <future>

#include "scheduler/schedule_protocol.h"
#include "tests/scheduler/schedule_pair_fixture.h"

using namespace schedule_protocol;

namespace {

std::string ReadTarget(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "Client Handler Command:getd" gives "getd"; other server log lines are dropped.
std::vector<std::string> Commands(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    const std::string prefix = "Client Handler Command:";
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

TEST_F(SchedulePairTest, FirstRequestLogsOnLearnsTheFolderThenAsks) {
    StartServer();
    Stored("one");
    Stored("theirs", "ACME", "bob");
    ScheduleServerLink& l = Link();
    std::vector<std::string> lines;
    // The other owner's item is left out, and each line is number:description.
    EXPECT_EQ(l.SendScheduleCommand("getd", {&lines, nullptr}), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"1:one"}));
    EXPECT_EQ(l.WorkFolder(), folder);
    // Before the first request the link logs on as enterprise/user/ and asks for the folder with
    // "glfp", which is where WorkFolder comes from.
    EXPECT_EQ(Commands(host->Log()), (std::vector<std::string>{"logon ACME/ann/", "glfp", "getd"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"N:Connecting to Schedule Server"}));
    l.DisconnectScheduleServer();
    EXPECT_EQ(messages.back(), "N:Disconnected from Schedule Server");
    // The server logs the end of the connection on its own thread, so the test waits for it; the
    // link's last command is "quit".
    EXPECT_TRUE(host->WaitLogged("Client Handler Terminated."));
    EXPECT_EQ(Commands(host->Log()).back(), "quit");
}

TEST_F(SchedulePairTest, ServiceStoreWalksAddsChangesAndCommands) {
    StartServer();
    Stored("mine 1");
    Stored("bob's", "ACME", "bob");
    Stored("mine 3");
    ScheduleServerLink& l = Link();
    ServiceSchedule schedule(l, store_context, &profile);

    // The walk sees only this owner's items, each named by the cursor it was asked with.
    std::vector<std::string> walked;
    // GetNextItem starts from cursor -1 and sets cursor to the index of the item it returns, so
    // the other owner's item at index 1 is skipped, giving 0 and 2.
    int cursor = -1;
    while (auto item = schedule.GetNextItem(cursor))
        walked.push_back(std::to_string(cursor) + ":" + item->description);
    EXPECT_EQ(walked, (std::vector<std::string>{"0:mine 1", "2:mine 3"}));
    const auto commands = Commands(host->Log());
    // Each step's request names a work file in the folder after the cursor it asks with, -1.wrk
    // for the first.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "getn -1 " + folder + "/-1.wrk"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "getn 0 " + folder + "/0.wrk"), commands.end());

    auto fresh = std::make_shared<CScheduledItem>();
    fresh->description = "added";
    fresh->enterprise = "ACME";
    fresh->userid = "ann";
    ASSERT_TRUE(schedule.AddItem(fresh, "ACME", "ann"));
    // Three items were stored as 1 to 3, so the added one becomes 4, in number and text.
    EXPECT_EQ(fresh->number, 4);
    EXPECT_EQ(fresh->number_text, "4");
    EXPECT_TRUE(host->Logged("Added item 4"));

    auto copy = schedule.FindItem(4, "ACME", "ann");
    ASSERT_TRUE(copy);
    copy->description = "changed";
    EXPECT_TRUE(schedule.ChangeItem(4, copy.get(), false, "ACME", "ann"));
    EXPECT_EQ(store->FindItem(4, "", "")->description, "changed");
    // An edit that carries the item as it began takes only what it changed: what the service's item
    // took meanwhile stays.
    auto began = schedule.FindItem(4, "ACME", "ann");
    ASSERT_TRUE(began);
    auto edit = began->Clone();
    edit->recipients = "ann@example.com";
    // The store is locked while retry_limit is changed directly, standing for a change on the
    // service's side between the FindItem and the ChangeItem.
    store->Lock();
    store->FindItem(4, "", "")->retry_limit = -1;
    store->Unlock();
    EXPECT_TRUE(schedule.ChangeItem(4, edit.get(), false, "ACME", "ann", began.get()));
    EXPECT_EQ(store->FindItem(4, "", "")->recipients, "ann@example.com");
    EXPECT_EQ(store->FindItem(4, "", "")->retry_limit, -1);

    EXPECT_TRUE(schedule.HoldItem(4, "ACME", "ann"));
    EXPECT_TRUE(store->FindItem(4, "", "")->IsHeld());
    EXPECT_TRUE(schedule.ReleaseItem(4, "ACME", "ann"));
    EXPECT_FALSE(store->FindItem(4, "", "")->IsHeld());

    CScheduledItem* found = schedule.FindItemByOwner("ACME", "ann");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->description, "mine 1");
    EXPECT_TRUE(schedule.ReleaseFoundItem(found));

    EXPECT_TRUE(schedule.DeleteItem(nullptr, 4, "ACME", "ann"));
    EXPECT_EQ(store->FindItem(4, "", ""), nullptr);
    // Deleting an unknown number fails, unlike holding one on the next line.
    EXPECT_FALSE(schedule.DeleteItem(nullptr, 99, "ACME", "ann"));
    EXPECT_TRUE(schedule.HoldItem(99, "ACME", "ann"));  // an unknown number is no error for "hold"
    EXPECT_TRUE(schedule.Save());
    EXPECT_FALSE(schedule.RemoveAt(0));

    // The earliest next run is that of the stored items, 9:00 on the 15th; tm_year counts from
    // 1900.
    const std::tm next = schedule.GetNextRunTime();
    EXPECT_EQ(next.tm_year + 1900, 2026);
    EXPECT_EQ(next.tm_mday, 15);
    EXPECT_EQ(next.tm_hour, 9);

    // "stat" gives 0 while the host's running flag is set and 1 once "stop" has cleared it; "rfsh"
    // reaches the host's settings refresh once.
    EXPECT_EQ(l.SendScheduleCommand("strt"), 0);
    EXPECT_EQ(l.SendScheduleCommand("stat"), 0);
    EXPECT_EQ(l.SendScheduleCommand("stop"), 0);
    EXPECT_EQ(l.SendScheduleCommand("stat"), 1);
    EXPECT_EQ(l.SendScheduleCommand("rfsh"), 0);
    EXPECT_EQ(host->refreshed, 1);
    // An unknown verb gives 1 and is written to the server's log, whereas no "stat" is logged at
    // all.
    EXPECT_EQ(l.SendScheduleCommand("what"), 1);
    EXPECT_TRUE(host->Logged("Client Handler Command:what"));
    EXPECT_FALSE(host->Logged("Client Handler Command:stat"));
}

TEST_F(SchedulePairTest, ListGivesTheOwnersBlocksWithoutTheFinalOk) {
    StartServer();
    auto first = Stored("first");
    Stored("bob's", "ACME", "bob");
    auto second = Stored("second");
    second->running = 1;
    ScheduleServerLink& l = Link();
    std::vector<std::string> lines;
    EXPECT_EQ(l.SendScheduleCommand("list", {&lines, nullptr}), 0);
    ListFormat format;
    // The expected blocks are built as the server builds them: progress 0 of 0 for the first item,
    // and 150 of 200 from PairHost for the running one, shown as 75%.
    std::vector<std::string> expected = ListBlockLines(*first, format, 0, 0);
    const auto more = ListBlockLines(*second, format, 150, 200);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(lines.back(), "LEND:IN PROGRESS (75%) ");
    second->running = 0;
}

TEST_F(SchedulePairTest, ScriptedRepliesGiveTheLinksResults) {
    ScriptedServer scripted(socket_path, {{"add", "ok:17\r\n"},
                                          {"glfp", "ok:" + folder + "/PellarySched\r\n"},
                                          {"getn", "err\r\n"},
                                          {"list", "Item:1\r\nmsg:Item 1 (x): started\r\nLend: \r\nok\r\n"}});
    ScheduleServerLink& l = Link();
    ServiceSchedule schedule(l, store_context, &profile);
    auto item = std::make_shared<CScheduledItem>();
    item->enterprise = "ACME";
    item->userid = "ann";
    EXPECT_TRUE(schedule.AddItem(item, "ACME", "ann"));
    // The number in "ok:17" becomes both the item's number and its text.
    EXPECT_EQ(item->number, 17);
    EXPECT_EQ(item->number_text, "17");
    int cursor = 3;
    EXPECT_EQ(schedule.GetNextItem(cursor), nullptr);
    // A refused "getn" ends the walk with no item and sets cursor back to -1.
    EXPECT_EQ(cursor, -1);

    // A pushed message in the middle of a reply goes to the window and does not end the reply.
    std::vector<std::string> lines;
    EXPECT_EQ(l.SendScheduleCommand("list", {&lines, nullptr}), 0);
    // The "msg:" line is taken out of the reply's lines, and the unscripted "ok" at the end is not
    // among them.
    EXPECT_EQ(lines, (std::vector<std::string>{"Item:1", "Lend: "}));
    EXPECT_TRUE(posted_changes.WaitFor([&] { return !posted.empty(); }));
    EXPECT_EQ(Posted(), (std::vector<std::string>{"Item 1 (x): started"}));
    // Work files are named in the folder that the "glfp" reply gave: add.wrk for an add, and the
    // cursor's number for getn.
    EXPECT_EQ(scripted.Lines(),
              (std::vector<std::string>{"logon ACME/ann/", "glfp", "add " + folder + "/add.wrk",
                                        "getn 3 " + folder + "/3.wrk", "list"}));
}

// A refusal with its reason reaches the user of the program in service mode as the local store's
// own would; a bare "err" shows nothing.
TEST_F(SchedulePairTest, AnItemCommandsRefusalIsShownWithItsReason) {
    ScriptedServer scripted(socket_path, {{"run", "err:Update of schedule failed, item is running.\r\n"},
                                          {"res", "err\r\n"},
                                          {"glfp", "ok:" + folder + "/PellarySched\r\n"}});
    ScheduleServerLink& l = Link();
    ServiceSchedule schedule(l, store_context, &profile);
    // The text after "err:" is shown as a message box; the bare "err" for "res" shows none, and
    // the unscripted "hold" is answered "ok", so it succeeds.
    EXPECT_FALSE(schedule.RunItemNow(3, "ACME", "ann"));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Update of schedule failed, item is running."}));
    boxes.clear();
    EXPECT_FALSE(schedule.ResetItem(3, "ACME", "ann"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(schedule.HoldItem(3, "ACME", "ann"));
}

TEST_F(SchedulePairTest, RefusedLogonSkipsTheRequest) {
    ScriptedServer scripted(socket_path, {{"logon", "err\r\n"}});
    ScheduleServerLink& l = Link();
    // With the logon refused the request is never sent: "stat" gives 1 and "add" -1, and each
    // request tries the logon again, hence the two logon lines.
    EXPECT_EQ(l.SendScheduleCommand("stat"), 1);
    EXPECT_EQ(l.SendScheduleCommand("add /x/add.wrk"), -1);
    EXPECT_EQ(scripted.Lines(), (std::vector<std::string>{"logon ACME/ann/", "logon ACME/ann/"}));
    EXPECT_FALSE(l.failed());
}

TEST_F(SchedulePairTest, NoToTheWaitQuestionFailsTheLinkForGood) {
    platform::SetTestTimeDivisor(300);  // the 30-second round in 100 ms
    ScriptedServer scripted(socket_path, {{"stat", ""}});
    ScheduleServerLink& l = Link();
    answer = engine::IDNO;
    // "stat" gets no reply; after one round the link asks whether to keep waiting, and the "no"
    // answer gives -2 and marks the link failed.
    EXPECT_EQ(l.SendScheduleCommand("stat"), -2);
    EXPECT_TRUE(l.failed());
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Schedule Service has not responded to request. Continue waiting?"}));
    EXPECT_EQ(messages.back(), "E:Schedule Server connection failed");
    // The failed link's client thread says "quit" as it ends, after the request has returned.
    ASSERT_TRUE(scripted.WaitLines(4));
    EXPECT_EQ(scripted.Lines().back(), "quit");
    const size_t seen = scripted.Lines().size();
    // Once failed, "stat" gives 20 and "add" -1 at once, and no further line reaches the server.
    EXPECT_EQ(l.SendScheduleCommand("stat"), 20);
    EXPECT_EQ(l.SendScheduleCommand("add /x/add.wrk"), -1);
    EXPECT_EQ(scripted.Lines().size(), seen);
}

TEST_F(SchedulePairTest, NoServerIsAFailedConnection) {
    ScheduleServerLink& l = Link();
    // With nothing listening at the socket path the connect fails: -2, a box saying scheduler
    // functions are disabled, and a failure in the message log.
    EXPECT_EQ(l.SendScheduleCommand("stat"), -2);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{
                  "Connection to schedule server failed.\nScheduler functions will be disabled"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"N:Connecting to Schedule Server",
                                                  "E:Schedule Server connection failed"}));
    // The link stays failed, so the next "stat" gives 20.
    EXPECT_EQ(l.SendScheduleCommand("stat"), 20);
}

// Reports the service stopped and refuses to start or continue it.
class StoppedService : public ServiceControl {
  public:
    bool Open() override { return true; }
    State Query() override { return State::kStopped; }
    bool Start() override { return false; }
    bool Continue() override { return false; }
};

TEST_F(SchedulePairTest, ServiceNotRunningAndNotStarted) {
    StoppedService stopped;
    ScheduleServerLink::Setup setup;
    setup.service = &stopped;
    setup.socket_path = socket_path;
    setup.add_message = [this](const std::string& text, bool error) {
        messages.push_back((error ? "E:" : "N:") + text);
    };
    ScheduleServerLink l(setup);
    answer = engine::IDNO;
    // The "no" to starting the service gives 20 without any connect: the only message is that the
    // server is not active, with no "Connecting" before it.
    EXPECT_EQ(l.SendScheduleCommand("stat"), 20);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Scheduler Service is not running. Do you want to start it?"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"E:Schedule Server not active"}));
}

// ---- safety ----

TEST_F(SchedulePairTest, AnotherOwnersItemsAreOutOfReach) {
    StartServer();
    auto theirs = Stored("bob's", "ACME", "bob");  // number 1
    ScheduleServerLink& l = Link();
    ServiceSchedule schedule(l, store_context, &profile);
    // Item 1 belongs to the other owner, so this owner's lookup, change, delete and hold all fail,
    // unlike the hold of an unknown number in an earlier test, which succeeds.
    EXPECT_EQ(schedule.FindItem(1, "ACME", "ann"), nullptr);
    auto edited = theirs->Clone();
    edited->enterprise = "ACME";
    edited->userid = "ann";
    EXPECT_FALSE(schedule.ChangeItem(1, edited.get(), false, "ACME", "ann"));
    EXPECT_FALSE(schedule.DeleteItem(nullptr, 1, "ACME", "ann"));
    EXPECT_FALSE(schedule.HoldItem(1, "ACME", "ann"));
    // A raw find for the other owner gives 1, and the rename of that userid gives 0 yet, as
    // checked below, changes nothing.
    EXPECT_EQ(l.SendScheduleCommand(FindRequest("ACME", "bob", FindWorkFile(folder))), 1);
    EXPECT_EQ(l.SendScheduleCommand("rnam userid bob/ann/ACME/true"), 0);
    auto stranger = std::make_shared<CScheduledItem>();
    stranger->enterprise = "ACME";
    stranger->userid = "bob";
    // An item whose owner differs from the requesting one is refused.
    EXPECT_FALSE(schedule.AddItem(stranger, "ACME", "ann"));
    EXPECT_FALSE(theirs->deleted);
    EXPECT_FALSE(theirs->IsHeld());
    EXPECT_EQ(theirs->userid, "bob");
    EXPECT_EQ(theirs->description, "bob's");
    EXPECT_EQ(store->Count(), 1u);
}

TEST_F(SchedulePairTest, OnlyTheRequestsOwnWorkFilesAreUsed) {
    StartServer();
    Stored("mine");  // number 1
    ScheduleServerLink& l = Link();
    const std::string outside = Path("elsewhere.wrk");
    const std::string target = Path("target");
    std::ofstream(target) << "keep";
    // The work file for number 1 is a symlink to target, placed where the server would write or
    // read.
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/1.wrk").c_str()), 0);
    const std::string cases[] = {
        GetItemRequest(1, outside),                            // outside the folder
        GetItemRequest(1, NumberedWorkFile(folder, 2)),        // another number's file
        GetItemRequest(1, folder + "/../sched/1.wrk"),         // not byte for byte
        GetItemRequest(1, NumberedWorkFile(folder, 1)),        // a link where the file goes
        ChangeRequest(1, false, NumberedWorkFile(folder, 1)),  // a link to read through
        AddRequest(outside),
    };
    for (const std::string& request : cases)
        EXPECT_EQ(l.SendScheduleCommand(request), request[0] == 'a' ? -1 : 1) << request;
    // Nothing was written through a refused path: the outside file does not exist and the
    // symlink's target still holds "keep".
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_EQ(ReadTarget(target), "keep");
    EXPECT_TRUE(host->Logged("Client Handler refused work file:" + outside));
}

// A FIFO where the server reads a work file or the schedule file is refused, not waited on: the
// connection answers and the server stops.
TEST_F(SchedulePairTest, AFifoInPlaceOfAFileIsNotWaitedOn) {
    Stored("mine");  // number 1
    StartServer();
    RawClient client(socket_path);
    ASSERT_TRUE(client.connected);
    ASSERT_EQ(client.Request("logon ACME/ann/"), "ok");
    const std::pair<std::string, std::string> cases[] = {
        {NumberedWorkFile(folder, 1), ChangeRequest(1, false, NumberedWorkFile(folder, 1))},
        {AddWorkFile(folder), AddRequest(AddWorkFile(folder))},
        {folder + "/Pellary.shd", "lwrt"},
    };
    for (const auto& [fifo, request] : cases) {
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The work file requests answer "err", while "lwrt" with a FIFO in place of the schedule
        // file still answers "ok".
        EXPECT_EQ(client.Request(request), fifo.ends_with(".shd") ? "ok" : "err") << request;
        // A reader left waiting in its open is let go, so that a failure ends.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing succeeds only while some reader has the FIFO open, so
        // the close happens only when there was one.
        if (fd >= 0) ::close(fd);
    }
    // The schedule went on to be written whole in place of the FIFO.
    struct stat st {};
    // lstat, not stat, so the path itself must be a regular file rather than whatever a link leads
    // to.
    ASSERT_EQ(::lstat((folder + "/Pellary.shd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(store->Count(), 1u);
    server.reset();
}

TEST_F(SchedulePairTest, LocksOfAConnectionEndWithIt) {
    StartServer();
    ScheduleServerLink& l = Link();
    EXPECT_EQ(l.SendScheduleCommand("ulck"), 0);  // not held: ignored
    EXPECT_EQ(l.SendScheduleCommand("lock"), 0);
    // The lock is taken twice on one connection; both holds must end with it.
    EXPECT_EQ(l.SendScheduleCommand("lock"), 0);
    l.DisconnectScheduleServer();
    ASSERT_TRUE(host->WaitLogged("Client Handler Terminated."));
    platform::Event locked;
    std::thread other([&] {
        // Lock here returns only once the connection's holds are gone; otherwise the 20-second
        // wait below fails the test.
        store->Lock();
        store->Unlock();
        locked.Set();
    });
    EXPECT_TRUE(locked.Wait(std::chrono::seconds(20)));
    other.join();
}

TEST_F(SchedulePairTest, EndlessLineClosesTheConnection) {
    StartServer();
    RawClient client(socket_path);
    ASSERT_TRUE(client.connected);
    // "ok:false" because the host's running flag starts false.
    EXPECT_EQ(client.Request("stat"), "ok:false");
    // 70,000 bytes with no CR LF: the server closes the connection rather than waiting for the
    // line to end.
    client.Send(std::string(70000, 'x'));
    EXPECT_TRUE(client.Closed());
    RawClient next(socket_path);  // the server goes on
    EXPECT_EQ(next.Request("stat"), "ok:false");
}

TEST_F(SchedulePairTest, RequestsWithoutLogonFindNothing) {
    StartServer();
    Stored("mine");
    RawClient client(socket_path);
    std::vector<std::string> data;
    // Before a logon "list" still answers "ok", only with no lines, while item commands answer
    // "err".
    EXPECT_EQ(client.Request("list", &data), "ok");
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(client.Request("getd", &data), "err");
    EXPECT_EQ(client.Request(GetItemRequest(1, NumberedWorkFile(folder, 1))), "err");
    EXPECT_EQ(client.Request("hold 1"), "err");
    // A logon without the trailing slash is refused and leaves the connection logged off, so "hold
    // 1" still fails.
    EXPECT_EQ(client.Request("logon ACME/ann"), "err");
    EXPECT_EQ(client.Request("hold 1"), "err");
    EXPECT_EQ(client.Request("logon /ann/"), "ok");  // an empty enterprise owns nobody's items
    EXPECT_EQ(client.Request("getd", &data), "ok");
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(client.Request("logon ACME/ann/"), "ok");
    EXPECT_EQ(client.Request("getd", &data), "ok");
    EXPECT_EQ(data, (std::vector<std::string>{"1:mine"}));
    EXPECT_EQ(client.Request("hold 1"), "ok");
    EXPECT_EQ(client.Request("glfp"), "ok:" + folder + "/PellarySched");
    // The unknown-command reply carries the first 1023 bytes of the 2,000-byte line.
    EXPECT_EQ(client.Request(std::string(2000, 'z')), "err:unknown command:" + std::string(1023, 'z'));
}

// ---- the ring ----

TEST_F(SchedulePairTest, RingMessagesReachConnectionsFromTheirStart) {
    StartServer();
    RawClient first(socket_path);
    EXPECT_EQ(first.Request("stat"), "ok:false");
    // Added after the first connection started and before the second did, so only the first one
    // gets it.
    ring.Add("one\r\nline");
    RawClient second(socket_path);
    EXPECT_EQ(second.Request("stat"), "ok:false");
    ring.Add("two");
    std::string line;
    ASSERT_TRUE(first.ReadLine(&line));
    // The CR LF inside the message became two spaces, keeping each message on one line.
    EXPECT_EQ(line, "msg:one  line");
    ASSERT_TRUE(first.ReadLine(&line));
    EXPECT_EQ(line, "msg:two");
    ASSERT_TRUE(second.ReadLine(&line));
    // The second connection's first message is the one added after it started.
    EXPECT_EQ(line, "msg:two");
}

TEST(ScheduleMessageRing, AReaderFarBehindReadsTheSlotsAsTheyAre) {
    ScheduleMessageRing ring;
    for (int i = 0; i < 150; ++i) ring.Add(std::to_string(i));
    uint64_t read = 0;
    std::string text;
    std::vector<std::string> got;
    while (ring.Next(&read, &text)) got.push_back(text);
    ASSERT_EQ(got.size(), 150u);
    EXPECT_EQ(got[0], "100");  // slot 0 now holds the 101st message
    EXPECT_EQ(got[50], "50");
    EXPECT_EQ(got[149], "149");
    EXPECT_FALSE(ring.Next(&read, &text));
}

// ---- a service too busy to accept ----

// True once a thread of this process waits in connect(): the link's client thread, there being no
// other that connects.
bool AThreadWaitsInConnect() {
    // Each /proc/self/task/<tid>/syscall line begins with the number of the system call the thread
    // is blocked in; the space after it keeps a longer number with the same leading digits from
    // matching.
    const std::string in_connect = std::to_string(SYS_connect) + " ";
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "syscall");
        std::string line;
        if (std::getline(in, line) && line.rfind(in_connect, 0) == 0) return true;
    }
    return false;
}

// The queue of connections a listener has not yet accepted is full. The link waits for room: it
// connects once the listener accepts, and says the service is busy when no room came within its
// wait. It never judges the peer of a socket that did not connect (whose uid reads as -1).
TEST_F(SchedulePairTest, AFullQueueIsWaitedOnThenCalledBusyNeverAStrangersSocket) {
    const std::string busy = "Schedule Server is busy.\nScheduler functions will be disabled.";
    const struct {
        const char* name;
        bool room;  // the listener accepts while the link waits
        int result;
        std::vector<std::string> boxes, messages;
    } cases[] = {
        {"room made", true, 0, {}, {"N:Connecting to Schedule Server"}},
        {"no room",
         false,
         -2,
         {busy},
         {"N:Connecting to Schedule Server", "E:Schedule Server connection failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        messages.clear();
        socket_path = Path(std::string(c.room ? "room" : "none") + ".sock");
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        socket_path.copy(a.sun_path, socket_path.size());
        ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A backlog of 0 keeps the queue as short as the kernel allows, so few connections fill
        // it.
        ASSERT_EQ(::listen(listening, 0), 0);
        // Connections of the test's own fill the queue, nobody accepting them.
        std::vector<std::unique_ptr<RawClient>> queued;
        // Non-blocking connects succeed until the queue is full and are refused from then on; 64
        // bounds the loop.
        for (;;) {
            auto client = std::make_unique<RawClient>(socket_path, false);
            if (!client->connected) break;
            queued.push_back(std::move(client));
            ASSERT_LT(queued.size(), 64u);
        }
        ASSERT_FALSE(queued.empty());

        // While the link waits in its connect, the listener accepts the queued connections and
        // then serves the next one, the link's.
        std::atomic<bool> answered{false};
        std::unique_ptr<ScriptedServer> scripted;
        auto room = std::async(std::launch::async, [&] {
            // In the no-room case nothing accepts, so the link's wait has to run out.
            if (!c.room) return false;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Polling stops when the link has already returned or after 30 seconds, giving false,
            // so that the expectation below reports the link never waited.
            while (!AThreadWaitsInConnect()) {
                if (answered || std::chrono::steady_clock::now() > limit) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Each queued connection is accepted and closed, then the listening socket passes to a
            // ScriptedServer, which accepts the link's waiting connection and closes the socket in
            // its destructor.
            for (size_t i = 0; i < queued.size(); ++i) ::close(::accept(listening, nullptr, nullptr));
            scripted = std::make_unique<ScriptedServer>(
                listening, std::map<std::string, std::string>{{"stat", "ok:true\r\n"}});
            return true;
        });
        const int result = Link().SendScheduleCommand("stat");
        answered = true;
        const bool room_made = room.get();
        EXPECT_EQ(room_made, c.room) << "the link never waited in its connect";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(BoxTexts(), c.boxes);
        EXPECT_EQ(messages, c.messages);
        if (room_made) {
            EXPECT_TRUE(scripted->WaitLines(3));
            EXPECT_EQ(scripted->Lines(), (std::vector<std::string>{"logon ACME/ann/", "glfp", "stat"}));
        }
        // The link goes first so its "quit" is sent while the scripted server still serves.
        link.reset();
        scripted.reset();
        // In the room case the ScriptedServer has already closed the listening socket.
        if (!room_made) ::close(listening);
    }
}

// ---- other users ----

// Runs fn in a child process under uid 65534; its exit status.
int AsNobody(const std::function<int()>& fn) {
    const pid_t child = ::fork();
    if (child == 0) {
        // setgid comes before setuid, since once the uid is dropped the group can no longer be
        // changed; exit code 90 marks that either failed, and 99 below a child that did not exit
        // normally.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(SchedulePairTest, AnotherUserIsRefusedOnBothSides) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // A folder anyone may enter, so that the other user reaches the socket at all.
    const std::string open_folder = Path("open");
    ::mkdir(open_folder.c_str(), 0777);
    ::chmod(open_folder.c_str(), 0777);
    ::chmod(root_.c_str(), 0755);
    const std::string path = open_folder + "/schedule.sock";
    // With the open folder, the test root made 0755 and the socket made 0666, the other uid can
    // reach and connect to the socket, so the refusal comes from the server's check of the peer.
    server = std::make_unique<ScheduleServer>(*host, ring);
    ASSERT_TRUE(server->StartSocketServer(path));
    ::chmod(path.c_str(), 0666);
    // The other user connects and is cut off without an answer.
    EXPECT_EQ(AsNobody([&] {
                  // The child's exit code: 2 when it could not connect, 3 when any line came back,
                  // 0 when the connection ended without an answer.
                  RawClient client(path);
                  if (!client.connected) return 2;
                  client.Send("stat\r\n");
                  std::string line;
                  return client.ReadLine(&line) ? 3 : 0;
              }),
              0);
    EXPECT_TRUE(host->Logged("Socket Server refused connection of uid 65534."));
    server.reset();

    // A server of the other user: the link will not talk to it.
    const std::string other_path = open_folder + "/other.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child listens as uid 65534 and writes to the pipe only after listen, so the link's
        // connect below finds it ready; it then reads until the link closes.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        other_path.copy(a.sun_path, other_path.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
        [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
        const int c = ::accept(fd, nullptr, nullptr);
        char b[64];
        while (c >= 0 && ::read(c, b, sizeof b) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    // Blocks until the child's socket is listening.
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    ScheduleServerLink::Setup setup;
    setup.service = &service;
    setup.socket_path = other_path;
    setup.add_message = [this](const std::string& text, bool error) {
        messages.push_back((error ? "E:" : "N:") + text);
    };
    {
        ScheduleServerLink l(setup);
        // The link checks the owner of the socket's peer and will not talk to a server of another
        // user: -2, and a box naming that uid.
        EXPECT_EQ(l.SendScheduleCommand("stat"), -2);
    }
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Schedule Server is owned by uid 65534"}));
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
