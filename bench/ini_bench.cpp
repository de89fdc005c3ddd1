// The ini profile with 10,000 keys (100 sections of 100): reading the file into memory alone, as the
// yardstick; parsing the text held in memory, which finds the sections and leaves their lines to be
// read when asked for; parsing and then reading every key, which reads every line; a lone read as the
// program makes it (lock, read, parse, look up, unlock); and a batch of 100 writes with its one rewrite
// (new file, fsync, rename). Figures are bytes per second of the file, and for the batch writes per
// second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ini_file.h"

namespace {

namespace fs = std::filesystem;
using platform::IniDocument;
using platform::IniFile;

constexpr int kSections = 100;
constexpr int kKeysPerSection = 100;

// Sections and keys as the program names them (cabinets by enterprise and hex-coded user, registry-like
// paths), values of text, numbers and binary.
std::string profile_text() {
    std::string text = "; Pellary profile\n";
    for (int s = 0; s < kSections; ++s) {
        char header[96];
        if (s % 2 == 0) {
            std::snprintf(header, sizeof header, "[ACME/%06x]\n", 0x6a6f65 + s);
        } else {
            std::snprintf(header, sizeof header, "[Software\\KYV SOFTWARE\\Pellary\\Cabinet %d]\n", s);
        }
        text += header;
        for (int k = 0; k < kKeysPerSection; ++k) {
            text += "Setting" + std::to_string(k) + "=";
            switch (k % 3) {
                case 0:
                    text += std::to_string(k * 7919);
                    break;
                case 1:
                    text += "C:\\Archive\\Folder " + std::to_string(k) + "\\Documents";
                    break;
                default:
                    text += platform::IniBinaryText(std::vector<uint8_t>(12, static_cast<uint8_t>(k)));
            }
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

// The profile in a temporary folder, removed at the end.
class ProfileFile {
  public:
    ProfileFile() : text_(profile_text()) {
        std::string tmpl = (fs::temp_directory_path() / "pellary-ini-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) folder_ = tmpl;
        path_ = (folder_ / "profile.ini").string();
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text_.data(), text_.size()) != static_cast<ssize_t>(text_.size()))
            path_.clear();
        if (fd >= 0) ::close(fd);
    }
    ~ProfileFile() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
    fs::path folder_;
    std::string path_;
};

void set_bytes(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void ReadFileAlone(benchmark::State& state) {
    ProfileFile file;
    if (!file.Ok()) return state.SkipWithError("cannot write the profile");
    std::string text;
    for (auto _ : state) {
        const int fd = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        ::fstat(fd, &st);
        text.resize(static_cast<size_t>(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        ::close(fd);
        if (n != st.st_size) return state.SkipWithError("short read");
        benchmark::DoNotOptimize(text.data());
    }
    set_bytes(state, file.Text().size());
}

// The text is copied into the document in the loop, as a lone read's buffer is not.
void Parse(benchmark::State& state) {
    const std::string text = profile_text();
    for (auto _ : state) {
        IniDocument doc = IniDocument::Parse(text);
        benchmark::DoNotOptimize(doc);
    }
    set_bytes(state, text.size());
}

// Every key, in a document that keeps each section split once read, as a batch's document does.
void ParseAndReadEveryKey(benchmark::State& state) {
    const std::string text = profile_text();
    for (auto _ : state) {
        IniDocument doc = IniDocument::Parse(text);
        size_t found = 0;
        for (const std::string& section : doc.SectionNames())
            for (const std::string& key : doc.KeyNames(section)) found += doc.Get(section, key).has_value();
        if (found != kSections * kKeysPerSection) return state.SkipWithError("keys are missing");
    }
    set_bytes(state, text.size());
}

void LoneRead(benchmark::State& state) {
    ProfileFile file;
    if (!file.Ok()) return state.SkipWithError("cannot write the profile");
    IniFile ini(file.Path());
    for (auto _ : state) {
        std::string value = ini.GetString("Software\\KYV SOFTWARE\\Pellary\\Cabinet 99", "Setting98");
        if (value.empty()) return state.SkipWithError("the key is missing");
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, file.Text().size());
}

void BatchOf100Writes(benchmark::State& state) {
    ProfileFile file;
    if (!file.Ok()) return state.SkipWithError("cannot write the profile");
    IniFile ini(file.Path());
    int round = 0;
    for (auto _ : state) {
        IniFile::Batch batch(ini);
        // Over half the sections, every value different from the last round's so that every batch
        // rewrites the file; the first round also adds 50 keys.
        for (int i = 0; i < 100; ++i) {
            char section[64];
            std::snprintf(section, sizeof section, "ACME/%06x", 0x6a6f65 + 2 * (i % 50));
            const std::string key = (i % 2 ? "Setting" : "Added") + std::to_string(i);
            if (!ini.WriteInt(section, key, round * 100 + i)) return state.SkipWithError("write refused");
        }
        if (!batch.End()) return state.SkipWithError("the rewrite failed");
        ++round;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}

}  // namespace

BENCHMARK(ReadFileAlone);
BENCHMARK(Parse);
BENCHMARK(ParseAndReadEveryKey);
BENCHMARK(LoneRead);
BENCHMARK(BatchOf100Writes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
