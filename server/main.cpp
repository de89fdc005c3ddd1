// archive-server: the stand-in for the archive server that the client talks to. See options.h for
// the command line and trace.h for what it prints.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/signals.h"
#include "server/catalogue.h"
#include "server/options.h"
#include "server/password.h"
#include "server/server.h"
#include "server/trace.h"

namespace {

using namespace archive;

bool apply_step(Catalogue& catalogue, const CatalogueStep& step, std::string* error) {
    return std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, AddUserStep>) {
                return catalogue.AddUser(s.enterprise, s.userid, hash_password(s.password), error);
            } else if constexpr (std::is_same_v<T, AddCabinetStep>) {
                return catalogue.AddCabinet(s.enterprise, s.name, s.description, "", error);
            } else if constexpr (std::is_same_v<T, CabinetOptionStep>) {
                return catalogue.SetCabinetOption(s.enterprise, s.name, s.key, s.value, error);
            } else if constexpr (std::is_same_v<T, RenameEnterpriseStep>) {
                return catalogue.RenameEnterprise(s.old_name, s.new_name, error);
            } else {
                return catalogue.SetValidTo(s.enterprise, s.userid, s.date, error);
            }
        },
        step);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto options = parse_server_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "archive-server: %s\n%s", error.c_str(), kServerUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(kServerUsage, stdout);
        return 0;
    }

    // A reader of the trace that goes away must not kill the server.
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT reach the accept loop as data on this descriptor.
    int stop_fd = platform::StopSignalDescriptor();
    if (stop_fd < 0) {
        std::perror("archive-server: signalfd");
        return 1;
    }

    auto catalogue = Catalogue::Open(options->data_dir, &error);
    if (!catalogue) {
        std::fprintf(stderr, "archive-server: %s\n", error.c_str());
        return 1;
    }
    for (const CatalogueStep& step : options->steps) {
        if (!apply_step(*catalogue, step, &error)) {
            std::fprintf(stderr, "archive-server: %s\n", error.c_str());
            return 1;
        }
    }

    Trace trace(stdout);
    ServerConfig config;
    config.address = options->address;
    config.port = options->port;
    config.clear = options->clear;
    config.cmd_page_entries = options->cmd_page_entries;
    config.faults = FaultPlan(std::move(options->faults));
    Server server(std::move(config), *catalogue, trace);
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "archive-server: %s\n", error.c_str());
        return 1;
    }
    trace.Line("listening on " + options->address + ":" + std::to_string(server.port()));
    server.Run(stop_fd);
    close(stop_fd);
    return 0;
}
