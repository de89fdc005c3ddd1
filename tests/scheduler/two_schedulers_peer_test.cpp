// Two real pellary-scheduler programs of one user on one schedule folder, each with a socket of its
// own: S, started first, schedules and runs the items against the stand-in archive server; G, the
// second, keeps the same schedule file and is asked over its socket while S's runs are in progress
// (the stand-in paused) and after they ended. What G is asked either lasts or is refused with its
// reason, G shows S's runs as they are, and S's results stay whatever G writes.
#include "tests/scheduler/scheduler_programs_fixture.h"
#include "tests/support/smtp_server.h"

namespace {

// While S runs them, G holds one item, releases one that S held, deletes one, cancels one, and is
// asked to run, resume, reset and change one. After the runs each of these is in effect in the file
// and in both programs' lists, or was refused with its reason; G's list showed the runs in progress
// and then their results, without G writing anything after them.
TEST_F(TwoSchedulersTest, WhatTheSecondAsksDuringARunLastsOrIsRefused) {
    const auto numbers =
        StoreItems({{"held", 1}, {"released", 1}, {"deleted", 1}, {"cancelled", 3}, {"refused", 1}});
    Paused paused(*server);
    ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
    Connection to_s(s->socket), to_g(g->socket);
    auto n = [&](const char* name) { return std::to_string(numbers.at(name)); };

    // G sees S's runs in progress, in its list and in an item it hands out.
    {
        auto blocks = to_g.List();
        for (const auto& [name, number] : numbers)
            EXPECT_EQ(Value(blocks[number], "LEND:"), "IN PROGRESS") << name;
        const std::string work = NumberedWorkFile(Folder(), numbers.at("refused"));
        ASSERT_EQ(to_g.Ask(GetItemRequest(numbers.at("refused"), work)), "ok");
        CScheduledItem handed;
        ASSERT_TRUE(handed.LoadFromFile(work, {}));
        EXPECT_TRUE(handed.IsRunning());
        EXPECT_EQ(to_g.Ask(ChangeRequest(numbers.at("refused"), false, work)), kRunningRefusal);
    }

    EXPECT_EQ(to_g.Ask("hold " + n("held")), "ok");
    // S's own hold, saved; G releases it.
    EXPECT_EQ(to_s.Ask("hold " + n("released")), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(to_g.Ask("rlse " + n("released")), "ok");
    EXPECT_EQ(to_g.Ask("del " + n("deleted")), "ok");
    EXPECT_EQ(to_g.Ask("can " + n("cancelled")), "ok");
    for (const char* verb : {"run ", "resu ", "res "})
        EXPECT_EQ(to_g.Ask(verb + n("refused")), kRunningRefusal) << verb;
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");

    paused.GoOn();
    const int deleted = numbers.at("deleted");
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        if (disk.count(deleted)) return false;
        for (const auto& [name, number] : numbers)
            if (number != deleted && (!disk.count(number) || disk[number]->running ||
                                      disk[number]->last_run_finished == OleDate::Never()))
                return false;
        return true;
    })) << "the runs did not end, or the deleted item stayed";

    auto disk = OnDisk();
    const auto s_list = to_s.List();
    const auto g_list = to_g.List();
    for (const auto& [whose, blocks] : {std::pair{"S", s_list}, std::pair{"G", g_list}}) {
        SCOPED_TRACE(whose);
        EXPECT_FALSE(blocks.count(deleted));
        auto block = [&](const char* name) {
            return blocks.count(numbers.at(name)) ? blocks.at(numbers.at(name)) : std::vector<std::string>{};
        };
        EXPECT_TRUE(Has(block("held"), "Held:Held"));
        EXPECT_FALSE(Has(block("released"), "Held:Held"));
        EXPECT_EQ(Value(block("cancelled"), "Retc:"), "CANCELLED");
        EXPECT_EQ(Value(block("refused"), "Retc:"), "OK(0)");
        EXPECT_EQ(Value(block("held"), "Retc:"), "OK(0)");
        for (const auto& [number, lines] : blocks) {
            EXPECT_EQ(Value(lines, "LEND:"), "<none>") << number;
            EXPECT_NE(Value(lines, "Lend:"), " ") << number << ": the run's end is shown";
        }
    }
    EXPECT_TRUE(disk[numbers.at("held")]->IsHeld());
    EXPECT_FALSE(disk[numbers.at("released")]->IsHeld());
    EXPECT_EQ(disk[numbers.at("cancelled")]->return_code, 20);
    const CScheduledItem& refused = *disk[numbers.at("refused")];
    EXPECT_EQ(refused.return_code, 0);
    EXPECT_EQ(refused.resume, 0);
    EXPECT_EQ(When(refused.next_run), "2026-12-15 09:00:00");
    EXPECT_EQ(Count(LogOf("cancelled"), "Cancelling at user request"), 1u);
    for (const auto& [name, number] : numbers) {
        EXPECT_EQ(Count(LogOf(name), "Started, enterprise/user"), 1u) << name;
        EXPECT_EQ(Count(LogOf(name), "Resumed"), 0u) << name;
    }
}

// G read the file while S ran the item; the run ends; G, not having read the file since, holds the
// item and writes. S's result stays, in the file and in both programs' lists; S does not run it
// again; a program that loads the file afterwards finds nothing to repair; and the hold is in effect.
TEST_F(TwoSchedulersTest, AHoldAfterTheRunKeepsItsResult) {
    const auto numbers = StoreItems({{"nightly", 2}});
    const int n = numbers.at("nightly");
    {
        Paused paused(*server);
        ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
    }
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        return disk.count(n) && !disk[n]->running && disk[n]->last_run_finished != OleDate::Never();
    })) << "S's run did not end";
    const auto result = OnDisk()[n];
    Connection to_g(g->socket);
    EXPECT_EQ(to_g.Ask("hold " + std::to_string(n)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");

    // A whole cycle of S's scheduler after G's write: a scheduler started anew cycles before it
    // stops.
    Connection to_s(s->socket);
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");

    auto expect_result = [&](const CScheduledItem& item, const std::string& whose) {
        EXPECT_EQ(item.running, 0) << whose;
        EXPECT_EQ(item.return_code, 0) << whose;
        EXPECT_EQ(item.resume, 0) << whose;
        EXPECT_TRUE(item.IsHeld()) << whose;
        EXPECT_EQ(When(item.last_run_finished), When(result->last_run_finished)) << whose;
        EXPECT_EQ(When(item.next_run), "2026-12-15 09:00:00") << whose;
    };
    expect_result(*OnDisk()[n], "the file");
    for (auto* to : {&to_s, &to_g}) {
        const std::string whose = to == &to_s ? "S" : "G";
        const std::string work = NumberedWorkFile(Folder(), n);
        ASSERT_EQ(to->Ask(GetItemRequest(n, work)), "ok") << whose;
        CScheduledItem handed;
        ASSERT_TRUE(handed.LoadFromFile(work, {}));
        expect_result(handed, whose);
        const auto block = to->List()[n];
        EXPECT_TRUE(Has(block, "Held:Held")) << whose;
        EXPECT_EQ(Value(block, "Retc:"), "OK(0)") << whose;
        EXPECT_EQ(Value(block, "LEND:"), "<none>") << whose;
    }
    const auto log = LogOf("nightly");
    EXPECT_EQ(Count(log, "Started, enterprise/user"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed"), 0u) << ::testing::PrintToString(log);

    // Both programs end; a program that loads the file now has no run to repair.
    EXPECT_EQ(WEXITSTATUS(g->Stop()), 0);
    EXPECT_EQ(WEXITSTATUS(s->Stop()), 0);
    LockedLog fresh_log;
    platform::IniFile profile(home.profile().string());
    TransferScheduleSetup setup;
    setup.folder = Folder();
    setup.profile = &profile;
    setup.context.log = &fresh_log;
    LocalTransferSchedule fresh(setup);
    ASSERT_TRUE(fresh.LoadAndRepair());
    const auto item = fresh.FindItem(n, "", "");
    ASSERT_TRUE(item);
    expect_result(*item, "a fresh load");
    EXPECT_TRUE(fresh_log.lines.empty()) << ::testing::PrintToString(fresh_log.lines);
}

// S's cycle chooses three items: it starts the first, and the second waits in its pre-transfer
// command before its first file. From the first moment of each run G shows it running and refuses
// what the run would undo: a change of the first item's file mask and a run now. G's hold of the
// third item, which the cycle chose but has not started, is carried out and stays: it does not run.
// Once the runs end, the file holds the first item's mask as it was and each run's result, and each
// run came once.
TEST_F(TwoSchedulersTest, ARunRefusesTheSecondFromItsFirstMoment) {
    CommandGate gate(home.root() / "gate");
    const auto numbers = StoreItems({{"first", 2}, {"second", 1}, {"third", 1}},
                                    [&](const std::string& name, CScheduledItem& item) {
                                        if (name != "second") return;
                                        item.run_pre_commands = 1;
                                        item.pre_commands = gate.Command();
                                    });
    const int first = numbers.at("first"), second = numbers.at("second"), third = numbers.at("third");
    const std::string mask = OnDisk()[first]->lists.front()->file_mask;
    {
        Paused paused(*server);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        // S's cycle has started the first item and waits inside the second one's start.
        ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
        EXPECT_EQ(Count(LogOf("first"), "Started, enterprise/user"), 1u);
        EXPECT_EQ(Count(LogOf("second"), "Running pre transfer commands"), 1u);
        g = std::make_unique<SchedulerProgram>(second_runtime);
        ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
        Connection to_g(g->socket);

        auto blocks = to_g.List();
        EXPECT_EQ(Value(blocks[first], "LEND:"), "IN PROGRESS");
        EXPECT_EQ(Value(blocks[second], "LEND:"), "IN PROGRESS");
        EXPECT_EQ(Value(blocks[third], "LEND:"), "<none>");
        const std::string work = NumberedWorkFile(Folder(), first);
        ASSERT_EQ(to_g.Ask(GetItemRequest(first, work)), "ok");
        CScheduledItem changed;
        ASSERT_TRUE(changed.LoadFromFile(work, {}));
        EXPECT_TRUE(changed.IsRunning());
        ASSERT_FALSE(changed.lists.empty());
        changed.lists.front()->file_mask = "*.doc";
        ASSERT_TRUE(changed.StoreToFile(work, {}));
        EXPECT_EQ(to_g.Ask(ChangeRequest(first, false, work)), kRunningRefusal);
        EXPECT_EQ(to_g.Ask("run " + std::to_string(first)), kRunningRefusal);
        EXPECT_EQ(to_g.Ask("hold " + std::to_string(third)), "ok");
        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
        gate.Open();
    }

    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        for (const int n : {first, second})
            if (!disk.count(n) || disk[n]->running || disk[n]->last_run_finished == OleDate::Never())
                return false;
        return true;
    })) << "the runs did not end\n"
        << s->Output();
    // A whole cycle of S's scheduler after the runs: a scheduler started anew cycles before it stops.
    Connection to_s(s->socket), to_g(g->socket);
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");

    auto disk = OnDisk();
    EXPECT_EQ(disk[first]->lists.front()->file_mask, mask);
    for (const int n : {first, second}) {
        const std::string name = n == first ? "first" : "second";
        SCOPED_TRACE(name);
        EXPECT_EQ(disk[n]->return_code, 0);
        EXPECT_EQ(When(disk[n]->next_run), "2026-12-15 09:00:00");
        EXPECT_EQ(Count(LogOf(name), "Started, enterprise/user"), 1u);
        for (auto* to : {&to_s, &to_g}) {
            const auto block = to->List()[n];
            EXPECT_EQ(Value(block, "LEND:"), "<none>");
            EXPECT_EQ(Value(block, "Retc:"), "OK(0)");
        }
    }
    EXPECT_TRUE(disk[third]->IsHeld());
    EXPECT_EQ(disk[third]->last_run_started, OleDate::Never()) << When(disk[third]->last_run_started);
    EXPECT_EQ(Count(LogOf("third"), "Started, enterprise/user"), 0u);
    for (auto* to : {&to_s, &to_g}) EXPECT_TRUE(Has(to->List()[third], "Held:Held"));
}

// G hands out the item while S runs it; after the run G is asked to change the description of
// that copy. The item keeps the run's start, end and next run, and S does not run it again.
TEST_F(TwoSchedulersTest, AChangeAfterTheRunKeepsTheRun) {
    const auto numbers = StoreItems({{"nightly", 1}});
    const int n = numbers.at("nightly");
    const std::string work = NumberedWorkFile(Folder(), n);
    {
        Paused paused(*server);
        ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
        Connection to_g(g->socket);
        ASSERT_EQ(to_g.Ask(GetItemRequest(n, work)), "ok");
    }
    CScheduledItem copy;
    ASSERT_TRUE(copy.LoadFromFile(work, {}));
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        return disk.count(n) && !disk[n]->running && disk[n]->last_run_finished != OleDate::Never();
    })) << "S's run did not end";
    const auto result = OnDisk()[n];
    copy.description = "nightly renamed";
    ASSERT_TRUE(copy.StoreToFile(work, {}));
    Connection to_g(g->socket), to_s(s->socket);
    EXPECT_EQ(to_g.Ask(ChangeRequest(n, false, work)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");
    // A whole cycle of S's scheduler after G's write.
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");

    const auto item = OnDisk()[n];
    ASSERT_TRUE(item);
    EXPECT_EQ(item->description, "nightly renamed");
    EXPECT_EQ(When(item->last_run_started), When(result->last_run_started));
    EXPECT_EQ(When(item->last_run_finished), When(result->last_run_finished));
    EXPECT_EQ(When(item->next_run), "2026-12-15 09:00:00");
    EXPECT_EQ(item->return_code, 0);
    for (auto* to : {&to_s, &to_g}) {
        const auto block = to->List()[n];
        EXPECT_EQ(Value(block, "Desc:"), "nightly renamed");
        EXPECT_EQ(Value(block, "Nrun:"), Value(to_s.List()[n], "Nrun:"));
        EXPECT_NE(Value(block, "Lrun:"), "Never");
    }
    const size_t runs = Count(LogOf("nightly"), "Started, enterprise/user") +
                        Count(LogOf("nightly renamed"), "Started, enterprise/user");
    EXPECT_EQ(runs, 1u);
}

// A (through S) and B (through G) edit one item: B's change is saved while A's edit is open; A's
// change, which carries the item as its edit began, keeps B's fields, and the later of the two wins
// the field both changed. S holding its store lock does not let its change bring back an item that
// G deleted meanwhile: it is refused with the reason.
TEST_F(TwoSchedulersTest, EditsOfBothProgramsMeetAndADeletedItemStaysDeleted) {
    SetNow("20261214:085000");  // before the items' time: neither program runs them
    const auto numbers = StoreItems({{"kept", 1}, {"gone", 1}, {"removed", 1}});
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_s(s->socket), to_g(g->socket);
    const int k = numbers.at("kept");
    const std::string work = NumberedWorkFile(Folder(), k);

    ASSERT_EQ(to_s.Ask(GetItemRequest(k, work)), "ok");
    CScheduledItem began;
    ASSERT_TRUE(began.LoadFromFile(work, {}));
    ASSERT_EQ(to_g.Ask(GetItemRequest(k, work)), "ok");
    CScheduledItem theirs;
    ASSERT_TRUE(theirs.LoadFromFile(work, {}));
    theirs.description = "Theirs now";
    theirs.retry_limit = -1;
    theirs.recipients = "theirs@example.com";
    ASSERT_TRUE(theirs.StoreToFile(work, {}));
    EXPECT_EQ(to_g.Ask(ChangeRequest(k, false, work)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");
    {
        // The edit and, after it, the item as the edit began, as the link writes them.
        auto mine = began.Clone();
        mine->recipients = "mine@example.com";
        platform::ArchiveWriter records;
        ASSERT_EQ(mine->Serialize(records, {}), 0);
        ASSERT_EQ(began.Serialize(records, {}), 0);
        std::ofstream(work, std::ios::binary | std::ios::trunc) << records.Data();
    }
    EXPECT_EQ(to_s.Ask(ChangeRequest(k, false, work)), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    const auto kept = OnDisk()[k];
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->description, "Theirs now");
    EXPECT_EQ(kept->retry_limit, -1);
    EXPECT_EQ(kept->recipients, "mine@example.com");
    for (auto* to : {&to_s, &to_g}) EXPECT_EQ(Value(to->List()[k], "Desc:"), "Theirs now");

    // Deleted by G (marked in the file), and deleted and taken out of the file by a third program as
    // a scheduler takes a deleted item out.
    for (const char* name : {"gone", "removed"}) {
        SCOPED_TRACE(name);
        const int d = numbers.at(name);
        const std::string gone_work = NumberedWorkFile(Folder(), d);
        EXPECT_EQ(to_s.Ask("lock"), "ok");
        ASSERT_EQ(to_s.Ask(GetItemRequest(d, gone_work)), "ok");
        CScheduledItem copy;
        ASSERT_TRUE(copy.LoadFromFile(gone_work, {}));
        copy.description = "back again";
        ASSERT_TRUE(copy.StoreToFile(gone_work, {}));
        if (std::string(name) == "gone") {
            EXPECT_EQ(to_g.Ask("del " + std::to_string(d)), "ok");
            EXPECT_EQ(to_g.Ask("lwrt"), "ok");
        } else {
            platform::IniFile profile(home.profile().string());
            TransferScheduleSetup setup;
            setup.folder = Folder();
            setup.profile = &profile;
            LocalTransferSchedule third(setup);
            ASSERT_TRUE(third.LoadAndRepair());
            ASSERT_TRUE(third.DeleteItem(nullptr, d, "", ""));
            int cursor = -1;
            while (auto item = third.GetNextItem(cursor))
                if (item->number == d) break;
            ASSERT_TRUE(third.RemoveAt(cursor));
            ASSERT_TRUE(third.Save());
        }
        EXPECT_EQ(to_s.Ask(ChangeRequest(d, false, gone_work)),
                  "err:Update of schedule failed, item was deleted.");
        EXPECT_EQ(to_s.Ask("ulck"), "ok");
        EXPECT_EQ(to_s.Ask("lwrt"), "ok");
        auto disk = OnDisk();
        EXPECT_TRUE(!disk.count(d) || disk[d]->deleted);
        if (disk.count(d)) {
            EXPECT_EQ(disk[d]->description, name);
        }
        for (auto* to : {&to_s, &to_g}) EXPECT_EQ(to->List().count(d), 0u);
    }
}

// S runs a Once item and waits in its pre-transfer command when it dies with the command. G, which
// keeps the same folder with its scheduler stopped, never shows the dead run as one that went well:
// it repairs it as its own start would (code 21), and once started it runs the item once, from its
// pre-transfer command.
TEST_F(TwoSchedulersTest, ADeadProgramsRunIsRepairedByTheProgramThatFindsIt) {
    CommandGate gate(home.root() / "gate");
    const std::string pre_log = (home.root() / "pre.log").string();
    const auto numbers = StoreItems({{"once", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.frequency = kOnce;
        item.once_date = item.time_of_day;
        item.run_pre_commands = 1;
        item.pre_commands =
            "echo begun >> '" + pre_log + "'; " + gate.Command() + "; echo completed >> '" + pre_log + "'";
    });
    const int n = numbers.at("once");
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_g(g->socket);
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(Value(to_g.List()[n], "LEND:"), "IN PROGRESS");

    KillWithItsCommands(*s);
    gate.Forget();
    const auto block = to_g.List()[n];
    EXPECT_NE(Value(block, "Retc:"), "OK(0)") << ::testing::PrintToString(block);
    EXPECT_EQ(Value(block, "LEND:"), "<none>") << ::testing::PrintToString(block);

    EXPECT_EQ(to_g.Ask("strt"), "ok");
    // The run begins anew, with its pre-transfer command.
    const bool ended = RunEnds("once", n, &gate);
    const auto log = LogOf("once");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(pre_log), "begun\nbegun\ncompleted\n");
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Started, enterprise/user"), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc=0,Files transferred: 1"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, 0);
    EXPECT_EQ(disk.at(n)->resume, 0);
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")), 1);
    EXPECT_EQ(Value(to_g.List()[n], "Retc:"), "OK(0)");
}

// S's run waits in its post-transfer command when S writes the schedule file. The file still says
// that the run is in progress, so that G, which loads it then and runs a cycle, shows the run in
// progress and does not take it for a cut run to resume; the run ends once, in S.
TEST_F(TwoSchedulersTest, ARunInItsPostTransferCommandStaysInProgress) {
    CommandGate gate(home.root() / "gate");
    const auto numbers = StoreItems({{"nightly", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.run_post_commands = 1;
        item.post_commands = gate.Command();
    });
    const int n = numbers.at("nightly");
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
    Connection to_s(s->socket);
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(OnDisk()[n]->running, 1);

    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_g(g->socket);
    // A whole cycle of G's scheduler: a scheduler started anew cycles before it stops.
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(to_g.Ask("strt"), "ok");
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(Value(to_g.List()[n], "LEND:"), "IN PROGRESS");
    gate.Open();

    ASSERT_TRUE(RunEnds("nightly", n, nullptr)) << ::testing::PrintToString(LogOf("nightly"));
    const auto log = LogOf("nightly");
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Will be resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(OnDisk()[n]->resume, 0);
}

// The program changes the recipients of the item's copy it handed out; its reply.
std::string ChangeRecipients(Connection& to, const std::string& folder, int number) {
    const std::string work = NumberedWorkFile(folder, number);
    if (to.Ask(GetItemRequest(number, work)) != "ok") return "<not handed out>";
    CScheduledItem copy;
    if (!copy.LoadFromFile(work, {})) return "<not read>";
    copy.recipients = "changed@example.com";
    if (!copy.StoreToFile(work, {})) return "<not written>";
    return to.Ask(ChangeRequest(number, false, work));
}

// S's run of "fetch" loses its session on the second file (the stand-in resets its RETR; no retry),
// and S walks to the next list's files on a new session, whose sub-folder listing the stand-in
// holds. While the walk waits, S saves the schedule file: the file still says that the run is in
// progress and S keeps its run lock, so that G refuses to reset, run or change the item, as it does
// outside the walk. Once the stand-in lets the walk go on, the run ends as it would have, failed.
TEST_F(TwoSchedulersTest, ARunStaysInProgressWhileItsNextSessionIsOnItsWay) {
    const fs::path stored = home.root() / "stored.txt";
    std::ofstream(stored) << "server copy\n";
    std::vector<std::string> args;
    for (const char* name : {"a\\f0.txt", "a\\f1.txt", "b\\g0.txt", "b\\sub\\h0.txt"})
        args.insert(args.end(),
                    {"--add-file", std::string("ACME/Documents:") + name + "=" + stored.string()});
    args.insert(args.end(), {"--fault", "RETR#2=reset", "--fault", "DLST=hold-at:0,final-silence"});
    server->Restart(args);
    const std::string back = (home.root() / "back").string() + "/";
    const auto numbers = StoreItems({{"fetch", 0}}, [&](const std::string&, CScheduledItem& item) {
        item.lists.clear();
        for (const bool sub_folders : {false, true}) {
            ScheduleDialogValues values;
            values.direction = 1;
            values.archiving_list = false;
            values.folder = sub_folders ? "b\\" : "a\\";
            values.file_mask = "*.*";
            values.local_folder = back;
            values.replace = 1;
            values.include_sub_folders = sub_folders;
            values.sub_folder_depth = sub_folders ? 1 : 0;
            values.image_mode = true;
            values.cabinet = "Documents";
            values.class_name = "FILE";
            values.enterprise = "ACME";
            values.userid = "ann";
            CScheduledItem made;
            made.SetFromDialog(values);
            item.lists.push_back(std::move(made.lists.front()));
        }
        item.retry_limit = 0;
    });
    const int n = numbers.at("fetch");
    const std::string number = std::to_string(n);
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    // The walk waits for the sub-folders of b, on the session after the lost one.
    ASSERT_EQ(server->CountOnceAtLeast(ArchiveServerProcess::IsCommand("DLST"), 1, 60s), 1u)
        << ::testing::PrintToString(LogOf("fetch"));
    ASSERT_EQ(Count(LogOf("fetch"), "Retry failed - Abandoning transfer of file"), 1u)
        << ::testing::PrintToString(LogOf("fetch"));

    Connection to_s(s->socket);
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(OnDisk().at(n)->running, 1);
    EXPECT_TRUE(RunLockHeld(n));
    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_g(g->socket);
    EXPECT_EQ(Value(to_g.List()[n], "LEND:"), "IN PROGRESS");
    for (const char* verb : {"res ", "run ", "resu "})
        EXPECT_EQ(to_g.Ask(verb + number), kRunningRefusal) << verb;
    EXPECT_EQ(ChangeRecipients(to_g, Folder(), n), kRunningRefusal);
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(OnDisk().at(n)->running, 1);
    EXPECT_TRUE(RunLockHeld(n));

    // The held listing ends with the stand-in, which comes back without its faults.
    server->Restart();
    ASSERT_TRUE(RunEnds("fetch", n, nullptr)) << ::testing::PrintToString(LogOf("fetch"));
    const auto log = LogOf("fetch");
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc=12"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.ends_with("): Reset") || line.ends_with("): Run now");
                            }),
              0)
        << ::testing::PrintToString(log);
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, 12);
    EXPECT_EQ(When(disk.at(n)->next_run), "2026-12-15 09:00:00");
    EXPECT_NE(disk.at(n)->recipients, "changed@example.com");
    for (auto* to : {&to_s, &to_g}) EXPECT_EQ(Value(to->List()[n], "Retc:"), "FAILED(12)");
}

// What G does while S's run of "nightly" mails its result: the run's files are stored, its
// post-transfer command has run, S has saved the run's end and its log says "Finished".
struct WriteAtTheEnd {
    const char* name;
    std::function<void(Connection& to_g, const std::string& folder, int nightly, int other)> act;
    bool other_runs = false;  // S runs the other item once it is free to
};

void PrintTo(const WriteAtTheEnd& c, std::ostream* out) {
    *out << c.name;
}

class WriteAtTheEndTest : public TwoSchedulersTest, public ::testing::WithParamInterface<WriteAtTheEnd> {};

// S's run ends while the mail server, paused, holds its result mail, and G writes the schedule file
// meanwhile, as the row says. The run stays finished whatever G wrote: S's save of its end says so
// and lets its run lock go, G's list then shows OK(0) and repairs nothing, and neither program
// resumes or runs it again: its post-transfer command ran once, and one mail went out.
TEST_P(WriteAtTheEndTest, AFinishedRunStaysFinished) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const WriteAtTheEnd& c = GetParam();
    SmtpServer smtp;
    UseMailServer(smtp.Address());
    const std::string post_log = (home.root() / "post.log").string();
    const auto numbers =
        StoreItems({{"nightly", 3}, {"other", 1}}, [&](const std::string& name, CScheduledItem& item) {
            if (name == "other") {
                item.next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
                return;
            }
            item.run_post_commands = 1;
            item.post_commands = "echo begun >> '" + post_log + "'; echo completed >> '" + post_log + "'";
            item.mail_option = 2;
            item.recipients = "ann@example.com";
        });
    const int n = numbers.at("nightly"), other = numbers.at("other");
    {
        Paused mail(smtp);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        g = std::make_unique<SchedulerProgram>(second_runtime);
        ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
        Connection to_g(g->socket);
        to_g.List();
        ASSERT_TRUE(Until([&] { return Count(LogOf("nightly"), "Finished rc=0,Files transferred: 3") > 0; }))
            << ::testing::PrintToString(LogOf("nightly"));
        c.act(to_g, Folder(), n, other);
        // Run now makes the item due from this moment: the test clock goes on past it.
        if (c.other_runs) SetNow("20261214:090200");
    }
    // S's save of the run's end lets its run lock go.
    ASSERT_TRUE(Until([&] { return !RunLockHeld(n) && !smtp.Mails().empty(); }))
        << ::testing::PrintToString(LogOf("nightly"));
    Connection to_g(g->socket), to_s(s->socket);
    const auto block = to_g.List()[n];
    EXPECT_EQ(Value(block, "Retc:"), "OK(0)") << ::testing::PrintToString(block);
    EXPECT_EQ(Value(block, "LEND:"), "<none>") << ::testing::PrintToString(block);
    if (c.other_runs) {
        ASSERT_TRUE(RunEnds("other", other, nullptr)) << ::testing::PrintToString(LogOf("other"));
    }
    // A whole cycle of S's scheduler after G's list: a scheduler started anew cycles before it stops.
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");

    const auto log = LogOf("nightly");
    EXPECT_EQ(Count(log, "Unknown Termination"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Will be resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), "begun\ncompleted\n");
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].headers.at("to"), "ann@example.com");
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->running, 0);
    EXPECT_EQ(disk.at(n)->resume, 0);
    EXPECT_EQ(disk.at(n)->return_code, 0);
    EXPECT_EQ(When(disk.at(n)->next_run), "2026-12-15 09:00:00");
    for (auto* to : {&to_s, &to_g}) EXPECT_EQ(Value(to->List()[n], "Retc:"), "OK(0)");
    if (c.other_runs) {
        EXPECT_EQ(Count(LogOf("other"), "Started, enterprise/user"), 1u);
        EXPECT_EQ(Count(LogOf("other"), "Finished rc=0,Files transferred: 1"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SecondWrites, WriteAtTheEndTest,
    ::testing::Values(WriteAtTheEnd{"Write", [](Connection& to_g, const std::string&, int,
                                                int) { EXPECT_EQ(to_g.Ask("lwrt"), "ok"); }},
                      WriteAtTheEnd{"HoldOfAnother",
                                    [](Connection& to_g, const std::string&, int, int other) {
                                        EXPECT_EQ(to_g.Ask("hold " + std::to_string(other)), "ok");
                                        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
                                    }},
                      WriteAtTheEnd{"ChangeOfAnother",
                                    [](Connection& to_g, const std::string& folder, int, int other) {
                                        EXPECT_EQ(ChangeRecipients(to_g, folder, other), "ok");
                                    }},
                      // The run has ended: its item is G's to change, while its mail goes to
                      // whom the run had.
                      WriteAtTheEnd{"ChangeOfTheEndedRun",
                                    [](Connection& to_g, const std::string& folder, int nightly, int) {
                                        EXPECT_EQ(ChangeRecipients(to_g, folder, nightly), "ok");
                                        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
                                    }},
                      WriteAtTheEnd{"WriteUnderTheLock",
                                    [](Connection& to_g, const std::string&, int, int) {
                                        EXPECT_EQ(to_g.Ask("lock"), "ok");
                                        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
                                        EXPECT_EQ(to_g.Ask("ulck"), "ok");
                                    }},
                      WriteAtTheEnd{"RunOfAnother",
                                    [](Connection& to_g, const std::string&, int, int other) {
                                        EXPECT_EQ(to_g.Ask("run " + std::to_string(other)), "ok");
                                        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
                                    },
                                    true}),
    [](const ::testing::TestParamInfo<WriteAtTheEnd>& info) { return std::string(info.param.name); });

}  // namespace
