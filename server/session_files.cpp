// SITE, TYPE and the verbs that store, retrieve, list, delete and rename files, and cmd.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "engine/controlframe.h"
#include "platform/text.h"
#include "server/cmdverbs.h"
#include "server/listing.h"
#include "server/names.h"
#include "server/session.h"

namespace archive {

namespace {

using namespace std::chrono_literals;

// Size of each file read and of each plain listing chunk.
constexpr size_t kChunk = 65536;
// Listing frames carry whole lines, up to this much each.
constexpr size_t kListingFramePayload = 16384;
// The pause between the writes of a split listing frame, long enough for each to leave alone.
constexpr auto kSplitPause = 2ms;
// Local time as YYYYMMDD:HHMMSS; NewVersionOf passes its first eight characters, the date, to
// discard_date.
constexpr const char* kStampFormat = "%Y%m%d:%H%M%S";

std::string now_stamp() {
    return platform::FormatLocalTimeNow(kStampFormat);
}

// Sends a stored stream as it is, 64 KiB at a time.
class FileSource : public DataSource {
  public:
    // Takes the open file and closes it in the destructor; copying is deleted so it is closed only
    // once.
    explicit FileSource(std::FILE* f) : f_(f) {}
    ~FileSource() override { std::fclose(f_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Reports the file's size through size, which OnRetrieve uses as pump.total. It returns
    // nullptr when the file cannot be opened or fstat fails, closing the file again in the second
    // case.
    static std::unique_ptr<FileSource> Open(const std::filesystem::path& path, uint64_t* size) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        struct stat st {};
        if (::fstat(fileno(f), &st) != 0) {
            std::fclose(f);
            return nullptr;
        }
        *size = static_cast<uint64_t>(st.st_size);
        return std::make_unique<FileSource>(f);
    }

    bool Next(std::string& chunk) override {
        chunk.resize(kChunk);
        size_t n = std::fread(chunk.data(), 1, chunk.size(), f_);
        chunk.resize(n);
        // A zero-byte read ends the source; ferror tells a read error from the end of the file,
        // and failed() reports it.
        if (n == 0) failed_ = std::ferror(f_) != 0;
        return n > 0;
    }
    bool failed() const override { return failed_; }

  private:
    std::FILE* f_;
    bool failed_ = false;
};

// Sends chunks made beforehand (a listing).
class ChunkSource : public DataSource {
  public:
    explicit ChunkSource(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
    // Sums the chunks still held; OnList reads it before the transfer, while Next has moved none
    // out.
    uint64_t total() const {
        uint64_t n = 0;
        for (const auto& p : chunks_) n += p.size();
        return n;
    }
    bool Next(std::string& chunk) override {
        // Each chunk is moved out and handed over once; the call returns false after the last one.
        if (next_ == chunks_.size()) return false;
        chunk = std::move(chunks_[next_++]);
        return true;
    }

  private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
};

// How a store goes when a file of that name may exist.
struct StorePlan {
    // mode and keep go to CommitStore; a non-empty refusal means no store takes place.
    StoreMode mode = StoreMode::New;
    int keep = 0;
    std::string refusal;  // set: the store is refused with this reply
};

// With no existing file, the store makes a new one. Otherwise the limit from SITE's version
// control, or else the file's own limit, decides first: above 1 adds a version and keeps that
// many, so limit 3 gives AddVersion with keep 3. Then version "+1" adds a version with keep 0,
// replace replaces, and anything else is refused with the current size and modification time.
StorePlan plan_store(const std::optional<FileRecord>& existing, const TransferOptions& o) {
    if (!existing) return {};
    int limit = o.version_control ? o.version_control->versions : static_cast<int>(existing->version_limit);
    if (limit > 1) return {StoreMode::AddVersion, limit, {}};
    if (o.version == "+1") return {StoreMode::AddVersion, 0, {}};
    if (o.replace) return {StoreMode::Replace, 0, {}};
    const VersionRecord& v = existing->current();
    return {StoreMode::New, 0,
            "550 RUQF004E File exists nfsz=" + std::to_string(v.size) + " mod=" + v.modified};
}

// The version the options ask for, or the current one.
const VersionRecord* chosen_version(const FileRecord& f, const TransferOptions& o) {
    // No version, or "+1", means the current version. from_chars leaves wanted at 0 when the text
    // is not a number, so such a request looks for version 0; no match gives nullptr.
    if (!o.version || *o.version == "+1") return &f.current();
    int64_t wanted = 0;
    std::from_chars(o.version->data(), o.version->data() + o.version->size(), wanted);
    for (const VersionRecord& v : f.versions)
        if (v.version == wanted) return &v;
    return nullptr;
}

ListingEntry file_entry(const FileRecord& f, const VersionRecord& v, bool with_version) {
    ListingEntry e;
    e.size = v.size;
    e.modified = v.modified;
    e.captured = v.captured;
    e.discard = v.discard;
    // A file counts as versioned when it allows more than one version or holds more than one.
    e.versioned = f.version_limit > 1 || f.versions.size() > 1;
    e.versions = static_cast<int>(f.versions.size());
    e.recfm = v.recfm;
    e.lrecl = v.lrecl;
    e.blksize = v.blksize;
    e.sret = f.sret;
    // Only all-versions listings carry the version number.
    if (with_version) e.version = version_text(v.version);
    e.name = leaf_of(f.name);
    return e;
}

// The listing as the data connection carries it: plain bytes in 64 KiB chunks (or cut before
// every colon), or (framed) type-2 frames of whole lines, each split in three writes when asked.
std::vector<std::string> listing_chunks(const std::string& text, const SessionKey& key, bool framed,
                                        bool split, bool colon_split) {
    std::vector<std::string> chunks;
    // The listing is sent plain when it is unframed or when there is no key to frame it with.
    if (!framed || key.empty()) {
        // Each chunk after the first starts at a colon, so "a:b:c" gives "a", ":b" and ":c". The
        // search starts at at+1 so the colon that opens a chunk stays in it.
        if (colon_split) {
            for (size_t at = 0; at < text.size();) {
                size_t cut = text.find(':', at + 1);
                if (cut == std::string::npos) cut = text.size();
                chunks.push_back(text.substr(at, cut - at));
                at = cut;
            }
            return chunks;
        }
        // Plain listings go in 64 KiB slices: 150000 bytes give 65536, 65536 and 18928.
        for (size_t at = 0; at < text.size(); at += kChunk) chunks.push_back(text.substr(at, kChunk));
        return chunks;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        // Whole lines up to the payload limit; a line longer than that goes alone.
        for (size_t next; end < text.size(); end = next) {
            // A line ends at CR and takes a following LF with it, so CR-only listings split at the
            // same places.
            size_t cr = text.find('\r', end);
            next = cr == std::string::npos ? text.size() : cr + 1;
            if (next < text.size() && text[next] == '\n') ++next;
            // end > at lets the first line in even when it is longer than the limit. With
            // 10000-byte lines the second line would bring the frame to 20000, over 16384, so each
            // frame holds one line.
            if (end > at && next - at > kListingFramePayload) break;
        }
        // One frame of the lines from at to end, enciphered with the session key.
        std::string frame = engine::make_frame(std::string_view(text).substr(at, end - at), engine::kFrameRc4,
                                               key.data(), static_cast<int>(key.size()));
        if (split) {
            // The frame goes as the header alone, then the first half of the rest, then the
            // remainder; a 101-byte body gives the header, 50 bytes and 51 bytes.
            size_t half = engine::kFrameHead + (frame.size() - engine::kFrameHead) / 2;
            chunks.push_back(frame.substr(0, engine::kFrameHead));
            chunks.push_back(frame.substr(engine::kFrameHead, half - engine::kFrameHead));
            chunks.push_back(frame.substr(half));
        } else {
            chunks.push_back(std::move(frame));
        }
        at = end;
    }
    return chunks;
}

}  // namespace

NewVersion Session::NewVersionOf(const TransferOptions& options, uint64_t stored_bytes,
                                 const std::string& captured) const {
    NewVersion v;
    v.version.stored_bytes = stored_bytes;
    // The reported size and modification time come from SITE when given, else from the stored byte
    // count and the capture time.
    v.version.size = options.file_size.value_or(stored_bytes);
    v.version.modified = options.modified.value_or(captured);
    v.version.captured = captured;
    v.version.discard = discard_date(options, captured.substr(0, 8));
    v.version.type = type_;
    v.version.class_name = class_;
    v.version.recfm = options.recfm;
    v.version.lrecl = options.lrecl;
    v.version.blksize = options.blksize;
    v.version.options = options.recorded;
    // Limit and period are set only with a SITE version control.
    if (options.version_control) {
        v.limit = options.version_control->versions;
        v.period = options.version_control->period;
    }
    v.sret = options.sret;
    return v;
}

TransferOptions Session::TakeOptions() {
    // SITE options apply to the next command that takes them and are reset there, even when that
    // command is then refused.
    return std::exchange(pending_, TransferOptions{});
}

std::optional<CabinetRecord> Session::CurrentCabinet() {
    // With no area set there is no cabinet. user_ is dereferenced, so only logged-on verbs may
    // call this, which Dispatch ensures.
    if (area_.empty()) return std::nullopt;
    return host_.catalogue().FindCabinet(user_->enterprise_id, area_);
}

void Session::DropStreams(const std::vector<int64_t>& ids) {
    std::error_code ec;
    // Removes the stream file named by each id; the error_code overload ignores files that are
    // already gone.
    for (int64_t id : ids) std::filesystem::remove(host_.catalogue().files_dir() / std::to_string(id), ec);
}

Session::Outcome Session::OnSite(const Command& c, const FaultActions&) {
    // SITE is refused in the remote-host mode.
    if (!host_.remote_root().empty()) return {{"500 SITE not understood by a remote client"}};
    std::string error;
    auto site = parse_site(c.operand, &error);
    if (!site) return {{"501 " + error}};
    // Class and area stay set even when the SITE is then refused for an embedded verb.
    if (site->class_name) class_ = *site->class_name;
    if (site->area) area_ = *site->area;
    if (site->embedded) {
        Command embedded = parse_command_line(*site->embedded);
        // Only STOL may be embedded; it runs at once with these options instead of leaving them
        // pending.
        if (!verb_equals(embedded.verb, "STOL")) return {{"501 Only STOL may be embedded in SITE"}};
        return StoreLocal(embedded.operand, std::move(site->options));
    }
    // A SITE replaces all earlier pending options.
    pending_ = std::move(site->options);
    return {{"200 SITE options accepted"}};
}

Session::Outcome Session::OnType(const Command& c, const FaultActions&) {
    std::string_view t = c.operand;
    if (t.size() != 1 || (upper_ascii(t) != "A" && upper_ascii(t) != "I"))
        return {{"504 Type not supported"}};
    type_ = upper_ascii(t)[0];
    return {{std::string("200 Type set to ") + type_}};
}

Session::Outcome Session::OnStore(const Command& c, const FaultActions& fault) {
    // The options are taken before any check, so a STOR refused for want of PASV still uses them
    // up.
    TransferOptions options = TakeOptions();
    if (!listener_) return {{"425 Use PASV first"}};
    auto cabinet = CurrentCabinet();
    if (!cabinet) return Refuse("550 RUQF018E Cabinet " + area_ + " not found");
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    if (!name || name->empty()) return Refuse("450 RUQF030E Invalid file name");
    // A folder of the same name blocks the store.
    if (host_.catalogue().FolderExists(cabinet->id, *name))
        return Refuse("450 RUQF031E A folder has that name");
    StorePlan plan = plan_store(host_.catalogue().FindFile(cabinet->id, *name), options);
    if (!plan.refusal.empty()) return Refuse(plan.refusal);

    // The stream goes to a file of this session first and takes its id as name once recorded.
    std::filesystem::path incoming = host_.catalogue().files_dir() / ("incoming-" + std::to_string(number_) +
                                                                      "-" + std::to_string(++stores_));
    std::FILE* out = std::fopen(incoming.c_str(), "wb");
    if (!out) return Refuse("451 Cannot store the file");
    // On every return, Discard closes the file if it is still open and removes the incoming path.
    // After a committed store the rename has already moved the file, and remove's error is
    // ignored. Holding out by reference lets finish set it to null after its fclose, so the file
    // is not closed twice.
    struct Discard {
        std::FILE*& f;
        const std::filesystem::path& path;
        ~Discard() {
            if (f) std::fclose(f);
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } discard{out, incoming};

    Pump pump;
    // A short write makes the sink return false.
    pump.sink = [&](const char* data, size_t n) { return std::fwrite(data, 1, n, out) == n; };
    if (fault.data_close) pump.limit = *fault.data_close;
    if (fault.slow) pump.pause = *fault.slow;

    // The capture time is taken when the store starts, before any data flows.
    std::string captured = now_stamp();
    auto finish = [&](PumpEnd end) -> Outcome {
        // Only a completed transfer is recorded; other ends return nothing here and leave the file
        // to Discard.
        if (end != PumpEnd::Done) return {};
        // The close result counts, since buffered writes can fail there.
        bool written = std::fclose(out) == 0;
        out = nullptr;
        NewVersion v = NewVersionOf(options, pump.moved, captured);
        std::vector<int64_t> unneeded;
        std::string error;
        // CommitStore calls this with the new id to move the stream into place under that name.
        auto place = [&](int64_t id) {
            std::error_code ec;
            std::filesystem::rename(incoming, host_.catalogue().files_dir() / std::to_string(id), ec);
            return !ec;
        };
        if (!written || !host_.catalogue().CommitStore(cabinet->id, *name, v, plan.mode, plan.keep, place,
                                                       &unneeded, &error)) {
            host_.trace().Data(number_, "not recorded: " + (written ? error : std::string("write failed")));
            // A write or commit failure is answered with 451.
            return {{"451 Cannot store the file"}, false, false};
        }
        // Streams of versions that CommitStore no longer needs are removed after the commit.
        DropStreams(unneeded);
        return {};
    };
    return Transfer(
        fault, "150 Opening data connection", pump, [&](uint64_t n) { return CompletionText(n, fault); },
        finish);
}

Session::Outcome Session::OnCheckCount(const Command& c, const FaultActions&) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(c.operand.data(), c.operand.data() + c.operand.size(), n);
    // The whole operand must be a decimal number; "12x" or an empty operand gets 501.
    if (c.operand.empty() || ec != std::errc() || end != c.operand.data() + c.operand.size())
        return {{"501 Syntax: CKXF <bytes>"}};
    // The count is checked against the one the last completion reported.
    if (!last_count_) return {{"550 No transfer to check"}};
    if (n != *last_count_) return {{"550 Count mismatch"}};
    return {{"200 OK"}};
}

Session::Outcome Session::OnMakeFolder(const Command& c, const FaultActions&) {
    TransferOptions options = TakeOptions();
    auto cabinet = CurrentCabinet();
    if (!cabinet) return {{"550 RUQF018E Cabinet " + area_ + " not found"}};
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    if (!name || name->empty()) return {{"550 RUQF030E Invalid folder name"}};
    // A file of the same name blocks the folder. MakeFolder is given options.replace, and a false
    // from it gives 550.
    if (host_.catalogue().FindFile(cabinet->id, *name)) return {{"550 RUQF031E A file has that name"}};
    if (!host_.catalogue().MakeFolder(cabinet->id, *name, now_stamp(), options.replace))
        return {{"550 YIXCAT046E Folder exists"}};
    return {{"257 \"" + *name + "\" created"}};
}

Session::Outcome Session::OnStoreLocal(const Command& c, const FaultActions&) {
    return StoreLocal(c.operand, TakeOptions());
}

// Records a file kept on the client, with no data connection. The size is SITE's local size or 0,
// and the place callback reports success at once because no stream file is moved.
Session::Outcome Session::StoreLocal(const std::string& operand, TransferOptions options) {
    auto cabinet = CurrentCabinet();
    if (!cabinet) return {{"550 RUQF018E Cabinet " + area_ + " not found"}};
    auto name = normalize_server_name(strip_double_quotes(operand));
    if (!name || name->empty()) return {{"450 RUQF030E Invalid file name"}};
    StorePlan plan = plan_store(host_.catalogue().FindFile(cabinet->id, *name), options);
    if (!plan.refusal.empty()) return {{plan.refusal}};

    NewVersion v = NewVersionOf(options, options.local_size.value_or(0), now_stamp());
    v.local = true;
    std::vector<int64_t> unneeded;
    std::string error;
    auto stored = host_.catalogue().CommitStore(
        cabinet->id, *name, v, plan.mode, plan.keep, [](int64_t) { return true; }, &unneeded, &error);
    if (!stored) return {{"451 Cannot record the file"}};
    DropStreams(unneeded);
    // The reply names the local path that CommitStore recorded.
    return {{"250 " + stored->local_path + " stored"}};
}

Session::Outcome Session::OnRetrieve(const Command& c, const FaultActions& fault) {
    TransferOptions options = TakeOptions();
    if (!listener_) return {{"425 Use PASV first"}};
    auto cabinet = CurrentCabinet();
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    // A missing cabinet, a bad name and an unknown file all give the same 451.
    auto file = cabinet && name ? host_.catalogue().FindFile(cabinet->id, *name) : std::nullopt;
    if (!file) return Refuse("451 RUQF023E No matching file");
    const VersionRecord* v = chosen_version(*file, options);
    if (!v) return Refuse("451 RUQF015W No such version");
    // An ascii version needs TYPE A, so the options are put back for the retried RETR.
    if (v->type == 'A' && type_ != 'A') {
        // The client sends TYPE A, PASV and RETR again, without a new SITE.
        pending_ = std::move(options);
        return Refuse("451 RUQF017E File is ascii, use TYPE A");
    }
    // A version kept locally has no stream to send.
    if (!v->has_stream())
        return Refuse("451 RUQF019E File kept locally, cannot open file " + v->local_path + " from server");
    uint64_t size = 0;
    // Stream files are named by version id in the files directory.
    auto source = FileSource::Open(host_.catalogue().files_dir() / std::to_string(v->id), &size);
    if (!source) return Refuse("451 RUQF016E Stored file cannot be read");

    Pump pump;
    pump.sending = true;
    pump.source = source.get();
    pump.total = size;
    if (fault.data_close) pump.limit = *fault.data_close;
    if (fault.slow) pump.pause = *fault.slow;
    return Transfer(
        fault, "125 Sending file DIR(FILE, " + v->modified + ")", pump,
        [&](uint64_t n) { return CompletionText(n, fault); }, [](PumpEnd) { return Outcome{}; });
}

Session::Outcome Session::OnList(const Command& c, const FaultActions& fault) {
    TransferOptions options = TakeOptions();
    if (!listener_) return {{"425 Use PASV first"}};
    constexpr const char* kEmpty = "451 RUQF023E No files found";
    auto quoted = parse_quoted_operand(c.operand);
    if (!quoted) return Refuse("501 Syntax: LIST '<folder or mask>'[,SRET=P]");
    if (!host_.remote_root().empty()) return RemoteList(quoted->text, fault);
    // SRET is shown when SITE asked for it, or when ",SRET=P" follows the quoted operand in any
    // case.
    bool with_sret = options.show_sret || upper_ascii(quoted->rest).find(",SRET=P") != std::string::npos;
    // LIST lists folders and files, DLST folders only, and FLST files only.
    bool folders = !verb_equals(c.verb, "FLST");
    bool files = !verb_equals(c.verb, "DLST");
    auto cabinet = CurrentCabinet();
    auto name = normalize_server_name(quoted->text);
    if (!cabinet || !name) return Refuse(kEmpty);

    // A folder lists its contents; otherwise the last component is a mask (or one file's name).
    std::string folder = folder_of(*name);
    std::string mask = leaf_of(*name);
    // The whole name becomes the folder, with mask "*", when it is empty, or when it names an
    // existing folder, has no wildcard in its last component and no file has that name. Otherwise
    // the last component filters the parent folder.
    if (name->empty() || (!has_wildcard(mask) && !host_.catalogue().FindFile(cabinet->id, *name) &&
                          host_.catalogue().FolderExists(cabinet->id, *name))) {
        folder = *name;
        mask = "*";
    }
    FolderListing found = host_.catalogue().ListFolder(cabinet->id, folder);
    std::vector<ListingEntry> entries;
    if (folders) {
        for (const FolderRecord& f : found.folders) {
            if (!wildcard_match(mask, leaf_of(f.path))) continue;
            ListingEntry e;
            e.folder = true;
            e.modified = e.captured = f.created;
            e.name = leaf_of(f.path);
            entries.push_back(std::move(e));
        }
    }
    if (files) {
        for (const FileRecord& f : found.files) {
            if (!wildcard_match(mask, leaf_of(f.name))) continue;
            // Without the all-versions option each file gives one entry, its current version; with
            // it, each version gives a numbered entry.
            if (!options.all_versions) {
                entries.push_back(file_entry(f, f.current(), false));
                continue;
            }
            for (const VersionRecord& v : f.versions) entries.push_back(file_entry(f, v, true));
        }
    }
    // A LIST that matches nothing is refused.
    if (entries.empty()) return Refuse(kEmpty);

    // The cr-only fault ends lines with CR alone.
    std::string text = listing_text(entries, with_sret, fault.cr_only ? "\r" : "\r\n");
    // The framed-split fault implies framing, and the colon split applies only to plain listings.
    ChunkSource source(listing_chunks(text, key_, fault.framed_listing || fault.framed_split,
                                      fault.framed_split, fault.colon_split));
    Pump pump;
    pump.sending = true;
    pump.source = &source;
    pump.total = source.total();
    if (fault.data_close) pump.limit = *fault.data_close;
    // The pause is the slow fault's, but at least kSplitPause under a split fault: no slow fault
    // with framed_split gives 2 ms, and slow 50 ms gives 50 ms.
    pump.pause = std::max(fault.slow.value_or(0ms), fault.framed_split || fault.colon_split
                                                        ? std::chrono::milliseconds(kSplitPause)
                                                        : std::chrono::milliseconds(0));
    return Transfer(
        fault, "150 Opening data connection for listing", pump,
        [&](uint64_t n) { return CompletionText(n, fault); }, [](PumpEnd) { return Outcome{}; });
}

Session::Outcome Session::OnAlter(const Command& c, const FaultActions&) {
    std::string_view rest = c.operand;
    // The operand must start with FILE and a space, compared as verb_equals compares.
    if (rest.size() < 5 || !verb_equals(rest.substr(0, 5), "FILE "))
        return {{"501 Syntax: ALTR FILE '<name>' SRET=<mark>"}};
    auto quoted = parse_quoted_operand(rest.substr(5));
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    if (!name) return {{"501 Syntax: ALTR FILE '<name>' SRET=<mark>"}};
    std::string mark;
    // Later SRET words override earlier ones; with none, mark stays empty.
    for (const std::string& w : split_site_words(quoted->rest)) {
        // "SRET=P" gives "P", and a bare "SRET=" gives an empty mark.
        if (w.size() >= 5 && verb_equals(std::string_view(w).substr(0, 5), "SRET=")) mark = w.substr(5, 1);
        // The file list writes the mark in parentheses, "SRET()" clearing it.
        if (w.size() >= 6 && verb_equals(std::string_view(w).substr(0, 5), "SRET(") && w.back() == ')')
            mark = w.substr(5, w.size() - 6).substr(0, 1);
    }
    auto cabinet = CurrentCabinet();
    // A missing cabinet and an unknown file both give 550.
    if (!cabinet || !host_.catalogue().SetSret(cabinet->id, *name, mark))
        return {{"550 RUQF012E File not found"}};
    return {{"250 OK"}};
}

Session::Outcome Session::OnDelete(const Command& c, const FaultActions&) {
    TransferOptions options = TakeOptions();
    auto cabinet = CurrentCabinet();
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    std::optional<int64_t> version;
    // A version other than "+1" deletes that version only; text that is not a number gives version
    // 0.
    if (options.version && *options.version != "+1") {
        int64_t n = 0;
        std::from_chars(options.version->data(), options.version->data() + options.version->size(), n);
        version = n;
    }
    std::vector<int64_t> unneeded;
    // A folder goes with everything below it; a version names a file only.
    const bool deleted = cabinet && name &&
                         (host_.catalogue().DeleteFile(cabinet->id, *name, version, &unneeded) ||
                          (!version && host_.catalogue().DeleteFolder(cabinet->id, *name, &unneeded)));
    if (!deleted) return {{"550 RUQF012E File not found"}};
    // The freed streams are removed only after a successful delete.
    DropStreams(unneeded);
    return {{"250 File deleted"}};
}

Session::Outcome Session::OnRenameFrom(const Command& c, const FaultActions&) {
    // RNFR uses up the pending SITE options and clears any earlier RNFR before it checks anything.
    TakeOptions();
    rename_from_.reset();
    auto cabinet = CurrentCabinet();
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    if (!cabinet || !name || name->empty() ||
        (!host_.catalogue().FindFile(cabinet->id, *name) &&
         !host_.catalogue().FolderExists(cabinet->id, *name)))
        return {{"550 RUQF012E File not found"}};
    // The cabinet id is kept with the name, so RNTO renames within that cabinet even if the area
    // has changed since.
    rename_from_.emplace(cabinet->id, *name);
    return {{"350 Ready for RNTO"}};
}

Session::Outcome Session::OnRenameTo(const Command& c, const FaultActions&) {
    // The RNFR is spent whatever RNTO's outcome, so a failed RNTO needs a new RNFR.
    auto from = std::exchange(rename_from_, std::nullopt);
    if (!from) return {{"503 RNFR first"}};
    auto quoted = parse_quoted_operand(c.operand);
    auto name = quoted ? normalize_server_name(quoted->text) : std::nullopt;
    if (!name || name->empty()) return {{"450 RUQF030E Invalid file name"}};
    // The rename is given the current stamp.
    switch (host_.catalogue().Rename(from->first, from->second, *name, now_stamp())) {
        case RenameResult::Renamed:
            return {{"250 Renamed"}};
        case RenameResult::Exists:
            return {{"550 RUQF004E " + *name + " exists"}};
        case RenameResult::NotFound:
            break;
    }
    return {{"550 RUQF012E File not found"}};
}

Session::Outcome Session::OnCatalog(const Command& c, const FaultActions&) {
    TakeOptions();
    // The operand is binary: only its length goes into the log.
    host_.catalogue().AddMessage(number_, "catalog", std::to_string(c.operand.size()) + " bytes");
    return {{"250 Catalog accepted"}};
}

Session::Outcome Session::OnCmd(const Command& c, const FaultActions&) {
    TakeOptions();
    // user_ is set here, since cmd needs logon; the page size comes from the host.
    CmdContext context{host_.catalogue(), *user_, host_.cmd_page_entries()};
    if (auto cabinet = CurrentCabinet()) context.cabinet_id = cabinet->id;
    // This points at the session's member, so a target user set by one cmd stays for the next.
    context.target_user = &cmd_target_user_;
    // The whole output is one reply, which Respond traces line by line.
    return {{run_cmd(context, c.operand)}};
}

}  // namespace archive
