// The list of scheduled transfers over 1,000 items: the rows made, the table model filled and
// sorted by number, date and text. And the schedule log viewer over a 200 MB day file: its first
// screen, Bottom beside a bare sequential read of the same file, and what it holds meanwhile.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "scheduler/schedule_item.h"
#include "scheduler/schedule_list_dialog.h"
#include "scheduler/schedule_list_rows.h"
#include "scheduler/schedule_log_view.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::unique_ptr<CScheduledItem>> Items(int count) {
    std::vector<std::unique_ptr<CScheduledItem>> items;
    const OleDate now = OleDate::FromParts(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<CScheduledItem>(now);
        item->SetNumber(count - i);
        item->description = "Nightly backup of project " + std::to_string(i * 7919 % count);
        item->enterprise = "ACME";
        item->userid = i % 10 ? "ann" : "bob";
        item->frequency = i % 6;
        item->weekdays = 0x2a;
        item->last_run_started = now - (i % 40);
        item->last_run_finished = now - (i % 40) + 0.01;
        item->next_run = i % 9 ? now + (i * 37 % 500) / 7.0 : OleDate::Complete();
        item->return_code = i % 13 ? 0 : 8;
        auto list = std::make_unique<CScheduledItemFileList>();
        list->files = {"/home/ann/projects/report-" + std::to_string(i) + ".odt"};
        list->cabinet = "Documents";
        list->retention_value = "7";
        list->retention_unit = "Years";
        item->lists.push_back(std::move(list));
        items.push_back(std::move(item));
    }
    return items;
}

ScheduleRowContext Context() {
    ScheduleRowContext c;
    c.date_format = "%m/%d/%Y";
    c.date_time_format = "%m/%d/%Y %I:%M:%S %p";
    return c;
}

// FormatScheduleRow for every item and the model filled and sorted by Item#, as a fill does.
void BM_ListFill1000(benchmark::State& state) {
    const auto items = Items(1000);
    const ScheduleRowContext context = Context();
    ScheduleListModel model({"ACME", "ann"}, nullptr);
    for (auto _ : state) {
        std::vector<ScheduleRow> rows;
        rows.reserve(items.size());
        for (const auto& item : items) rows.push_back(FormatScheduleRow(*item, context));
        model.SetRows(std::move(rows));
        model.Sort(0, false, 0);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListFill1000)->Unit(benchmark::kMillisecond);

// A header click: range 0 Item#, 13 Next Expected Start, 6 Description, 12 Return Code.
void BM_ListSort1000(benchmark::State& state) {
    const auto items = Items(1000);
    const ScheduleRowContext context = Context();
    ScheduleListModel model({"ACME", "ann"}, nullptr);
    std::vector<ScheduleRow> rows;
    for (const auto& item : items) rows.push_back(FormatScheduleRow(*item, context));
    model.SetRows(std::move(rows));
    bool descending = false;
    for (auto _ : state) {
        model.Sort(static_cast<int>(state.range(0)), descending, 0);
        descending = !descending;
    }
}
BENCHMARK(BM_ListSort1000)
    ->Arg(0)
    ->Arg(13)
    ->Arg(6)
    ->Arg(12)
    ->ArgName("column")
    ->Unit(benchmark::kMillisecond);

// ---- the log viewer on 200 MB ----

struct BigLog {
    BigLog() {
        std::string pattern = (fs::temp_directory_path() / "pellary-list-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        path = (root / "PellarySched261214.log").string();
        std::ofstream out(path, std::ios::binary);
        std::string line;
        for (int64_t written = 0, i = 0; written < (int64_t{200} << 20); ++i) {
            line = "10:" + std::to_string(10 + i % 50) + " AM : Item " + std::to_string(i % 1000) +
                   " Put /home/ann/projects/report-" + std::to_string(i) + ".odt 48,213 bytes OK\n";
            out << line;
            written += static_cast<int64_t>(line.size());
            ++lines;
        }
    }
    ~BigLog() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::string path;
    int64_t lines = 0;
};

BigLog& Log() {
    static BigLog log;
    return log;
}

void BM_LogFirstScreen(benchmark::State& state) {
    BigLog& log = Log();
    for (auto _ : state) {
        ScheduleLogView view;
        view.SetFiles({log.path});
        for (int32_t n = 0; n < 40; ++n) benchmark::DoNotOptimize(view.Line(n));
        state.counters["chunks_read"] = static_cast<double>(view.chunks().elements().size());
    }
}
BENCHMARK(BM_LogFirstScreen)->Unit(benchmark::kMillisecond);

void BM_LogBottom(benchmark::State& state) {
    BigLog& log = Log();
    for (auto _ : state) {
        const size_t heap_before = mallinfo2().uordblks;
        ScheduleLogView view;
        view.SetFiles({log.path});
        benchmark::DoNotOptimize(view.Bottom());
        benchmark::DoNotOptimize(view.Line(view.RowCount() - 1));
        // Then a screen at the top and one in the middle, as a user scrolling back would.
        for (int32_t n = 0; n < 40; ++n) benchmark::DoNotOptimize(view.Line(n));
        for (int32_t n = view.RowCount() / 2; n < view.RowCount() / 2 + 40; ++n)
            benchmark::DoNotOptimize(view.Line(n));
        state.counters["heap_bytes"] = static_cast<double>(mallinfo2().uordblks - heap_before);
        state.counters["rows"] = view.RowCount();
        state.counters["buffers_held"] = view.chunks().loaded_count();
        state.counters["index_bytes"] = static_cast<double>(
            view.chunks().elements().size() * (sizeof(CLogElement) + sizeof(std::unique_ptr<CLogElement>)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(log.path)));
}
BENCHMARK(BM_LogBottom)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file read sequentially in chunks of the same size, and nothing else: Bottom's bound.
void BM_BareSequentialRead(benchmark::State& state) {
    BigLog& log = Log();
    std::vector<char> buffer(CLog::kChunkSize);
    for (auto _ : state) {
        const int fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(log.path)));
}
BENCHMARK(BM_BareSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The model's colours are Qt values; no window is shown.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
