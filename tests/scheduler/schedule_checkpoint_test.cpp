// An item's checkpoint on disk: the whole record, the position beside it, and resuming from them.
#include "scheduler/schedule_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "tests/scheduler/store_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class CheckpointTest : public StoreTest {
  protected:
    CheckpointTest() {
        item = Item(7, "Nightly");
        for (int i = 1; i <= 8; ++i) files.push_back("/data/f" + std::to_string(i));
    }

    // A run's state at its start: two private lists, the second current, eight files to go.
    CheckpointState Start() const {
        CheckpointState state;
        state.folders = {"/data/sub1", "/data/sub2"};
        state.files = files;
        state.pass_phrase = "secret phrase";
        for (const char* cabinet : {"First", "Second"}) {
            auto list = std::make_unique<CScheduledItemFileList>();
            list->cabinet = cabinet;
            list->files = {"/data"};
            state.lists.push_back(std::move(list));
        }
        state.current_list = 1;
        return state;
    }
    // The state just before the n-th file (from 1) is handed out.
    static void Before(CheckpointState& state, int n) {
        state.file_index = n - 1;
        state.file_count = n - 1;
        state.current_name = n > 1 ? state.files[static_cast<size_t>(n - 2)] : "";
        state.local_target = n > 1 ? "/restore" + state.current_name : "";
    }
    std::string CheckpointPath() const { return folder + "/Checkpoint_7"; }
    std::string RecordOf(const CheckpointState& state) {
        platform::ArchiveWriter w;
        EXPECT_EQ(state.Serialize(w, context, item.get()), 0);
        return w.Take();
    }

    std::shared_ptr<CScheduledItem> item;
    Lines files;
};

TEST_F(CheckpointTest, ARunInterruptedDuringItsFifthFileResumesWithIt) {
    CItemCheckpoint writer(folder, 7, context);
    CheckpointState state = Start();
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    const std::string whole = ReadBytes(CheckpointPath());
    for (int n = 1; n <= 5; ++n) {
        Before(state, n);
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
    }
    EXPECT_EQ(ReadBytes(CheckpointPath()), whole);  // only the position was written per file

    CItemCheckpoint reader(folder, 7, context);
    CheckpointState resumed;
    ASSERT_TRUE(reader.ReadCheckpoint(*item, &resumed));
    EXPECT_EQ(resumed.files[static_cast<size_t>(resumed.file_index)], "/data/f5");
    EXPECT_EQ(resumed.file_count, 4);
    EXPECT_EQ(resumed.current_name, "/data/f4");
    EXPECT_EQ(resumed.local_target, "/restore/data/f4");
    EXPECT_EQ(resumed.pass_phrase, "secret phrase");
    EXPECT_EQ(resumed.folders, state.folders);
    ASSERT_EQ(resumed.lists.size(), 2u);
    EXPECT_EQ(*resumed.lists[0], *state.lists[0]);
    EXPECT_EQ(*resumed.lists[1], *state.lists[1]);
    EXPECT_EQ(resumed.current_list, 1);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CheckpointTest, TheRecordKeepsItsByteLayout) {
    CheckpointState state = Start();
    Before(state, 3);
    state.result = CheckpointResult{8, 1};
    const std::string bytes = RecordOf(state);
    // schema 25; two folders; index 2; eight files ...
    const std::string head = Bytes({25, 0, 0, 0, 2, 0, 10}) + "/data/sub1" + Bytes({10}) + "/data/sub2" +
                             Bytes({2, 0, 0, 0, 8, 0, 8}) + "/data/f1";
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    // ... the last four values: current list 1, file count 2, and the run's result so far: return
    // code 8, one file transferred.
    EXPECT_EQ(bytes.substr(bytes.size() - 16), Bytes({1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0}));
    CheckpointState read;
    platform::ArchiveReader r(bytes);
    ASSERT_EQ(read.Serialize(r, context, item.get()), 0);
    EXPECT_EQ(read.result, state.result);
    EXPECT_EQ(RecordOf(read), bytes);
}

// A checkpoint that an earlier version wrote (schema 24, its positions without the run's result)
// still resumes the run where it was; it knows no result.
TEST_F(CheckpointTest, ACheckpointWrittenBeforeResultsWereKeptStillResumes) {
    CheckpointState state = Start();
    Before(state, 3);
    const std::string current = RecordOf(state);
    const std::string earlier = Bytes({24, 0, 0, 0}) + current.substr(4, current.size() - 4 - 8);
    WriteBytes(CheckpointPath(), earlier);
    CheckpointPosition position{
        static_cast<int64_t>(earlier.size()), CheckpointCrc(earlier), 4, 4, "/data/f4", "/restore/data/f4"};
    WriteBytes(CheckpointPath() + ".pos", FramePosition(position.Store(), 1));

    CheckpointState resumed;
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed));
    EXPECT_EQ(resumed.files[static_cast<size_t>(resumed.file_index)], "/data/f5");
    EXPECT_EQ(resumed.file_count, 4);
    EXPECT_EQ(resumed.current_name, "/data/f4");
    EXPECT_EQ(resumed.folders, state.folders);
    EXPECT_FALSE(resumed.result);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(boxes.empty());
}

// Each position carries the run's result when it was written: a resume takes the one of the
// position it goes on from, not the whole record's, which is older.
TEST_F(CheckpointTest, AResumeKeepsTheResultOfItsPosition) {
    CItemCheckpoint writer(folder, 7, context);
    CheckpointState state = Start();
    state.result = CheckpointResult{};
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    for (int n = 1; n <= 5; ++n) {
        Before(state, n);
        // The second file failed; the others were stored.
        state.result = CheckpointResult{n > 2 ? 8 : 0, n > 2 ? n - 2 : n - 1};
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
    }
    CheckpointState resumed;
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed));
    EXPECT_EQ(resumed.file_count, 4);
    EXPECT_EQ(resumed.result, (CheckpointResult{8, 3}));

    // The fifth position cut short: the fourth one's result goes with the fourth one's position.
    const std::string fifth = ReadBytes(CheckpointPath() + ".pos");
    WriteBytes(CheckpointPath() + ".pos", fifth.substr(0, fifth.size() - 1));
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed));
    EXPECT_EQ(resumed.file_count, 3);
    EXPECT_EQ(resumed.result, (CheckpointResult{8, 2}));
    EXPECT_TRUE(boxes.empty());
}

// A position whose count or result no run can have is not taken: the resume goes on from the
// newest position that a run wrote, and a count near the end of its range never runs over.
TEST_F(CheckpointTest, APositionNoRunCanHaveIsNotTaken) {
    constexpr int32_t kTop = 2147483647;
    const struct {
        const char* name;
        int32_t file_count;
        CheckpointResult result;
    } cases[] = {
        {"the highest return code", 4, {kTop, 3}},
        {"a return code above a cut run's", 4, {22, 3}},
        {"the highest count", kTop, {8, kTop}},
        {"a count past a billion", kMostCheckpointFiles + 1, {8, 3}},
        {"more files transferred than handed out", 4, {8, 5}},
    };
    for (const auto& c : cases) {
        RemoveCheckpoint(folder, 7);
        CItemCheckpoint writer(folder, 7, context);
        CheckpointState state = Start();
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
        Before(state, 3);
        state.result = CheckpointResult{8, 1};
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
        Before(state, 5);
        state.file_count = c.file_count;
        state.result = c.result;
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));

        CheckpointState resumed;
        ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed)) << c.name;
        EXPECT_EQ(resumed.file_count, 2) << c.name;
        EXPECT_EQ(resumed.files[static_cast<size_t>(resumed.file_index)], "/data/f3") << c.name;
        EXPECT_EQ(resumed.result, (CheckpointResult{8, 1})) << c.name;
    }
    // The bounds themselves are a run's.
    EXPECT_TRUE(CheckpointCountPossible(kMostCheckpointFiles, CheckpointResult{21, kMostCheckpointFiles}));
    EXPECT_TRUE(CheckpointCountPossible(0, std::nullopt));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CheckpointTest, AMissingCheckpointRestartsSilently) {
    CItemCheckpoint reader(folder, 7, context);
    CheckpointState state;
    EXPECT_FALSE(reader.ReadCheckpoint(*item, &state));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CheckpointTest, BadCheckpointsAreRefusedWithTheirMessages) {
    const std::string disabled = "Resume disabled due to bad checkpoint file " + CheckpointPath();
    const std::string not_read = "Error on " + CheckpointPath() + "\nCheckpoint not read.";
    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
        Lines texts;
    } cases[] = {
        {"a newer schema",
         [](std::string b) {
             b[0] = 26;
             return b;
         },
         {"Bad Schedule Item Enumerator Version", disabled}},
        {"current list past the chain",
         [](std::string b) {
             b[b.size() - 16] = 2;
             return b;
         },
         {disabled}},
        {"negative current list",
         [](std::string b) {
             b.replace(b.size() - 16, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
             return b;
         },
         {disabled}},
        {"negative return code",
         [](std::string b) {
             b.replace(b.size() - 8, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
             return b;
         },
         {disabled}},
        // Two files were handed out before the third: no run counts past them or has this code.
        {"a return code no run has",
         [](std::string b) {
             b.replace(b.size() - 8, 4, Bytes({0xFF, 0xFF, 0xFF, 0x7F}));
             return b;
         },
         {disabled}},
        {"more files transferred than handed out",
         [](std::string b) {
             b.replace(b.size() - 4, 4, Bytes({3, 0, 0, 0}));
             return b;
         },
         {disabled}},
        {"a count at the end of the range",
         [](std::string b) {
             b.replace(b.size() - 12, 4, Bytes({0xFF, 0xFF, 0xFF, 0x7F}));
             return b;
         },
         {disabled}},
        {"file index past the files",
         [](std::string b) {
             const size_t index = 4 + 2 + 11 + 11;
             return b.substr(0, index) + '\x09' + b.substr(index + 1);
         },
         {disabled}},
        {"cut short", [](std::string b) { return b.substr(0, b.size() - 3); }, {not_read}},
        {"empty", [](std::string) { return std::string(); }, {not_read}},
    };
    for (const auto& c : cases) {
        CheckpointState state = Start();
        Before(state, 3);
        WriteBytes(CheckpointPath(), c.damage(RecordOf(state)));
        log.lines.clear();
        boxes.clear();
        CItemCheckpoint reader(folder, 7, context);
        CheckpointState read;
        EXPECT_FALSE(reader.ReadCheckpoint(*item, &read)) << c.name;
        EXPECT_EQ(BoxTexts(), c.texts) << c.name;
        EXPECT_EQ(log.Texts(), c.texts) << c.name;
    }
}

TEST_F(CheckpointTest, ABadListRecordIsLoggedAndDisablesResume) {
    std::string bytes = RecordOf(Start());
    // The first list's schema, after its cabinet "First" and its empty class: one newer than ours.
    bytes[bytes.find("First") + 5 + 1] = 11;
    WriteBytes(CheckpointPath(), bytes);
    CItemCheckpoint reader(folder, 7, context);
    CheckpointState read;
    EXPECT_FALSE(reader.ReadCheckpoint(*item, &read));
    const Lines texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[texts.size() - 2], "Bad File List in Schedule");
    EXPECT_EQ(texts.back(), "Resume disabled due to bad checkpoint file " + CheckpointPath());
}

TEST_F(CheckpointTest, APositionCutShortLeavesTheOneBeforeIt) {
    CItemCheckpoint writer(folder, 7, context);
    CheckpointState state = Start();
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    for (int n = 1; n <= 5; ++n) {
        Before(state, n);
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
    }
    // The fifth position went to the first file, the fourth to the second.
    const std::string fifth = ReadBytes(CheckpointPath() + ".pos");
    WriteBytes(CheckpointPath() + ".pos", fifth.substr(0, fifth.size() - 1));
    CheckpointState resumed;
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed));
    EXPECT_EQ(resumed.files[static_cast<size_t>(resumed.file_index)], "/data/f4");
    EXPECT_EQ(resumed.file_count, 3);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CheckpointTest, APositionOfAnotherRecordIsIgnored) {
    CItemCheckpoint first(folder, 7, context);
    CheckpointState state = Start();
    ASSERT_TRUE(first.WriteCheckpoint(*item, state, true));
    Before(state, 6);
    ASSERT_TRUE(first.WriteCheckpoint(*item, state, false));
    const std::string old_position = ReadBytes(CheckpointPath() + ".pos");

    // A new run starts with the same record: the old run's position must not carry over.
    CItemCheckpoint second(folder, 7, context);
    CheckpointState fresh = Start();
    ASSERT_TRUE(second.WriteCheckpoint(*item, fresh, false));
    CheckpointState read;
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &read));
    EXPECT_EQ(read.file_index, 0);

    // A position left from a record since rewritten (a folder expanded) does not match it.
    fresh.folders.pop_back();
    ASSERT_TRUE(second.WriteCheckpoint(*item, fresh, true));
    WriteBytes(CheckpointPath() + ".pos", old_position);
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &read));
    EXPECT_EQ(read.file_index, 0);
    EXPECT_EQ(read.file_count, 0);

    // A damaged position is ignored too.
    WriteBytes(CheckpointPath() + ".pos", old_position.substr(0, 10));
    ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &read));
    EXPECT_EQ(read.file_index, 0);
    EXPECT_TRUE(boxes.empty());
}

// A kill can cut a whole record's write anywhere: each cut leaves the files from which the
// resumed run sends again at most the file it was on.
TEST_F(CheckpointTest, AWholeRecordCutBetweenAnyOfItsStepsResumesWhereTheRunWas) {
    CItemCheckpoint writer(folder, 7, context);
    CheckpointState state = Start();
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    for (int n = 1; n <= 6; ++n) {
        Before(state, n);
        ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
    }
    // Five files sent; the sixth folder's files join the record, which is written whole.
    std::vector<std::filesystem::path> cuts;
    writer.SetStepObserver([&] {
        const std::filesystem::path cut = Path("cut" + std::to_string(cuts.size()));
        std::filesystem::create_directory(cut);
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind("Checkpoint_7", 0) == 0)
                std::filesystem::copy_file(e.path(), cut / e.path().filename());
        cuts.push_back(cut);
    });
    state.files.push_back("/data/sub2/g1");
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    ASSERT_GE(cuts.size(), 4u);
    for (const auto& cut : cuts) {
        CheckpointState resumed;
        ASSERT_TRUE(CItemCheckpoint(cut.string(), 7, context).ReadCheckpoint(*item, &resumed)) << cut;
        EXPECT_GE(resumed.file_index, 4) << cut;
        EXPECT_LE(resumed.file_index, 5) << cut;
    }
    EXPECT_TRUE(boxes.empty());
}

// A FIFO in place of one of the checkpoint's files, whether the record or a position, put there
// before a run reads the checkpoint or while it writes it: nothing waits for the FIFO's other end.
// A FIFO is no checkpoint, so a record there reads as none and is written over; a position there
// is passed over when read and, when written, costs only the resume.
TEST_F(CheckpointTest, AFifoInPlaceOfACheckpointFileIsNeverWaitedOn) {
    const std::string position = CheckpointPath() + ".pos";
    const struct {
        const char* name;
        std::string fifo;
        bool write;  // a run that has written its whole record writes the next position
        bool result;
        Lines texts;
    } cases[] = {
        {"the record read", CheckpointPath(), false, false, {}},
        {"a position read", position, false, true, {}},
        {"the record written", CheckpointPath(), true, true, {}},
        {"a position written",
         position,
         true,
         false,
         {"Open failed for " + position + "\nItem checkpoint failed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveCheckpoint(folder, 7);
        CheckpointState state = Start();
        {
            // A record and both positions from an earlier run.
            CItemCheckpoint earlier(folder, 7, context);
            ASSERT_TRUE(earlier.WriteCheckpoint(*item, state, true));
            for (int n = 1; n <= 3; ++n) {
                Before(state, n);
                ASSERT_TRUE(earlier.WriteCheckpoint(*item, state, false));
            }
        }
        CItemCheckpoint checkpoint(folder, 7, context);
        const bool position_written = c.write && c.fifo == position;
        if (position_written) {
            ASSERT_TRUE(checkpoint.WriteCheckpoint(*item, state, true));
        }
        std::filesystem::remove(c.fifo);
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
        log.lines.clear();
        CheckpointState read;
        auto act = std::async(std::launch::async, [&] {
            if (!c.write) return checkpoint.ReadCheckpoint(*item, &read);
            Before(state, 4);
            return checkpoint.WriteCheckpoint(*item, state, !position_written);
        });
        const bool answered = act.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Should it wait on the FIFO all the same, its other end opened and closed lets it go, so
        // that the test fails instead of holding.
        while (act.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            for (const int end : {O_WRONLY, O_RDONLY}) {
                const int other = ::open(c.fifo.c_str(), end | O_NONBLOCK | O_CLOEXEC);
                if (other >= 0) ::close(other);
            }
        }
        EXPECT_TRUE(answered) << "waited on the FIFO";
        EXPECT_EQ(act.get(), c.result);
        EXPECT_EQ(log.Texts(), c.texts);
        if (!c.write && c.result) {
            // The other file's position, one file earlier than the one the FIFO took the place of.
            EXPECT_EQ(read.file_index, 1);
            EXPECT_EQ(read.file_count, 1);
            EXPECT_EQ(read.lists.size(), 2u);
        }
        if (c.write && c.result) {
            struct stat st {};
            ASSERT_EQ(::lstat(CheckpointPath().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the record is written in the FIFO's place";
            CheckpointState resumed;
            ASSERT_TRUE(CItemCheckpoint(folder, 7, context).ReadCheckpoint(*item, &resumed));
            EXPECT_EQ(resumed.file_count, 3);
        }
    }
}

TEST_F(CheckpointTest, ACheckpointThatCannotBeWrittenIsReportedAndCostsOnlyTheResume) {
    CItemCheckpoint writer(folder + "/gone", 7, context);
    CheckpointState state = Start();
    EXPECT_FALSE(writer.WriteCheckpoint(*item, state, true));
    const Lines texts{"Open failed for " + folder + "/gone/Checkpoint_7\nItem checkpoint failed."};
    EXPECT_EQ(BoxTexts(), texts);
    EXPECT_EQ(log.Texts(), texts);
    EXPECT_EQ(log.lines[0].item, 7);
}

TEST_F(CheckpointTest, DeletingTheItemRemovesItsCheckpoint) {
    auto store = MakeStore();
    store->LoadAndRepair();
    ASSERT_TRUE(store->AddItem(item, "ENT", "bob"));
    const std::string path = folder + "/Checkpoint_" + std::to_string(item->number);
    CItemCheckpoint writer(folder, item->number, context);
    CheckpointState state = Start();
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, true));
    Before(state, 2);
    ASSERT_TRUE(writer.WriteCheckpoint(*item, state, false));
    ASSERT_TRUE(std::filesystem::exists(path + ".pos"));
    ASSERT_TRUE(store->RemoveAt(0));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".pos"));
}

}  // namespace
