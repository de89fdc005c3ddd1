// The manage dialog's user list: 10,000 users of a listing's reply lines read by ParseListReply
// alone, beside the same lines read into the list's model and sorted as the dialog shows them.
// Aim: the list at most three times the parse alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/text_rows_model.h"

namespace {

constexpr int kUsers = 10000;

// The lines as the stand-in writes them for "cmd show user * fields(user,name)".
std::vector<std::string> UserLines() {
    std::vector<std::string> lines = {"250-show user *"};
    for (int i = kUsers; i > 0; --i) {
        lines.push_back("user: \"user" + std::to_string(i) + "\"");
        lines.push_back("name: Person number " + std::to_string(i));
    }
    lines.push_back("250 End of list, " + std::to_string(kUsers) + " entries");
    return lines;
}

void BM_ParseUsers(benchmark::State& state) {
    const std::vector<std::string> lines = UserLines();
    for (auto _ : state) {
        EntryListing listing;
        benchmark::DoNotOptimize(ParseListReply(kKindUser, lines, listing));
        benchmark::DoNotOptimize(listing.rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_ParseUsers)->Unit(benchmark::kMillisecond);

void BM_ParseUsersIntoList(benchmark::State& state) {
    const std::vector<std::string> lines = UserLines();
    TextRowsModel model({"User", "Name"}, nullptr);
    for (auto _ : state) {
        EntryListing listing;
        ParseListReply(kKindUser, lines, listing);
        std::vector<std::vector<std::string>> rows;
        rows.reserve(listing.rows.size());
        for (EntryRow& row : listing.rows) rows.push_back({std::move(row.name), std::move(row.second)});
        model.SetRows(std::move(rows));
        model.SortBy(0, true);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_ParseUsersIntoList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
