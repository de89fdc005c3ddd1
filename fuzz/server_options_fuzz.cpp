// The stand-in server's own command line, and the fault rules it takes with --fault.
//
// Input: the arguments after the program name, each ended by a NUL byte (the last one need not
// be). Whatever they are, the parser either refuses them with a reason or gives options that hold
// what it promises; every argument is also read as a fault rule on its own.
#include <variant>

#include "fuzz/fuzz_support.h"
#include "server/command.h"
#include "server/faults.h"
#include "server/options.h"

namespace {

using namespace archive;

bool all_digits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void check_rule(std::string_view text) {
    std::string error;
    const auto rule = parse_fault_rule(text, &error);
    if (!rule) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(!rule->trigger.empty());
    FUZZ_CHECK(rule->trigger.find('=') == std::string::npos);
    FUZZ_CHECK(rule->occurrence >= 0);
    FUZZ_CHECK(text.substr(0, rule->trigger.size()) == rule->trigger);
    // A rule has an action, and the plan gives it for its trigger in any case of letters.
    const FaultActions& a = rule->actions;
    FUZZ_CHECK(a.any());
    if (a.slow) FUZZ_CHECK(a.slow->count() >= 0 && a.slow->count() <= 60000);
    const FaultPlan plan({*rule});
    const int occurrence = rule->occurrence == 0 ? 1 : rule->occurrence;
    FUZZ_CHECK(plan.actions_for(upper_ascii(rule->trigger), occurrence).any());
    FUZZ_CHECK(!plan.actions_for(rule->trigger, occurrence + 1).any() || rule->occurrence == 0);
    FaultActions twice = a;
    twice.merge(a);
    FUZZ_CHECK(twice.any());
    FUZZ_CHECK(twice.extra.size() == 2 * a.extra.size());
}

void check_options(const std::vector<std::string>& args) {
    std::string error;
    const auto o = parse_server_options(args, &error);
    if (!o) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    if (!o->help) FUZZ_CHECK(!o->data_dir.empty());
    for (const FaultRule& r : o->faults) FUZZ_CHECK(!r.trigger.empty() && r.actions.any());
    for (const CatalogueStep& step : o->steps) {
        if (const auto* s = std::get_if<AddUserStep>(&step)) {
            FUZZ_CHECK(!s->enterprise.empty() && !s->userid.empty());
        } else if (const auto* s = std::get_if<AddCabinetStep>(&step)) {
            FUZZ_CHECK(!s->enterprise.empty() && !s->name.empty());
        } else if (const auto* s = std::get_if<CabinetOptionStep>(&step)) {
            FUZZ_CHECK(!s->enterprise.empty() && !s->name.empty() && !s->key.empty());
        } else if (const auto* s = std::get_if<RenameEnterpriseStep>(&step)) {
            FUZZ_CHECK(!s->old_name.empty() && !s->new_name.empty());
        } else if (const auto* s = std::get_if<ValidToStep>(&step)) {
            FUZZ_CHECK(!s->enterprise.empty());
            FUZZ_CHECK(s->date.size() == 8 && all_digits(s->date));
        } else if (const auto* s = std::get_if<AddFilesStep>(&step)) {
            FUZZ_CHECK(!s->enterprise.empty() && !s->cabinet.empty() && !s->name.empty());
            FUZZ_CHECK(s->name.find(':') == std::string::npos);
            FUZZ_CHECK(s->count >= 1 && s->count <= kMaxAddedFiles);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    check_options(args);
    for (const std::string& a : args) check_rule(a);
    return 0;
}
