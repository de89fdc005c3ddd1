/*
 * Gives schedule-store tests a scratch schedule folder and ini profile, and makes
 * LocalTransferSchedule stores on them. Each call makes a new store on the same files, so several
 * stores can share one schedule file as separate programs would. Helpers read and overwrite raw
 * file bytes, list the folder, build a daily item and serialize one item to its record bytes, so
 * tests can compare the file with what the stores hold.
 */
#pragma once
// A schedule store on a temporary schedule folder and profile.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "scheduler/transfer_schedule.h"
#include "tests/scheduler/scheduler_fixture.h"

class StoreTest : public SchedulerTest {
  protected:
    StoreTest() : folder(Path("sched")), profile(Path("pellary.ini")) {
        std::filesystem::create_directories(folder);
    }

    // A null files argument is passed through as is; tests hand in a ScheduleFileOperations
    // override to make file steps fail.
    std::unique_ptr<LocalTransferSchedule> MakeStore(ScheduleFileOperations* files = nullptr) {
        TransferScheduleSetup setup;
        setup.folder = folder;
        setup.profile = &profile;
        setup.context = context;
        setup.files = files;
        return std::make_unique<LocalTransferSchedule>(setup);
    }
    std::string Shd() const { return folder + "/Pellary.shd"; }
    std::string ReadBytes(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        // An absent file reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
        return names;
    }
    // Items are daily with a fixed next run, and the given number is set unchanged.
    static std::shared_ptr<CScheduledItem> Item(int number, const std::string& description,
                                                const std::string& enterprise = "ENT",
                                                const std::string& userid = "bob") {
        auto item = std::make_shared<CScheduledItem>();
        item->SetNumber(number);
        item->description = description;
        item->enterprise = enterprise;
        item->userid = userid;
        item->frequency = kDaily;
        item->next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
        return item;
    }
    std::string Record(const CScheduledItem& item) {
        platform::ArchiveWriter w;
        item.Serialize(w, context);
        return w.Take();
    }

    std::string folder;
    platform::IniFile profile;
};
