// archive-server: the stand-in for the archive server that the client talks to. See options.h for
// the command line and trace.h for what it prints.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/signals.h"
#include "platform/text.h"
#include "server/catalogue.h"
#include "server/names.h"
#include "server/options.h"
#include "server/password.h"
#include "server/server.h"
#include "server/site.h"
#include "server/trace.h"

namespace {

using namespace archive;

// The files of --add-files, each recorded as a binary store of `size` zero bytes without options
// records it now, its bytes a file of that many zeros (sparse: a large seed costs no disk). The
// files are made without being opened, which halves the cost of a folder of 100,000.
bool add_files(Catalogue& catalogue, const AddFilesStep& s, std::string* error) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(s.count));
    for (uint64_t i = 1; i <= s.count; ++i) {
        std::optional<std::string> name = normalize_server_name(s.name + std::to_string(i));
        if (!name) {
            *error = "--add-files: not a file name: " + s.name + std::to_string(i);
            return false;
        }
        names.push_back(std::move(*name));
    }
    VersionRecord v;
    v.size = v.stored_bytes = s.size;
    v.captured = v.modified = platform::FormatLocalTimeNow("%Y%m%d:%H%M%S");
    v.discard = discard_date(TransferOptions{}, v.captured.substr(0, 8));
    v.type = 'I';
    const std::filesystem::path& dir = catalogue.files_dir();
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        *error = "cannot open " + dir.string();
        return false;
    }
    auto place = [&](int64_t id) {
        const std::string leaf = std::to_string(id);
        if (::mknodat(dir_fd, leaf.c_str(), S_IFREG | 0666, 0) != 0) return false;
        return s.size == 0 || ::truncate((dir / leaf).c_str(), static_cast<off_t>(s.size)) == 0;
    };
    const bool added = catalogue.AddFiles(s.enterprise, s.cabinet, names, v, place, error);
    ::close(dir_fd);
    return added;
}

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
            } else if constexpr (std::is_same_v<T, AddFilesStep>) {
                return add_files(catalogue, s, error);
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
