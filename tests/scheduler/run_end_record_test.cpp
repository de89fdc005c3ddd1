// A run's kept end on disk: held by its writer until it is reported, taken once by a program that
// finds it after its writer is gone, and a record that cannot be read put aside.
#include "scheduler/run_end_record.h"

#include <filesystem>
#include <fstream>

#include "tests/scheduler/store_fixture.h"

namespace {

namespace fs = std::filesystem;

class RunEndRecordTest : public StoreTest {
  protected:
    RunEndRecord Kept() const {
        RunEndRecord record;
        record.number = 7;
        record.number_text = "7";
        record.description = "Nightly";
        record.last_run_started = OleDate::FromParts(2026, 12, 14, 9, 1, 0);
        record.last_run_finished = OleDate::FromParts(2026, 12, 14, 9, 2, 30);
        record.next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
        record.return_code = 8;
        record.complete = 1;
        record.finished = "Finished rc=8,Files transferred: 2";
        record.log_mark = {folder + "/PellarySched261214.log", 4096, folder + "/PellarySched261215.log"};
        record.mail = 1;
        record.recipients = "ann@example.com";
        record.subject = "KOBL \"Nightly\" Finished rc=8,Files transferred: 2";
        record.body = "09:01 AM Item 7 (Nightly): Started\n";
        return record;
    }
};

TEST_F(RunEndRecordTest, AKeptEndIsTakenOnceAndOnlyWhenItsWriterIsGone) {
    const RunEndRecord kept = Kept();
    auto writer = std::make_unique<RunEndFile>(folder, 7);
    ASSERT_TRUE(writer->Write(kept));
    EXPECT_EQ(RunEndNumbers(folder), std::vector<int>{7});
    RunEndRecord read;
    // Its program is still reporting it.
    EXPECT_EQ(RunEndFile(folder, 7).Take(&read), 0);
    // Gone as a killed program goes: the file stays, its hold does not.
    writer.reset();
    RunEndFile first(folder, 7);
    ASSERT_EQ(first.Take(&read), 1);
    EXPECT_EQ(read.Store(), kept.Store());
    EXPECT_TRUE(ReadRunEnd(folder, 7, &read));
    EXPECT_EQ(RunEndFile(folder, 7).Take(&read), 0) << "taken twice";
    first.Remove();
    EXPECT_FALSE(fs::exists(RunEndPath(folder, 7)));
    EXPECT_EQ(RunEndFile(folder, 7).Take(&read), 0);
    EXPECT_TRUE(RunEndNumbers(folder).empty());
}

// A later run of the item keeps its own end in the same place: the report of the earlier one,
// ending, leaves it there.
TEST_F(RunEndRecordTest, TheReportOfAnEarlierEndLeavesALaterOne) {
    RunEndRecord kept = Kept();
    ASSERT_TRUE(RunEndFile(folder, 7).Write(kept));
    RunEndFile reporter(folder, 7);
    RunEndRecord read;
    ASSERT_EQ(reporter.Take(&read), 1);
    kept.last_run_started = OleDate::FromParts(2026, 12, 15, 9, 1, 0);
    RunEndFile later(folder, 7);
    ASSERT_TRUE(later.Write(kept));
    reporter.Remove();
    ASSERT_TRUE(ReadRunEnd(folder, 7, &read));
    EXPECT_EQ(read.Store(), kept.Store());
}

TEST_F(RunEndRecordTest, ARecordThatCannotBeReadIsPutAside) {
    const std::string whole = Kept().Store();
    const std::vector<std::string> damaged = {"", whole.substr(0, whole.size() - 1), whole + "x",
                                              std::string(1, '\x02') + whole.substr(1)};
    for (const std::string& bytes : damaged) {
        std::ofstream(RunEndPath(folder, 7), std::ios::binary) << bytes;
        RunEndFile file(folder, 7);
        RunEndRecord read;
        RunEndRecord plain;
        EXPECT_FALSE(ReadRunEnd(folder, 7, &plain));
        ASSERT_EQ(file.Take(&read), -1);
        file.PutAside();
        EXPECT_FALSE(fs::exists(RunEndPath(folder, 7)));
        EXPECT_TRUE(fs::exists(RunEndPath(folder, 7) + ".damaged"));
        EXPECT_TRUE(RunEndNumbers(folder).empty());
    }
    // A record of one item under another's name is not that item's.
    std::ofstream(RunEndPath(folder, 8), std::ios::binary) << whole;
    RunEndRecord read;
    EXPECT_FALSE(ReadRunEnd(folder, 8, &read));
    EXPECT_EQ(RunEndFile(folder, 8).Take(&read), -1);
}

}  // namespace
