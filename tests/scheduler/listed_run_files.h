#pragma once
// The files of a test's run: plain local files, one "put" each into the cabinet Documents, folder
// "sched", with the retry rule of the per-file step. The file enumerator has tests of its own.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"
#include "scheduler/scheduled_item_run.h"

class ListedFiles : public ScheduledRunFiles {
  public:
    explicit ListedFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    int Start() override { return 0; }
    std::vector<std::string> TakeErrors() override { return {}; }
    int FileCount() const override { return static_cast<int>(next_); }
    bool IsArchivingList() const override { return true; }
    std::string Cabinet() const override { return "Documents"; }
    bool IsLocalStorage() const override { return false; }
    bool OnlyChanged() const override { return false; }
    bool ArchiveMode() const override { return false; }
    bool Encrypts() const override { return false; }
    int ModifiedTimeChoice() const override { return 0; }
    int CreationTimeChoice() const override { return 0; }
    void ExcludeCabinet(const std::string&) override {}
    bool NextFile(CScheduledItem&, engine::TransferRequest& request) override {
        if (next_ >= paths_.size()) return false;
        const std::string& path = paths_[next_++];
        request.function = "put";
        request.local_path = path;
        request.server_name = "\\sched\\" + std::filesystem::path(path).filename().string();
        request.area = "Documents";
        request.class_ = "FILE";
        request.binary = 1;
        request.option_text.clear();
        request.flags = engine::TF_SCHEDULED | engine::TF_REPLACE;
        return true;
    }
    bool Retry(CScheduledItem& item, engine::TransferRequest&) override {
        if (item.retried_file != static_cast<int>(next_)) {
            item.retried_file = static_cast<int>(next_);
            item.retries_done = 0;
        }
        if (item.retry_limit >= 0 && item.retries_done >= item.retry_limit) return false;
        ++item.retries_done;
        return true;
    }
    int ReplaceWithStub(CScheduledItem&, engine::TransferRequest&) override { return 0; }

  private:
    std::vector<std::string> paths_;
    size_t next_ = 0;
};

// The main window's side: the result lines and the end of the thread.
