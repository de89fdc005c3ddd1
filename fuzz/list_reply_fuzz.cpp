// The schedule server's "list" reply as the list of scheduled transfers reads it: any bytes cut
// into lines at line feeds. Every row it gives has its sixteen columns, and each row sorts and
// colours in every column without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_list_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    lines.push_back(line);
    const std::vector<ScheduleRow> rows = ParseListReply(lines);
    size_t items = 0;
    for (const std::string& l : lines) items += l.compare(0, 5, "Item:") == 0 ? 1 : 0;
    FUZZ_CHECK(rows.size() == items);
    const ScheduleOwner owner{"ACME", "ann"};
    for (int column = 0; column < schedule_list::kColumnCount; ++column) {
        const std::vector<size_t> order = SortScheduleRows(rows, column, column % 2 == 1, column % 3);
        FUZZ_CHECK(order.size() == rows.size());
    }
    for (const ScheduleRow& row : rows) (void)RowColour(row, owner);
    return 0;
}
