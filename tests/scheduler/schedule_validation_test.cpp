// The schedule dialog's OK without a window: its checks in order with their texts, the windows of
// hourly and every-n items, the next-run confirmations, and the store update with two owners.
#include <gtest/gtest.h>

#include <map>

#include "app/cabinet.h"
#include "engine/answers.h"
#include "scheduler/schedule_form.h"
#include "scheduler/schedule_validation.h"
#include "tests/scheduler/store_fixture.h"

namespace {

// Every clock value sits on one fixed date and differs only by hour and minute, with the remaining
// fields zero, so a case's time reads straight from its two numbers.
platform::SystemTime Clock(int h, int m) {
    return {2026, 12, 1, 14, static_cast<uint16_t>(h), static_cast<uint16_t>(m), 0, 0};
}

// Boxes answered from a table by the start of their text: questions Yes and OK unless told.
class TableHost : public ScheduleDialogHost {
  public:
    // Each text is recorded before it is answered. The answer comes from the first table key that
    // is a prefix of the text, taken in the map's sorted key order, so one key covers a box
    // whatever its variable tail, as "This transfer is scheduled" does for every next-run
    // confirmation. Without a match, a yes/no style gets IDYES and anything else IDOK, so by
    // default every question lets OK go on.
    uint32_t Box(const std::string& text, uint32_t style) override {
        boxes.push_back(text);
        for (const auto& [start, answer] : answers)
            if (text.compare(0, start.size(), start) == 0) return answer;
        if (style & engine::MB_YESNO) return engine::IDYES;
        return engine::IDOK;
    }
    // The pointer stays owned by the cabinets vector. A null result stands for a cabinet the host
    // does not know, which the validation treats as one that may encrypt.
    const CCabinet* FindCabinet(const std::string& name) override {
        for (const auto& c : cabinets)
            if (c->GetName() == name) return c.get();
        return nullptr;
    }
    bool MailSettingsMissing() override { return mail_missing; }
    void OpenSchedulingPreferences() override { ++preferences_opened; }
    void AddMessage(const std::string& text) override { messages.push_back(text); }
    void SendServerMessage(const std::string& text) override { server_messages.push_back(text); }
    // Both arguments are ignored. Clearing password makes the host report no saved password, which
    // brings up the cannot-be-run warning after a commit.
    std::string SavedPassword(const std::string&, const std::string&) override { return password; }

    // Keys are starts of box texts, not whole texts; a case adds one to turn the default Yes or OK
    // into No or Cancel.
    std::map<std::string, uint32_t> answers;
    std::vector<std::unique_ptr<CCabinet>> cabinets;
    bool mail_missing = false;
    int preferences_opened = 0;
    std::string password = "secret";
    std::vector<std::string> boxes, messages, server_messages;
};

// A new item made by an archiving dialog, with the form the dialog shows for it.
struct Scheduled {
    CScheduledItem item;
    ScheduleForm form;
    // The item is filled through the same entry the dialog uses, with one file row and replace on.
    // The form starts as a passing setup: a description that is not the prompt, a start date well
    // before the fixed now, and 10:00 in its times. Each case then changes only what it tests.
    Scheduled() {
        ScheduleDialogValues v;
        v.rows = {{0, "/home/ann/a.txt"}};
        v.entries_mode = true;
        v.archiving_list = true;
        v.cabinet = "Documents";
        v.enterprise = "ENT";
        v.userid = "bob";
        v.replace = 1;
        item.SetFromDialog(v);
        form.SetAllTimes(Clock(10, 0));
        form.start_date = Day(2026, 1, 1);
        form.description = "Nightly documents";
        form.replace = true;
    }
};

class ValidateScheduleTest : public SchedulerTest {
  protected:
    // old_next is an out-value of each call and lives in the fixture, so it persists between calls
    // made in one test.
    bool Validate(Scheduled& s) { return ValidateSchedule(s.form, s.item, context, host, &old_next); }
    TableHost host;
    OleDate old_next;
};

}  // namespace

// Each case: the form's changes, the answers, whether OK goes on and the last box shown before the
// confirmation of the next run (empty: none).
TEST_F(ValidateScheduleTest, ChecksInOrder) {
    using Setup = std::function<void(Scheduled&, TableHost&)>;
    // refusal holds the last box other than a next-run confirmation, so a case also proves that no
    // later check spoke after the one expected.
    struct Case {
        const char* name;
        Setup setup;
        bool passes;
        std::string refusal;
    };
    const std::string hourly_refusal =
        "Invalid time range for Hourly schedule item. Run time minute is not within time range.";
    const std::string every_refusal =
        "Invalid time range for Every n minute schedule item. Time range is less than schedule frequency.";
    const std::string kNextDay = "Time range extends into next day. Is this correct?";
    // Builds an hourly setup whose run minute is tried once per hour inside the window. For
    // 10:15-10:45, minute 30 gives 10:30, which is inside. Minute 50 gives 10:50 and minute 10
    // gives 11:10, both outside, so both get the same refusal.
    auto hourly = [](int sh, int sm, int eh, int em, int minute) {
        return [=](Scheduled& s, TableHost&) {
            s.form.frequency = kHourly;
            s.form.hourly_start = Clock(sh, sm);
            s.form.hourly_end = Clock(eh, em);
            s.form.minutes_past_hour = minute;
        };
    };
    // The window is fixed at 09:00-09:30, thirty minutes long. An n of 30 fits exactly and passes,
    // 60 is longer than the window and is refused, and 0 fails its own check first.
    auto every = [](int n) {
        return [=](Scheduled& s, TableHost&) {
            s.form.frequency = kEveryMinutes;
            s.form.every_start = Clock(9, 0);
            s.form.every_end = Clock(9, 30);
            s.form.every_minutes = n;
        };
    };
    const std::vector<Case> cases = {
        {"prompt with more words",
         [](Scheduled& s, TableHost&) { s.form.description = "Enter a new description x"; }, false,
         "Please specify a description for this item"},
        {"empty description", [](Scheduled& s, TableHost&) { s.form.description.clear(); }, false,
         "Please specify a description for this item"},
        {"22 characters of the prompt",
         [](Scheduled& s, TableHost&) { s.form.description = "Enter a new descriptio"; }, true, ""},
        {"start after until, before a bad once date",
         [](Scheduled& s, TableHost&) {
             // Both dates are bad, but only the between-dates text is the last box, so the date
             // range is checked before the once-only date.
             s.form.start_date = Day(2027, 1, 2);
             s.form.end_date = Day(2027, 1, 1);
             s.form.once_date = Day(2030, 1, 1);
         },
         false, "Invalid \"Between these dates\" range"},
        {"once after until",
         [](Scheduled& s, TableHost&) {
             // The once date is one day after until, so it falls outside the range while start and
             // until are themselves in order.
             s.form.end_date = Day(2026, 12, 31);
             s.form.once_date = Day(2027, 1, 1);
         },
         false, "Once only run date is not within Starting from and Until dates range."},
        {"hourly 10:15-10:45 at 30", hourly(10, 15, 10, 45, 30), true, ""},
        {"hourly 10:15-10:45 at 50", hourly(10, 15, 10, 45, 50), false, hourly_refusal},
        {"hourly 10:15-10:45 at 10 (11:10)", hourly(10, 15, 10, 45, 10), false, hourly_refusal},
        {"hourly 23:30-00:10 at 0, next day yes", hourly(23, 30, 0, 10, 0), true, kNextDay},
        {"hourly 23:30-00:10 at 20, next day yes", hourly(23, 30, 0, 10, 20), false, hourly_refusal},
        {"hourly 23:30-00:10, next day no",
         [&](Scheduled& s, TableHost& h) {
             // Reuses the midnight-crossing window that passes when the next-day question gets
             // Yes. Answering No stops OK and leaves the question itself as the last box. With
             // minute 20 the same window fails even after Yes, since 23:20 is before the start and
             // 00:20 is after the end.
             hourly(23, 30, 0, 10, 0)(s, h);
             h.answers[kNextDay] = engine::IDNO;
         },
         false, kNextDay},
        // The daily window as the dialog opens it at 10:37, untouched.
        {"hourly as opened",
         [](Scheduled& s, TableHost&) {
             // The hourly window and minute come from SetAllTimes alone here, so the values the
             // dialog opens with must be accepted together.
             s.form.SetAllTimes(Clock(10, 37));
             s.form.frequency = kHourly;
         },
         true, ""},
        {"every 30 as opened",
         [](Scheduled& s, TableHost&) {
             // The same holds for every-n: thirty minutes must fit the window that SetAllTimes
             // gives at 10:37.
             s.form.SetAllTimes(Clock(10, 37));
             s.form.frequency = kEveryMinutes;
             s.form.every_minutes = 30;
         },
         true, ""},
        {"every 60 in 09:00-09:30", every(60), false, every_refusal},
        {"every 30 in 09:00-09:30", every(30), true, ""},
        {"every 0", every(0), false, "Invalid value for every n minutes. Time must be greater than 0."},
        {"weekly without a day", [](Scheduled& s, TableHost&) { s.form.frequency = kWeekly; }, false,
         "Please specify at least one day of the week"},
        {"repeated without replace, no",
         [](Scheduled& s, TableHost& h) {
             // A daily item sends the same file on each run, so with replace off the question is
             // asked. Only its No answer turns OK back.
             s.form.frequency = kDaily;
             s.form.replace = false;
             h.answers["You have scheduled a file to be transferred more than once"] = engine::IDNO;
         },
         false,
         "You have scheduled a file to be transferred more than once but have not specified replace.\nThis "
         "could "
         "cause subsequent transfers to fail.\nDo you wish to continue?"},
        {"versions with period 0",
         [](Scheduled& s, TableHost&) {
             // The number of versions is valid, so the refusal comes from the period of 0 days
             // alone.
             s.form.keep_versions = true;
             s.form.versions_period = "0";
             s.form.number_of_versions = "3";
         },
         false, "Please specify a retention period greater than 0 days."},
        {"on failure without recipients", [](Scheduled& s, TableHost&) { s.form.mail_option = 1; }, false,
         "Please specify a recipient for email notifications"},
        {"confirmation cancelled",
         [](Scheduled& s, TableHost& h) {
             // Cancel on the confirmation stops OK. Because confirmations are filtered out, the
             // expected refusal is empty, which means no other box was shown.
             s.form.frequency = kDaily;
             h.answers["This transfer is scheduled"] = engine::IDCANCEL;
         },
         false, ""},
    };
    // Each case starts from a fresh item, form and host, so answers and recorded boxes never carry
    // over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduled s;
        host = TableHost();
        c.setup(s, host);
        EXPECT_EQ(Validate(s), c.passes);
        std::vector<std::string> shown;
        // rfind with position 0 matches only at the start, so this keeps every box that is not a
        // next-run confirmation.
        for (const auto& b : host.boxes)
            if (b.rfind("This transfer is scheduled", 0) != 0) shown.push_back(b);
        EXPECT_EQ(shown.empty() ? std::string() : shown.back(), c.refusal);
    }
}

TEST_F(ValidateScheduleTest, WritesTheItemAndItsFirstList) {
    Scheduled s;
    // A deleted list goes in front and a new list goes behind, so the dialog's list is the first
    // live one, at index 1, with one live list after it.
    s.item.lists.insert(s.item.lists.begin(), std::make_unique<CScheduledItemFileList>());
    s.item.lists.front()->deleted = 1;
    s.item.lists.push_back(std::make_unique<CScheduledItemFileList>());
    s.form.frequency = kMonthly;
    s.form.day_of_month = 31;
    s.form.monthly_time = Clock(8, 0);
    s.form.replace_older = true;
    s.form.single_retrieval = true;
    s.form.unlimited_retries = true;
    s.form.shutdown = true;
    s.form.run_post = true;
    // Choice 0 with an unknown cabinet gives a runtime pass phrase. The second call, with a known
    // cabinet that does not encrypt, must clear it.
    s.form.passphrase_choice = 0;
    ASSERT_TRUE(Validate(s));
    // day_of_month is written as text, and unlimited retries are stored as -1.
    EXPECT_EQ(s.item.day_of_month, "31");
    EXPECT_EQ(s.item.retry_limit, -1);
    EXPECT_EQ(s.item.shutdown, 1);
    EXPECT_EQ(s.item.run_post_commands, 1);
    const auto& active = *s.item.lists[1];
    // replace_older on the form becomes replace mode 2 on the first live list, while the later
    // live list keeps mode 0. Single retrieval reaches the later live list too, but not the
    // deleted one.
    EXPECT_EQ(active.GetReplaceMode(), 2);
    EXPECT_TRUE(active.runtime_pass_phrase);  // the cabinet is not known: it may encrypt
    EXPECT_TRUE(s.item.lists[2]->single_retrieval);
    EXPECT_FALSE(s.item.lists[0]->single_retrieval);  // deleted lists are left alone
    EXPECT_EQ(s.item.lists[2]->GetReplaceMode(), 0);  // the options go to the first list only
    // A cabinet that does not encrypt never asks for the pass phrase at run time.
    host.cabinets.push_back(std::make_unique<CCabinet>());
    // The cabinet takes the dialog's cabinet name, so FindCabinet now finds it and its encrypt
    // setting decides.
    host.cabinets.back()->SetName("Documents");
    host.cabinets.back()->SetEncrypt(false);
    ASSERT_TRUE(Validate(s));
    EXPECT_FALSE(s.item.lists[1]->runtime_pass_phrase);
}

TEST_F(ValidateScheduleTest, ConfirmationsPerFrequency) {
    // Now is Monday 2026-12-14 10:00.
    struct Case {
        std::function<void(ScheduleForm&)> setup;
        std::string text;
    };
    // Repeating items end with this text after the form's untouched end date; the once-only text
    // has no until part.
    const std::string until = " until Friday, December 31, 9999";
    const std::vector<Case> cases = {
        {[](ScheduleForm& f) {
             // A once-only item names its full date with the year, plus its time.
             f.frequency = kOnce;
             f.once_date = Day(2026, 12, 20);
             f.once_time = Clock(14, 5);
         },
         "This transfer is scheduled to run once only at Sunday, December 20, 2026 02:05 PM"},
        {[](ScheduleForm& f) {
             f.frequency = kHourly;
             // Now is 10:00 and 10:30 lies inside 08:00-18:00, so the first run is today.
             f.minutes_past_hour = 30;
             f.hourly_start = Clock(8, 0);
             f.hourly_end = Clock(18, 0);
         },
         "This transfer is scheduled to run hourly at 30 minutes past the hour between 08:00 AM and 06:00 PM "
         "daily\nfrom Monday, December 14, 2026 10:30 AM" +
             until},
        {[](ScheduleForm& f) {
             // 02:00 has already passed at 10:00, so the first run is the next day, Tuesday the
             // 15th.
             f.frequency = kDaily;
             f.daily_time = Clock(2, 0);
         },
         "This transfer is scheduled to run daily at 02:00 AM\nfrom Tuesday, December 15" + until},
        {[](ScheduleForm& f) {
             f.frequency = kWeekly;
             // Indices 1 and 4 print as Mon and Thur. Monday's 09:30 has already passed, so the
             // first run is Thursday the 17th.
             f.weekdays[1] = f.weekdays[4] = true;
             f.weekly_time = Clock(9, 30);
         },
         "This transfer is scheduled to run every Mon,Thur, at 09:30 AM\nfrom Thursday, December 17" + until},
        {[](ScheduleForm& f) {
             f.frequency = kMonthly;
             // Day 5 of December has passed, so the first run is 5 January.
             f.day_of_month = 5;
             f.monthly_time = Clock(8, 0);
         },
         "This transfer is scheduled to run on day 5 of each month at 08:00 AM\nfrom Tuesday, January 05" +
             until},
        {[](ScheduleForm& f) {
             f.frequency = kEveryMinutes;
             f.every_minutes = 15;
             f.every_start = Clock(0, 0);
             f.every_end = Clock(23, 59);
         },
         "This transfer is scheduled to run every 15 minutes between 12:00 AM and 11:59 PM daily\nfrom "
         "Monday, "
         "December 14, 2026 10:00 AM" +  // a new every-n item runs at once
             until},
    };
    for (const Case& c : cases) {
        Scheduled s;
        c.setup(s.form);
        // The host is replaced after Scheduled is built and before the call, so the last recorded
        // box is this case's confirmation.
        host = TableHost();
        ASSERT_TRUE(Validate(s)) << c.text;
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_EQ(host.boxes.back(), c.text);
    }
    // An unchanged next run is not confirmed again.
    Scheduled s;
    s.form.frequency = kDaily;
    s.form.daily_time = Clock(2, 0);
    // The second call on the same, unchanged item finds the same next run and shows no box.
    // Resetting the host in between leaves only the second call's boxes to check.
    ASSERT_TRUE(Validate(s));
    host = TableHost();
    ASSERT_TRUE(Validate(s));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(ValidateScheduleTest, MailSettingsQuestionEitherWayGoesOn) {
    // Missing mail settings raise a warning whose Yes opens the preferences once and whose No does
    // not. Neither answer stops OK, and the mail option and recipients still reach the item.
    for (uint32_t answer : {engine::IDYES, engine::IDNO}) {
        Scheduled s;
        host = TableHost();
        host.mail_missing = true;
        host.answers["WARNING: Sender email"] = answer;
        s.form.mail_option = 2;
        s.form.recipients = "ann@example.com";
        EXPECT_TRUE(Validate(s));
        EXPECT_EQ(host.preferences_opened, answer == engine::IDYES ? 1 : 0);
        EXPECT_EQ(s.item.mail_option, 2);
        EXPECT_EQ(s.item.recipients, "ann@example.com");
    }
}

TEST(ScheduleFormTest, LoadsAndEnables) {
    CScheduledItem item(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    // The stored value 9 loads as kOnce, and a retry limit of -1 loads as unlimited retries.
    item.frequency = 9;
    item.retry_limit = -1;
    item.mail_option = 0;
    auto deleted = std::make_unique<CScheduledItemFileList>();
    // The deleted list comes first, so the options must be read from the second, live list.
    deleted->deleted = 1;
    deleted->replace = 1;
    item.lists.push_back(std::move(deleted));
    auto list = std::make_unique<CScheduledItemFileList>();
    list->cabinet = "Local";
    list->only_changed = 1;
    list->replace = 1;
    list->replace_older = 1;
    list->runtime_pass_phrase = 0;
    item.lists.push_back(std::move(list));
    CCabinet local;
    local.SetName("Local");
    local.SetLocal(true);
    local.SetEncrypt(false);

    ScheduleForm form;
    form.LoadFromItem(item);
    EXPECT_EQ(form.frequency, kOnce);
    EXPECT_TRUE(form.unlimited_retries);
    // The lookup returns the local cabinet by name. only_changed then reads false although the
    // list has it set, and a cabinet that does not encrypt disables the pass phrase. Replace
    // together with replace_older gives mode 2, and runtime_pass_phrase 0 gives choice 1.
    form.LoadFileListOptions(item, [&](const std::string& n) { return n == "Local" ? &local : nullptr; });
    EXPECT_FALSE(form.only_changed);  // a local-storage cabinet
    EXPECT_EQ(form.ReplaceMode(), 2);
    EXPECT_EQ(form.passphrase_choice, 1);
    EXPECT_FALSE(form.passphrase_enabled);
    // A null lookup finds nothing, so the list's only_changed shows through and the pass phrase
    // stays enabled.
    form.LoadFileListOptions(item, nullptr);  // no such cabinet: it may encrypt
    EXPECT_TRUE(form.only_changed);
    EXPECT_TRUE(form.passphrase_enabled);

    // For daily, its own time control is enabled, and none of the other frequencies' controls
    // listed below are.
    EXPECT_TRUE(FrequencyControlEnabled(kDaily, ScheduleControl::kDailyTime));
    for (auto c : {ScheduleControl::kOnceDate, ScheduleControl::kWeeklyTime, ScheduleControl::kMonthlyTime,
                   ScheduleControl::kMinutesPast, ScheduleControl::kEveryStart})
        EXPECT_FALSE(FrequencyControlEnabled(kDaily, c));
    // {replace, keep} -> {fields, replace, keep}
    EXPECT_EQ(VersionControls(false, false).keep_versions, true);
    // Replace on without keep disables keep. Keep on without replace disables replace and enables
    // the version fields. With both on, keep stays enabled.
    EXPECT_EQ(VersionControls(true, false).keep_versions, false);
    EXPECT_EQ(VersionControls(false, true).replace, false);
    EXPECT_EQ(VersionControls(false, true).version_fields, true);
    EXPECT_EQ(VersionControls(true, true).keep_versions, true);
}

TEST(ScheduleFormTest, DescriptionEntriesAndPickerFormat) {
    // Lines are split at the first colon into number and text, so "12:Nightly: docs" keeps its
    // second colon. A line without a colon is dropped, and "3:" gives an empty text. The prompt
    // entry comes first with number 0, and it has its longer wording only when previous schedules
    // are offered; passing false ignores the lines.
    const auto entries = BuildDescriptionEntries(true, {"12:Nightly: docs", "bad line", "3:"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text,
              "Enter a new description -or- Select a previous schedule to add this transfer to");
    EXPECT_EQ(entries[0].number, 0);
    EXPECT_EQ(entries[1].text, "Nightly: docs");
    EXPECT_EQ(entries[1].number, 12);
    EXPECT_EQ(entries[2].text, "");
    EXPECT_EQ(BuildDescriptionEntries(false, {"12:x"}).size(), 1u);
    EXPECT_EQ(BuildDescriptionEntries(false, {})[0].text, "Enter a new description");

    // Seconds are dropped. A 12-hour h without a marker gains AP, an existing a marker is kept,
    // 24-hour HH gets no marker, and a dot separator stays.
    const std::pair<const char*, const char*> formats[] = {
        {"h:mm:ss AP", "h:mm AP"}, {"HH:mm:ss", "HH:mm"}, {"h:mm", "h:mm AP"},
        {"hh:mm:s a", "hh:mm a"},  {"h.mm", "h.mm AP"},
    };
    for (const auto& [in, out] : formats) EXPECT_EQ(PickerTimeFormat(in), out) << in;
}

// ---- the store update ----

class CommitScheduleTest : public StoreTest {
  protected:
    TableHost host;
};

TEST_F(CommitScheduleTest, NewExistingAndPreviousSchedule) {
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    // Two owners share one store: one item belongs to another user and one to the owner under
    // test, so that owner's description list has a single entry.
    ASSERT_TRUE(store->AddItem(Item(0, "theirs", "ENT", "carol"), "ENT", "carol"));
    ASSERT_TRUE(store->AddItem(Item(0, "mine"), "ENT", "bob"));
    std::vector<std::string> descriptions;
    store->GetDescriptions(&descriptions, "ENT", "bob");
    ASSERT_EQ(descriptions.size(), 1u);
    // The description line starts with the item's number before a colon, and stoi reads that
    // number.
    const int mine = std::stoi(descriptions[0]);

    // A new item is added with its two message-log lines and its server text.
    Scheduled s;
    s.form.frequency = kDaily;
    s.form.daily_time = Clock(2, 0);
    OleDate old;
    ASSERT_TRUE(ValidateSchedule(s.form, s.item, context, host, &old));
    // The validated item is cloned into a shared pointer, the form CommitSchedule takes; adding it
    // makes three items in the store.
    auto added = s.item.Clone();
    auto shared = std::shared_ptr<CScheduledItem>(std::move(added));
    ASSERT_TRUE(CommitSchedule(*store, shared, old, "ENT", "bob", host));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0], "Added Item " + shared->number_text + " desc: Nightly documents");
    // The next run is Tuesday 02:00 because 02:00 has already passed on the fixed date.
    EXPECT_EQ(host.messages[1], "Next run Tuesday, December 15, 2026 02:00 AM Desc: Nightly documents");
    ASSERT_EQ(host.server_messages.size(), 1u);
    // No changed-from part appears in the server text for a newly added item.
    EXPECT_EQ(host.server_messages[0], "owner:ENT/bob sched=\"" + shared->number_text +
                                           ":Nightly documents\" rc=0 next=20261215-020000");
    EXPECT_EQ(store->Count(), 3u);

    // The new transfer added to a previous schedule: its list goes in front, no item is added.
    auto previous = store->FindItem(mine, "ENT", "bob");
    const size_t lists_before = previous->lists.size();
    // The chosen schedule is a clone, so the store's own copy changes only through CommitSchedule.
    auto chosen = std::shared_ptr<CScheduledItem>(previous->Clone());
    Scheduled more;
    // The new transfer's list goes to the front of the chosen schedule's lists, and its form keeps
    // the schedule's own description.
    chosen->lists.insert(chosen->lists.begin(), std::move(more.item.lists.front()));
    more.form.description = "mine";
    more.form.frequency = kDaily;
    more.form.daily_time = Clock(3, 0);
    host = TableHost();
    // Even with no saved password the commit succeeds; it then warns that the item cannot be run.
    host.password.clear();
    ASSERT_TRUE(ValidateSchedule(more.form, *chosen, context, host, &old));
    // Updating an existing item writes no message-log lines, only the server text, which now ends
    // with the run it replaced.
    ASSERT_TRUE(CommitSchedule(*store, chosen, old, "ENT", "bob", host));
    EXPECT_EQ(store->Count(), 3u);
    previous = store->FindItem(mine, "ENT", "bob");
    ASSERT_EQ(previous->lists.size(), lists_before + 1);
    EXPECT_EQ(previous->lists.front()->files, std::vector<std::string>{"/home/ann/a.txt"});
    EXPECT_EQ(previous->time_of_day.hour, 3);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(host.server_messages.size(), 1u);
    EXPECT_EQ(host.server_messages[0], "owner:ENT/bob sched=\"" + previous->number_text +
                                           ":mine\" rc=0 next=20261215-030000 changed from=20261215-090000");
    EXPECT_EQ(host.boxes.back(),
              "WARNING: Password is not saved for enterprise/user ENT/bob.\nSchedule Item " +
                  previous->number_text + " (mine) cannot be run.");

    // A running item is left alone, and another owner's number is not found.
    previous->running = 1;
    host = TableHost();
    // previous points into the store, so setting its running flag makes the update refuse.
    EXPECT_FALSE(CommitSchedule(*store, chosen, old, "ENT", "bob", host));
    EXPECT_EQ(host.boxes, std::vector<std::string>{"Update of schedule failed, item is running."});
    previous->running = 0;
    // So is one that another program keeps running in the same schedule file.
    {
        // A second store on the same file marks the item running and saves it, while the first
        // store's copy says it is not running. The refusal shows that the commit consults the
        // saved file.
        auto other = MakeStore();
        ASSERT_TRUE(other->LoadAndRepair());
        other->FindItem(mine, "ENT", "bob")->running = 1;
        ASSERT_TRUE(other->Save());
        host = TableHost();
        EXPECT_FALSE(CommitSchedule(*store, chosen, old, "ENT", "bob", host));
        EXPECT_EQ(host.boxes, std::vector<std::string>{"Update of schedule failed, item is running."});
        other->FindItem(mine, "ENT", "bob")->running = 0;
        ASSERT_TRUE(other->Save());
    }
    // The first two items hold numbers 1 and 2, so this picks the other user's item. Looking that
    // number up for this owner finds nothing, which is reported as a deleted item.
    chosen->SetNumber(mine == 1 ? 2 : 1);  // carol's: none of bob's, as one deleted meanwhile
    host = TableHost();
    EXPECT_FALSE(CommitSchedule(*store, chosen, old, "ENT", "bob", host));
    EXPECT_EQ(host.boxes, std::vector<std::string>{"Update of schedule failed, item was deleted."});
}

TEST(ScheduleResultTextTest, DescriptionIsMadeSafe) {
    CScheduledItem item(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    item.enterprise = "ENT";
    item.userid = "bob";
    item.SetNumber(7);
    item.description = "a \"quoted\" (x)\tend";
    item.next_run = OleDate::Complete();
    // Quotes, parentheses and tabs in the description each become a space, so `a "quoted"
    // (x)\tend` gives "a  quoted   x  end" and stays inside the quoted field. Complete prints as
    // the word Complete.
    EXPECT_EQ(ScheduleResultText(item, OleDate::Complete()),
              "owner:ENT/bob sched=\"7:a  quoted   x  end\" rc=0 next=Complete changed from=Complete");
    // A default OleDate as the old run leaves out the changed-from part, while Complete as the old
    // run prints it even though it equals the next run.
    EXPECT_EQ(ScheduleResultText(item, OleDate()),
              "owner:ENT/bob sched=\"7:a  quoted   x  end\" rc=0 next=Complete");
}
