// archive-server: the stand-in for the archive server that the client talks to. See options.h for
// the command line and trace.h for what it prints.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/archivedstream.h"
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
    // All numbered names are built and checked before the directory is opened, so a bad name stops
    // the step before any catalogue call. With name "many\file" and count 3 they are "many\file1"
    // to "many\file3".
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
    // A single version record serves every file, so all of them share the same size, times and
    // discard date.
    VersionRecord v;
    v.size = v.stored_bytes = s.size;
    v.captured = v.modified = platform::FormatLocalTimeNow("%Y%m%d:%H%M%S");
    // The discard date comes from default transfer options and the capture day, the first eight
    // characters (YYYYMMDD) of the capture time.
    v.discard = discard_date(TransferOptions{}, v.captured.substr(0, 8));
    v.type = 'I';
    const std::filesystem::path& dir = catalogue.files_dir();
    // The directory is opened once, so each `mknodat` below creates its leaf relative to this
    // descriptor.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        *error = "cannot open " + dir.string();
        return false;
    }
    // Creates the stored file named by the id as an empty regular file without opening it.
    // `mknodat` fails when a file of that name already exists, and the lambda then returns false.
    auto place = [&](int64_t id) {
        const std::string leaf = std::to_string(id);
        if (::mknodat(dir_fd, leaf.c_str(), S_IFREG | 0666, 0) != 0) return false;
        // `truncate` extends the empty file to `size` bytes, which read as zeros; a size of 0
        // skips the call.
        return s.size == 0 || ::truncate((dir / leaf).c_str(), static_cast<off_t>(s.size)) == 0;
    };
    const bool added = catalogue.AddFiles(s.enterprise, s.cabinet, names, v, place, error);
    ::close(dir_fd);
    return added;
}

// --add-file: the local file as the client would store it (a plain archived stream), once per
// version, the mark and discard date given on the current version.
bool add_file(Catalogue& catalogue, const AddFileStep& s, std::string* error) {
    // The whole local file is read into memory as bytes.
    std::ifstream in(s.local_file, std::ios::binary);
    const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed without reaching end of file, and that
    // case is reported. Reaching end of file after a full read is not an error.
    if (!in && !in.eof()) {
        *error = "--add-file: cannot read " + s.local_file;
        return false;
    }
    std::vector<uint8_t> stream;
    // The stream is built with default writer options: `Begin`, one piece holding the whole
    // content, then `Finish`, all written into `stream`.
    engine::ArchivedStreamWriter writer({});
    if (!writer.Begin(&stream).ok() || !writer.AddPiece(content.data(), content.size(), &stream).ok() ||
        !writer.Finish(&stream).ok()) {
        *error = "--add-file: cannot write the stream of " + s.local_file;
        return false;
    }
    auto enterprise = catalogue.FindEnterprise(s.enterprise);
    // The cabinet is looked up only when the enterprise exists; either lookup failing, or a bad
    // name, gives the same error.
    auto cabinet = enterprise ? catalogue.FindCabinet(enterprise->id, s.cabinet) : std::nullopt;
    auto name = normalize_server_name(s.name);
    if (!cabinet || !name) {
        *error =
            "--add-file: no cabinet " + s.enterprise + "/" + s.cabinet + " or not a file name: " + s.name;
        return false;
    }
    // Stores the same stream once per version. The first commit is `New`, and each later one is
    // `AddVersion`.
    for (int v = 1; v <= s.versions; ++v) {
        NewVersion nv;
        nv.version.size = content.size();
        // `size` is the original content length, while `stored_bytes` is the length of the
        // archived stream actually written.
        nv.version.stored_bytes = stream.size();
        nv.version.captured = nv.version.modified = platform::FormatLocalTimeNow("%Y%m%d:%H%M%S");
        nv.version.discard =
            s.discard.empty() ? discard_date(TransferOptions{}, nv.version.captured.substr(0, 8)) : s.discard;
        nv.version.type = 'I';
        // A version limit is set only when more than one version is seeded.
        if (s.versions > 1) nv.limit = s.versions;
        // The retrieval mark goes only on the last commit, which is the current version.
        if (v == s.versions && !s.sret.empty()) nv.sret = s.sret;
        // Writes the archived stream to the files directory under the id and reports whether the
        // flush succeeded.
        auto place = [&](int64_t id) {
            std::ofstream out(catalogue.files_dir() / std::to_string(id), std::ios::binary);
            out.write(reinterpret_cast<const char*>(stream.data()),
                      static_cast<std::streamsize>(stream.size()));
            return static_cast<bool>(out.flush());
        };
        // The ids returned as no longer needed are not used here.
        std::vector<int64_t> unneeded;
        const StoreMode mode = v == 1 ? StoreMode::New : StoreMode::AddVersion;
        if (!catalogue.CommitStore(cabinet->id, *name, nv, mode, s.versions, place, &unneeded, error))
            return false;
    }
    return true;
}

// Dispatches on the step's type at compile time. The final `else` takes every alternative not
// named above and calls `SetValidTo`.
bool apply_step(Catalogue& catalogue, const CatalogueStep& step, std::string* error) {
    return std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, AddUserStep>) {
                // Only the hash of the given password is handed to the catalogue.
                return catalogue.AddUser(s.enterprise, s.userid, hash_password(s.password), error);
            } else if constexpr (std::is_same_v<T, AddCabinetStep>) {
                return catalogue.AddCabinet(s.enterprise, s.name, s.description, "", error);
            } else if constexpr (std::is_same_v<T, CabinetOptionStep>) {
                return catalogue.SetCabinetOption(s.enterprise, s.name, s.key, s.value, error);
            } else if constexpr (std::is_same_v<T, RenameEnterpriseStep>) {
                return catalogue.RenameEnterprise(s.old_name, s.new_name, error);
            } else if constexpr (std::is_same_v<T, AddFilesStep>) {
                return add_files(catalogue, s, error);
            } else if constexpr (std::is_same_v<T, AddFileStep>) {
                return add_file(catalogue, s, error);
            } else if constexpr (std::is_same_v<T, AccessStep>) {
                return catalogue.SetAccessRule(s.enterprise, s.userid, AccessRule{s.path, s.allow, s.prevent},
                                               error);
            } else {
                return catalogue.SetValidTo(s.enterprise, s.userid, s.date, error);
            }
        },
        step);
}

}  // namespace

// Exits with 2 when the options cannot be parsed, with 1 when startup fails, and with 0 after help
// or after the server stops.
int main(int argc, char** argv) {
    std::string error;
    auto options = parse_server_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        // The error comes first, followed by the full usage text.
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

    // The catalogue must be open before the steps run; the steps run in command-line order, and
    // the first one that fails ends startup.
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

    // Trace lines go to standard output, the same stream as the "listening on" line.
    Trace trace(stdout);
    ServerConfig config;
    config.address = options->address;
    config.port = options->port;
    config.clear = options->clear;
    config.cmd_page_entries = options->cmd_page_entries;
    config.remote_root = options->remote_root;
    config.faults = FaultPlan(std::move(options->faults));
    Server server(std::move(config), *catalogue, trace);
    // Listening happens before the "listening on" line is printed, so `server.port()` reports the
    // real port even when 0 asked for a free one.
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "archive-server: %s\n", error.c_str());
        return 1;
    }
    // This line is the first on standard output, as the usage text promises.
    trace.Line("listening on " + options->address + ":" + std::to_string(server.port()));
    // `Run` is given the stop descriptor. When it returns, the descriptor is closed and the
    // process exits with 0.
    server.Run(stop_fd);
    close(stop_fd);
    return 0;
}
