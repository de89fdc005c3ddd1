// The cabinet and pass-phrase records: the cabinet list's lookup, the pass-phrase list and the
// application's wrappers around it, the ".kvp" pass-phrase file byte for byte on disk, its reader's
// results record by record, exports that fail without touching the old file, and the list used from
// several threads at once.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/passphrase_file.h"
#include "engine/crypto/rc4.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The text of the box the application's reader shows when a record has a later schema.
constexpr const char* kBadVersion = "Bad pass phrase version.";
// The OK/Cancel question DeleteAllPassPhrases asks before it clears the list.
constexpr const char* kDeleteQuestion = "WARNING: All passphrases will be deleted. Click OK to continue.";

Bytes BytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string StringOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The little-endian fields of a record, made here independently of the code under test.
void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The low 32 bits go first, then the high 32, giving an eight-byte little-endian value.
void Put64(Bytes* b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
// Scrambles bytes with the given key through the engine's RC4. The appended zero byte is left out
// of the count passed in and dropped afterwards, so the result has the input's length. An empty
// input still hands the call a one-byte buffer.
std::string Rc4(const std::string& key, std::string bytes) {
    bytes.push_back('\0');
    engine::rc4_crypt(key.data(), static_cast<int>(key.size()), bytes.data(), bytes.size() - 1);
    bytes.pop_back();
    return bytes;
}
// A record of the current form, or of the old form with a 32-bit stamp.
Bytes Record(const std::string& phrase, int64_t stamp, uint32_t checksum, bool old_form = false,
             int32_t schema = 1) {
    // Layout: schema, checksum, then either the 32-bit stamp alone (old form) or the marker and a
    // 64-bit stamp, then the length and the scrambled phrase. A current-form header is 4+4+4+8+1 =
    // 21 bytes and an old one 13.
    Bytes b;
    Put32(&b, static_cast<uint32_t>(schema));
    Put32(&b, checksum);
    if (old_form) {
        Put32(&b, static_cast<uint32_t>(static_cast<int32_t>(stamp)));
    } else {
        Put32(&b, 0x8000000Au);
        Put64(&b, static_cast<uint64_t>(stamp));
    }
    // A one-byte length, so only phrases shorter than 255 bytes come out right here. The 16-bit
    // length form is built by hand in the reader test.
    b.push_back(static_cast<uint8_t>(phrase.size()));
    // Scrambled always with the default file key, so these records are read back with that key.
    for (char c : Rc4(kDefaultPassPhraseFileKey, phrase)) b.push_back(static_cast<uint8_t>(c));
    return b;
}
// A whole file is the 32-bit current index followed by the records back to back, with no count or
// trailer.
Bytes File(int32_t index, const std::vector<Bytes>& records) {
    Bytes b;
    Put32(&b, static_cast<uint32_t>(index));
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// What one pass of a reader gave: whether the index could be read, the index, the records that
// read as done, and every result of Next.
struct Read {
    bool index_read = false;
    int index = 0;
    std::vector<CPassPhraseItem> items;
    std::vector<int> results;  // every Next's result, the last one not 0
};
// Reads the index first, then calls Next until a result other than kPassPhraseRecordDone. An item
// whose read did not finish is not kept, so items.size() is always results.size() - 1.
Read ReadAll(PassPhraseFileReader& reader) {
    Read r;
    r.index_read = reader.ReadIndex(&r.index);
    for (;;) {
        CPassPhraseItem item;
        const int result = reader.Next(&item);
        r.results.push_back(result);
        if (result != kPassPhraseRecordDone) break;
        r.items.push_back(item);
    }
    return r;
}
// Runs a reader over bytes in memory instead of a file. The key can be changed to check that a
// file scrambled with another key does not read back as the same phrase.
Read ReadBytes(const Bytes& bytes, const std::string& key = kDefaultPassPhraseFileKey) {
    PassPhraseFileReader reader(key);
    reader.OpenBytes(StringOf(bytes));
    return ReadAll(reader);
}

// Only names directly in the folder, used to show that no temporary or partial file is left beside
// the target.
std::set<std::string> FolderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A home, an application object with recording windows, boxes shown on this thread.
class RecordsTest : public ::testing::Test {
  protected:
    // Message boxes are routed to the recording windows and tied to this thread. That lets
    // DeleteAllPassPhrases and the later-schema box be answered and checked here.
    void SetUp() override {
        ASSERT_TRUE(app().SettleFolders());
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return t_.windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // The presenter's lambda captures this fixture, so it is cleared before the fixture goes away
    // and later tests cannot reach a destroyed object.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    CQuarlowwApp& app() { return t_.app; }
    std::vector<RecordedBox>& boxes() { return t_.windows.boxes; }
    // Writes the profile text first and only then opens it, so the application reads the new
    // settings.
    void UseProfile(const std::string& text) {
        fs::create_directories(home_.config());
        WriteFile(home_.profile(), text);
        app().OpenProfile(home_.profile().string());
    }
    // The folder the exports are written to, under the temporary home so each test starts empty.
    fs::path Folder() const { return home_.root() / "export"; }

    TempHome home_;
    AppUnderTest t_;
};

// ---- cabinets ----

TEST(CabinetRecord, NewCabinetHasTheDefaultOptions) {
    // A default-constructed cabinet: not local, encrypted, compressed and keeping paths, with no
    // store-as or renames and an empty name and description.
    CCabinet c;
    EXPECT_FALSE(c.IsLocal());
    EXPECT_TRUE(c.GetEncrypt());
    EXPECT_TRUE(c.GetCompress());
    EXPECT_TRUE(c.GetKeepPath());
    EXPECT_FALSE(c.GetStoreAs());
    EXPECT_FALSE(c.GetRenames());
    EXPECT_EQ(c.GetName(), "");
    EXPECT_EQ(c.GetDescription(), "");
}

TEST_F(RecordsTest, FindCabinetMatchesTheExactNameFirstAndDeleteCabinetsEmptiesTheList) {
    // "Payroll" is pushed twice. Each description carries the list size at the time of the push,
    // so the second name reads "Invoices #1".
    for (const char* name : {"Payroll", "Invoices", "Payroll"}) {
        auto cabinet = std::make_unique<CCabinet>();
        cabinet->SetName(name);
        cabinet->SetDescription(std::string(name) + " #" + std::to_string(app().cabinets.size()));
        app().cabinets.push_back(std::move(cabinet));
    }
    ASSERT_NE(app().FindCabinet("Payroll"), nullptr);
    EXPECT_EQ(app().FindCabinet("Payroll"), app().cabinets[0].get()) << "the first of two equal names";
    EXPECT_EQ(app().FindCabinet("Invoices")->GetDescription(), "Invoices #1");
    // The match is exact and case-sensitive: other cases, a trailing space, a prefix and the empty
    // name all find nothing.
    for (const char* other : {"payroll", "PAYROLL", "Payroll ", "Pay", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(app().FindCabinet(other), nullptr);
    }
    // After DeleteCabinets a lookup of a name that was present gives null rather than a stale
    // pointer.
    app().DeleteCabinets();
    EXPECT_TRUE(app().cabinets.empty());
    EXPECT_EQ(app().FindCabinet("Payroll"), nullptr);
}

// ---- the list ----

TEST(PassPhraseList, AddUniqueRefusesOnlyAnExactDuplicate) {
    // The list starts with one item, so the expected count begins at 1.
    CPassPhraseList list;
    ASSERT_TRUE(list.AddUnique(CPassPhraseItem("alpha", 100, 7)));
    struct Case {
        const char* what;
        CPassPhraseItem item;
        bool added;
    };
    // An item counts as a duplicate only when stamp, checksum and phrase all match; changing any
    // one, including the case of one letter, adds it.
    const Case cases[] = {
        {"same stamp, checksum and phrase", CPassPhraseItem("alpha", 100, 7), false},
        {"another stamp", CPassPhraseItem("alpha", 101, 7), true},
        {"another checksum", CPassPhraseItem("alpha", 100, 8), true},
        {"another phrase", CPassPhraseItem("alphA", 100, 7), true},
        {"the second one again", CPassPhraseItem("alpha", 101, 7), false},
    };
    // Tracks the count expected after each case, so a wrong refusal or a wrong add shows at the
    // case that caused it.
    int count = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list.AddUnique(c.item), c.added);
        count += c.added ? 1 : 0;
        EXPECT_EQ(list.GetCount(), count);
    }
    // The second item is the first one added by the cases: AddUnique appends at the end.
    EXPECT_EQ(list.GetAt(1), CPassPhraseItem("alpha", 101, 7)) << "appended in order";
}

TEST(PassPhraseList, CurrentIndexOutsideTheListGivesNothing) {
    // Two items, so 0 and 1 are valid and -1, 2, 7 and -5 are all outside.
    CPassPhraseList list;
    list.AddItem("first", 10, 11);
    list.AddItem("second", 20, 21);
    // SetCurrent keeps the value as given, but every accessor for an out-of-range index gives an
    // empty phrase, a zero stamp or checksum, or no item.
    for (int index : {-1, 2, 7, -5}) {
        SCOPED_TRACE(index);
        list.SetCurrent(index);
        EXPECT_EQ(list.GetCurrent(), index) << "stored unchecked";
        EXPECT_EQ(list.GetCurrentPhrase(), "");
        EXPECT_EQ(list.GetCurrentStamp(), 0);
        EXPECT_EQ(list.GetCurrentChecksum(), 0u);
        EXPECT_EQ(list.GetPhrase(index), "");
        EXPECT_FALSE(list.GetAt(index));
    }
    list.SetCurrent(1);
    EXPECT_EQ(list.GetCurrentPhrase(), "second");
    EXPECT_EQ(list.GetCurrentStamp(), 20);
    EXPECT_EQ(list.GetCurrentChecksum(), 21u);
    // RemoveAll resets the current index to -1 as well as emptying the list.
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurrent(), -1);
}

TEST(PassPhraseList, FindByStampComparesTheLow32BitsAndTheChecksum) {
    // Three items whose stamps share the low 32 bits 5; only their checksums tell them apart.
    CPassPhraseList list;
    list.AddItem("old", 0x5, 1);
    list.AddItem("wide", 0x100000005LL, 2);  // a stamp past 2106 seen through a 32-bit field
    list.AddItem("later", 0x100000005LL, 3);
    // A lookup by 5 finds the 64-bit stamp 0x100000005 too, and the checksum picks the one that
    // matches.
    EXPECT_EQ(list.FindPhraseByStamp(5, 1), "old");
    EXPECT_EQ(list.FindPhraseByStamp(5, 2), "wide");
    EXPECT_EQ(list.FindPhraseByStamp(5, 3), "later");
    EXPECT_EQ(list.FindPhraseByStamp(5, 4), "") << "both must match";
    EXPECT_EQ(list.FindPhraseByStamp(6, 1), "");
}

TEST(PassPhraseList, StampAndChecksumOfAPhraseAppendItOnce) {
    CPassPhraseList list;
    // For a phrase already present, the stored stamp and checksum come back unchanged.
    list.AddItem("kept", 42, 43);
    EXPECT_EQ(list.GetStampOf("kept"), 42);
    EXPECT_EQ(list.GetChecksumOf("kept"), 43u) << "the stored checksum, not one computed afresh";
    // The time is taken before the call, so a stamp at or after it shows that the unknown phrase
    // was stamped with the current time.
    const int64_t before = std::time(nullptr);
    const int64_t stamp = list.GetStampOf("new one");
    EXPECT_GE(stamp, before);
    // Asking for the checksum of the phrase just appended finds it rather than adding it twice, so
    // the count stays 2.
    EXPECT_EQ(list.GetChecksumOf("new one"), Adler("new one"));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Find("new one"), 1);
    // Find is case-sensitive and gives -1 when nothing matches.
    EXPECT_EQ(list.Find("New one"), -1);
}

// ---- the application's wrappers ----

TEST_F(RecordsTest, AddPassPhraseFindsOrAddsAndSavesTheSettings) {
    // A profile and a user are needed because each add saves the list under the section built from
    // enterprise and user id.
    UseProfile("[Global]\n");
    app().enterprise = "ACME";
    app().userid = "ann";
    // The return value is the phrase's index; with false the phrase is not made current, so the
    // current index stays -1.
    EXPECT_EQ(app().AddPassPhrase("first phrase", false), 0);
    EXPECT_EQ(app().GetCurrentPassPhraseIndex(), -1);
    EXPECT_EQ(app().AddPassPhrase("second phrase", true), 1);
    EXPECT_EQ(app().GetCurrentPassPhrase(), "second phrase");
    // An existing phrase gives its own index and, with true, becomes current again.
    EXPECT_EQ(app().AddPassPhrase("first phrase", true), 0) << "found, not added again";
    EXPECT_EQ(app().GetCurrentPassPhraseIndex(), 0);
    // What the engine adds after its prompt is never made current.
    static_cast<engine::EngineHost&>(app()).AddPassPhrase("typed at the prompt");
    EXPECT_EQ(app().GetPassPhrase(2), "typed at the prompt");
    EXPECT_EQ(app().GetCurrentPassPhraseIndex(), 0);

    // After three phrases the saved count is 3 and EtokenDefault is the current index, 0. ECrc002
    // holds the checksum of the phrase at index 2, the one typed at the prompt.
    const std::string section = app().GetUserSection("ACME", "ann");
    platform::IniFile ini(home_.profile().string());
    EXPECT_EQ(ini.GetInt(section, "count", 0), 3);
    EXPECT_EQ(ini.GetInt(section, "EtokenDefault", 9), 0);
    EXPECT_EQ(ini.GetInt(section, "ECrc002", 0), static_cast<int>(Adler("typed at the prompt")));

    // The phrases of the stamp and checksum the archiving dialog asks for are added, not saved.
    const uint32_t checksum = app().GetPassPhraseChecksum("for a schedule");
    EXPECT_EQ(checksum, Adler("for a schedule"));
    EXPECT_EQ(app().GetPassPhraseItem(3)->GetStamp(), app().GetPassPhraseStamp("for a schedule"));
    EXPECT_EQ(platform::IniFile(home_.profile().string()).GetInt(section, "count", 0), 3);
    // Only indexes 0 to 3 exist, so index 4 gives no item.
    EXPECT_FALSE(app().GetPassPhraseItem(4));
}

TEST_F(RecordsTest, DeleteAllPassPhrasesAsksAndDeletesOnlyOnOk) {
    UseProfile("[Global]\n");
    app().enterprise = "ACME";
    app().userid = "ann";
    app().AddPassPhrase("keep me", true);

    // Cancel keeps the list: one box with the warning, OK/Cancel buttons and no timeout, and the
    // phrase still there.
    t_.windows.box_answer = engine::IDCANCEL;
    EXPECT_FALSE(app().DeleteAllPassPhrases());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kDeleteQuestion);
    EXPECT_EQ(boxes()[0].type, engine::MB_OKCANCEL);
    EXPECT_EQ(boxes()[0].seconds, 0u);
    EXPECT_EQ(app().passphrases.GetCount(), 1);

    // Off the user-interface thread the question cannot be seen: nothing is deleted.
    t_.windows.box_answer = engine::IDOK;
    // Starts true so the test sees that the call on another thread returns false. No box is
    // recorded there, because the presenter belongs to the test's thread.
    bool deleted = true;
    std::thread([&] { deleted = app().DeleteAllPassPhrases(); }).join();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(app().passphrases.GetCount(), 1);

    // On this thread with OK the list is emptied, the current index goes back to -1 and a count of
    // 0 is saved.
    EXPECT_TRUE(app().DeleteAllPassPhrases());
    EXPECT_EQ(app().passphrases.GetCount(), 0);
    EXPECT_EQ(app().GetCurrentPassPhraseIndex(), -1);
    platform::IniFile ini(home_.profile().string());
    EXPECT_EQ(ini.GetInt(app().GetUserSection("ACME", "ann"), "count", 9), 0) << "saved";
}

// ---- the pass-phrase file ----

TEST_F(RecordsTest, ExportWritesTheGoldenBytes) {
    // The application's export with an empty list still writes a file.
    fs::create_directories(Folder());
    const fs::path path = Folder() / "passphrase.kvp";

    ASSERT_EQ(app().WritePassPhraseFile(path.string()).status, PassPhraseFileWriteResult::kWritten);
    // Only the 32-bit index is written, and -1 in little-endian is four 0xFF bytes.
    EXPECT_EQ(ReadFile(path), std::string(4, '\xFF')) << "an empty list is its index -1 alone";

    // Index 0, schema 1, Adler-32 of "correct horse", the marker, 1700000000, 13 scrambled bytes.
    app().passphrases.AddItem("correct horse", 1700000000, Adler("correct horse"));
    // Making item 0 current is what puts 0 in the index field of the golden bytes.
    app().SetCurrentPassPhrase(0);
    const PassPhraseFileWriteResult result = app().WritePassPhraseFile(path.string());
    EXPECT_EQ(result.status, PassPhraseFileWriteResult::kWritten);
    EXPECT_EQ(result.records, 1);
    const Bytes golden = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x34, 0x05, 0x98, 0x24, 0x0A,
                          0x00, 0x00, 0x80, 0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xF3,
                          0xFA, 0xEC, 0x8D, 0x9E, 0x17, 0x36, 0x2E, 0x85, 0x04, 0xBC, 0x02, 0xE9};
    EXPECT_EQ(BytesOf(ReadFile(path)), golden);
    // The export's permissions are checked directly with stat, masked to the owner, group and
    // other bits.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the phrases";
    EXPECT_EQ(FolderEntries(Folder()), std::set<std::string>{"passphrase.kvp"}) << "no temporary file left";

    // Read back with the application's own key, which without a profile is the default, and
    // compared field by field.
    PassPhraseFileReader reader(app().GetPassPhraseFileKey());
    ASSERT_TRUE(reader.Open(path.string()));
    const Read r = ReadAll(reader);
    EXPECT_EQ(r.index, 0);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0], CPassPhraseItem("correct horse", 1700000000, Adler("correct horse")));
}

TEST_F(RecordsTest, PhraseLengthsUpToTheRecordsLimitRoundTrip) {
    fs::create_directories(Folder());
    // The one path is rewritten for each case, and the index 5 is used so the read-back index can
    // be checked.
    const std::string path = (Folder() / "lengths.kvp").string();
    struct Case {
        size_t size;
        Bytes length;  // the length field as written
    };
    for (const Case& c :
         std::vector<Case>{{0, {0x00}}, {1, {0x01}}, {254, {0xFE}}, {255, {0xFF, 0xFF, 0x00}}}) {
        SCOPED_TRACE(c.size);
        std::string phrase;
        for (size_t i = 0; i < c.size; ++i) phrase += static_cast<char>('a' + i % 26);
        // A negative stamp, -2, is used to show that the 64-bit stamp round-trips with its sign.
        const std::vector<CPassPhraseItem> items = {CPassPhraseItem(phrase, -2, Adler(phrase))};
        ASSERT_EQ(WritePassPhraseFile(items, 5, path, kDefaultPassPhraseFileKey).status,
                  PassPhraseFileWriteResult::kWritten);
        const Bytes bytes = BytesOf(ReadFile(path));
        // 4 index bytes plus a 20-byte fixed header, then the length field and the phrase; the
        // length field starts at offset 24.
        ASSERT_EQ(bytes.size(), 4 + 20 + c.length.size() + c.size);
        EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 24 + static_cast<long>(c.length.size())),
                  c.length);
        const Read r = ReadBytes(bytes);
        EXPECT_EQ(r.index, 5);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0], items[0]);
        // The reader reports reaching the file's end as a failure, not as done.
        EXPECT_EQ(r.results.back(), kPassPhraseRecordFailed) << "the end of the file";
    }
}

TEST_F(RecordsTest, APhraseWhoseScrambledFormHoldsZeroBytesRoundTrips) {
    // A phrase of letters whose RC4 form under the file key holds zero bytes inside: where the key
    // stream is a letter or digit, the phrase takes that character.
    const std::string stream = Rc4(kDefaultPassPhraseFileKey, std::string(40, '\0'));
    std::string phrase = "a phrase that the key stream turns to zeros";
    // 40 stream bytes, with one dropped, give a phrase of 39 characters padded with dots where the
    // stream is not a letter or digit.
    phrase.resize(stream.size() - 1, '.');
    for (size_t i = 0; i < phrase.size(); ++i)
        if (std::isalnum(static_cast<unsigned char>(stream[i]))) phrase[i] = stream[i];
    const std::string scrambled = Rc4(kDefaultPassPhraseFileKey, phrase);
    // Guards the premise: at least one scrambled byte must be zero, or the test would prove
    // nothing.
    ASSERT_NE(scrambled.find('\0'), std::string::npos);
    app().passphrases.AddItem(phrase, 1234, Adler(phrase));
    app().passphrases.AddItem("after it", 5678, Adler("after it"));
    fs::create_directories(Folder());
    const fs::path path = Folder() / "zeros.kvp";
    ASSERT_EQ(app().WritePassPhraseFile(path.string()).status, PassPhraseFileWriteResult::kWritten);
    const Bytes bytes = BytesOf(ReadFile(path));
    // Offset 24 is the length byte of the first record. It must be 39, the phrase's full length,
    // not the length up to the first zero.
    EXPECT_EQ(bytes[24], phrase.size()) << "every scrambled byte is counted, the zeros too";

    PassPhraseFileReader reader(kDefaultPassPhraseFileKey);
    ASSERT_TRUE(reader.Open(path.string()));
    const Read r = ReadAll(reader);
    // No current phrase was set, so the export writes the index -1.
    EXPECT_EQ(r.index, -1);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].GetPassPhrase(), phrase);
    // The second record is read correctly only if the first one's zero bytes were counted in its
    // length.
    EXPECT_EQ(r.items[1].GetPassPhrase(), "after it");
}

TEST(PassPhraseFile, ReaderResultsRecordByRecord) {
    // In the table below, 0, 1 and 8 are reader results. ReadAll keeps reading only on
    // kPassPhraseRecordDone, so each list ends at the first other result.
    const Bytes good = Record("good", 1700000000, Adler("good"));
    Bytes wide_length = Record("wide", 7, Adler("wide"));  // a short phrase with a 16-bit length
    // Offset 20 is the one-byte length; 0xFF there says a 16-bit little-endian length follows. The
    // two bytes 04 00 are inserted so the four scrambled bytes still follow.
    wide_length[20] = 0xFF;
    wide_length.insert(wide_length.begin() + 21, {0x04, 0x00});
    auto with_wide_length = [&](uint16_t length) {
        Bytes b = Record("", 7, 1);
        // Record("") ends with its length byte 0, replaced by the escape and a 16-bit length. The
        // 300 'x' bytes cover 256 but are short of FFFE and FFFF.
        b.pop_back();  // the one-byte length 0
        b.push_back(0xFF);
        b.push_back(static_cast<uint8_t>(length));
        b.push_back(static_cast<uint8_t>(length >> 8));
        b.insert(b.end(), 300, 'x');
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::vector<int> results;
        std::vector<std::string> phrases;
    };
    // A later schema stops the read after the good record; schema 0 still reads. Lengths FFFE and
    // FFFF fail for lack of bytes. Length 256 fails before any record is read even though 300
    // bytes follow. Two stray bytes after a record fail as a short record.
    const Case cases[] = {
        {"two records", File(1, {good, good}), {0, 0, 8}, {"good", "good"}},
        {"an old record", File(0, {Record("old", 1000000000, 5, true)}), {0, 8}, {"old"}},
        {"a later schema stops", File(0, {good, Record("next", 1, 1, false, 2), good}), {0, 1}, {"good"}},
        {"a record of schema 0 reads", File(0, {Record("zero", 1, 1, false, 0)}), {0, 8}, {"zero"}},
        {"a 16-bit length below 255", File(0, {wide_length, good}), {0, 0, 8}, {"wide", "good"}},
        {"the 16-bit length FFFE", File(0, {good, with_wide_length(0xFFFE)}), {0, 8}, {"good"}},
        {"the 16-bit length FFFF", File(0, {good, with_wide_length(0xFFFF)}), {0, 8}, {"good"}},
        {"a phrase over 255 bytes", File(0, {with_wide_length(256), good}), {8}, {}},
        {"bytes after the last record", File(0, {good, Bytes{1, 0}}), {0, 8}, {"good"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = ReadBytes(c.file);
        EXPECT_TRUE(r.index_read);
        EXPECT_EQ(r.results, c.results);
        std::vector<std::string> phrases;
        for (const CPassPhraseItem& item : r.items) phrases.push_back(item.GetPassPhrase());
        EXPECT_EQ(phrases, c.phrases);
    }
    // Stamps: the 64-bit one whole, an old one widened with its sign.
    const Read r = ReadBytes(File(0, {Record("a", 0x123456789ALL, 1), Record("b", -2, 2, true)}));
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].GetStamp(), 0x123456789ALL);
    EXPECT_EQ(r.items[1].GetStamp(), -2);
    EXPECT_EQ(r.items[1].GetChecksum(), 2u);
}

TEST(PassPhraseFile, TruncationGivesEightAfterTheWholeRecords) {
    // A current-form record with a 5-byte phrase, an old-form one with a 6-byte phrase, and a
    // current-form one with an empty phrase, so each length and form is cut through.
    const Bytes file = File(0, {Record("first", 11, 1), Record("second", 22, 2, true), Record("", 33, 3)});
    // The records end at these offsets.
    const size_t first_end = 4 + 21 + 5, second_end = first_end + 13 + 6, third_end = second_end + 21;
    ASSERT_EQ(file.size(), third_end);
    // Every prefix from empty to whole is tried, so a cut at each byte of each field is covered.
    for (size_t size = 0; size <= file.size(); ++size) {
        SCOPED_TRACE(size);
        const Read r = ReadBytes(Bytes(file.begin(), file.begin() + static_cast<long>(size)));
        // The index needs all four of its bytes.
        EXPECT_EQ(r.index_read, size >= 4);
        const size_t whole = size >= third_end ? 3 : size >= second_end ? 2 : size >= first_end ? 1 : 0;
        EXPECT_EQ(r.items.size(), whole);
        EXPECT_EQ(r.results.back(), kPassPhraseRecordFailed);
        // A second reader reads only the whole records into this item, so the next call meets the
        // cut record.
        CPassPhraseItem untouched("unchanged", 1, 2);
        PassPhraseFileReader reader(kDefaultPassPhraseFileKey);
        reader.OpenBytes(StringOf(Bytes(file.begin(), file.begin() + static_cast<long>(size))));
        int ignored = 0;
        reader.ReadIndex(&ignored);
        for (size_t i = 0; i < whole; ++i) reader.Next(&untouched);
        // At full size the next Next fails at the end of the file, so only a cut file is checked.
        if (size != file.size()) {
            const CPassPhraseItem before = untouched;
            EXPECT_EQ(reader.Next(&untouched), kPassPhraseRecordFailed);
            EXPECT_EQ(untouched, before) << "a record that failed leaves the item as it was";
        }
    }
}

TEST_F(RecordsTest, TheApplicationsReaderShowsALaterSchemaOnce) {
    fs::create_directories(Folder());
    const fs::path path = Folder() / "later.kvp";
    // Index 2 is not the index of any record here; the second record has schema 2.
    WriteFile(path, StringOf(File(2, {Record("good", 1, 1), Record("x", 1, 1, false, 2)})));
    PassPhraseFileReader reader(app().GetPassPhraseFileKey());
    ASSERT_TRUE(reader.Open(path.string()));
    int index = 0;
    ASSERT_TRUE(reader.ReadIndex(&index));
    EXPECT_EQ(index, 2);
    CPassPhraseItem item;
    // ReadPassPhraseRecord is the application's wrapper over Next; a good record gives done and no
    // box.
    EXPECT_EQ(app().ReadPassPhraseRecord(reader, &item), kPassPhraseRecordDone);
    EXPECT_TRUE(app().AddPassPhraseItem(item));
    EXPECT_FALSE(app().AddPassPhraseItem(item)) << "the same record again counts as a duplicate";
    EXPECT_TRUE(boxes().empty());
    // The later schema is reported once and shows one OK box with no timeout. The following read
    // just fails, without another box.
    EXPECT_EQ(app().ReadPassPhraseRecord(reader, &item), kPassPhraseRecordLaterSchema);
    EXPECT_EQ(app().ReadPassPhraseRecord(reader, &item), kPassPhraseRecordFailed);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kBadVersion);
    EXPECT_EQ(boxes()[0].type, engine::MB_OK);
    EXPECT_EQ(boxes()[0].seconds, 0u);

    PassPhraseFileReader missing(kDefaultPassPhraseFileKey);
    // Open fails only when the file is missing.
    EXPECT_FALSE(missing.Open((Folder() / "absent.kvp").string()));
    // A three-byte file opens but cannot give the index, and Next then fails.
    WriteFile(path, std::string("\xFF\xFF\xFF", 3));
    PassPhraseFileReader short_file(kDefaultPassPhraseFileKey);
    ASSERT_TRUE(short_file.Open(path.string()));
    EXPECT_FALSE(short_file.ReadIndex(&index)) << "three bytes hold no index";
    EXPECT_EQ(short_file.Next(&item), kPassPhraseRecordFailed);
}

TEST_F(RecordsTest, TheFileKeyIsAGlobalSetting) {
    // Without a profile, and with a profile that does not set the key, the default is used.
    EXPECT_EQ(app().GetPassPhraseFileKey(), kDefaultPassPhraseFileKey) << "without a profile";
    EXPECT_EQ(std::string(kDefaultPassPhraseFileKey).size(), 17u);
    UseProfile("[Global]\nserver=x\n");
    EXPECT_EQ(app().GetPassPhraseFileKey(), kDefaultPassPhraseFileKey);
    // A key set to an empty value also falls back to the default.
    UseProfile("[Global]\nPassPhraseFileKey=\n");
    EXPECT_EQ(app().GetPassPhraseFileKey(), kDefaultPassPhraseFileKey)
        << "an empty key would scramble nothing";
    // The section and key names match whatever their case.
    UseProfile("[global]\npassphrasefilekey=OurOwnSiteKey\n");
    EXPECT_EQ(app().GetPassPhraseFileKey(), "OurOwnSiteKey");

    app().passphrases.AddItem("site phrase", 9, Adler("site phrase"));
    fs::create_directories(Folder());
    const fs::path path = Folder() / "site.kvp";
    ASSERT_EQ(app().WritePassPhraseFile(path.string()).status, PassPhraseFileWriteResult::kWritten);
    const Bytes bytes = BytesOf(ReadFile(path));
    // Offset 25 is past the 4-byte index and the 21-byte header, so only the scrambled phrase is
    // compared with RC4 under the site key.
    EXPECT_EQ(StringOf(Bytes(bytes.begin() + 25, bytes.end())), Rc4("OurOwnSiteKey", "site phrase"));
    EXPECT_EQ(ReadBytes(bytes, "OurOwnSiteKey").items.at(0).GetPassPhrase(), "site phrase");
    // The same bytes read with the default key give another phrase, so the key in use is the site
    // key.
    EXPECT_NE(ReadBytes(bytes).items.at(0).GetPassPhrase(), "site phrase");
}

// Writes beyond this many bytes fail with EFBIG while it lives (the signal that would end the
// process is ignored meanwhile): a disk that fills up, even for root.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored first, so going over the limit makes the write fail instead of ending the
    // process. The old handler and limit are kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered; the hard limit stays as it was, so the destructor can
        // raise the soft limit back.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so no write between the two can raise SIGXFSZ with
    // the default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST_F(RecordsTest, AFailedExportLeavesTheOldFileAsItWas) {
    fs::create_directories(Folder());
    const fs::path path = Folder() / "passphrase.kvp";
    // Bytes that are not a pass-phrase file, so any change to them would show.
    const std::string old_bytes = "the old export, byte for byte";
    const std::vector<CPassPhraseItem> items = {CPassPhraseItem("one", 1, 1), CPassPhraseItem("two", 2, 2)};
    std::vector<CPassPhraseItem> too_long = items;
    // A phrase of 256 bytes is more than the 16-bit length form lets the reader take, and is
    // refused on writing.
    too_long.emplace_back(std::string(256, 'x'), 3, 3);

    struct Case {
        const char* what;
        std::function<PassPhraseFileWriteResult()> write;
        PassPhraseFileWriteResult::Status status;
    };
    const Case cases[] = {
        {"a phrase longer than a record holds",
         [&] { return WritePassPhraseFile(too_long, 0, path.string(), kDefaultPassPhraseFileKey); },
         PassPhraseFileWriteResult::kWriteFailed},
        {"the disk full halfway",
         [&] {
             // The two records of three-byte phrases are 24 bytes each, so the whole file is 4 +
             // 48 = 52 bytes and stops partway past 30.
             FileSizeLimit limit(30);
             return WritePassPhraseFile(items, 0, path.string(), kDefaultPassPhraseFileKey);
         },
         PassPhraseFileWriteResult::kWriteFailed},
        {"the target's folder missing",
         [&] {
             // The folder under the target does not exist, so the write fails at opening with
             // kOpenFailed.
             return WritePassPhraseFile(items, 0, (Folder() / "no such folder" / "x.kvp").string(),
                                        kDefaultPassPhraseFileKey);
         },
         PassPhraseFileWriteResult::kOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old bytes are written again before each case, so each one starts from the same file.
        WriteFile(path, old_bytes);
        const PassPhraseFileWriteResult result = c.write();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.records, 0);
        // A failed write reports no records and leaves both the old file and the folder's list of
        // entries unchanged.
        EXPECT_EQ(ReadFile(path), old_bytes);
        EXPECT_EQ(FolderEntries(Folder()), std::set<std::string>{"passphrase.kvp"}) << "nothing left behind";
    }
    // A folder in the target's place stays a folder.
    const fs::path folder_target = Folder() / "a folder";
    // A folder that is not empty stands where the file would go; the write must fail without
    // removing it or its content.
    fs::create_directories(folder_target / "inside");
    EXPECT_EQ(WritePassPhraseFile(items, 0, folder_target.string(), kDefaultPassPhraseFileKey).status,
              PassPhraseFileWriteResult::kWriteFailed);
    EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
    EXPECT_EQ(FolderEntries(Folder()), (std::set<std::string>{"a folder", "passphrase.kvp"}));

    // And a whole write replaces it.
    EXPECT_EQ(WritePassPhraseFile(items, 1, path.string(), kDefaultPassPhraseFileKey).records, 2);
    EXPECT_EQ(ReadBytes(BytesOf(ReadFile(path))).items, items);
}

// ---- threads ----

// Engine threads ask for phrases by index and by stamp and add what their prompts got while the
// user-interface thread imports, exports, chooses the current phrase and resets the list.
TEST_F(RecordsTest, EngineThreadsAndTheUserInterfaceShareTheList) {
    // A profile and user are set because the engine's add saves the settings after each new
    // phrase.
    UseProfile("[Global]\n");
    app().enterprise = "ACME";
    app().userid = "ann";
    // Each engine thread adds 12 phrases starting at its own offset, t * 5, so all threads
    // together add the same 12 phrases in different orders.
    constexpr int kThreads = 4, kPhrases = 12;
    auto phrase_of = [](int n) { return "shared phrase " + std::to_string(n); };
    // The stamp has bits above 32 and low bits 0x42, and checksum 77 is not the Adler-32 of the
    // phrase, so a find by 0x42 and 77 can only give this item.
    const CPassPhraseItem imported("imported", 0x1'0000'0042LL, 77);
    fs::create_directories(Folder());
    const std::string path = (Folder() / "busy.kvp").string();

    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "with resets" : "without resets");
        // The four engine threads and this one all wait at the latch, so the adds and the
        // user-interface work start together.
        std::latch start(kThreads + 1);
        std::vector<std::thread> engines;
        // Counts any read that gives a value no writer ever stored, such as a partly written
        // phrase or a wrong checksum.
        std::atomic<int> unknown{0};
        for (int t = 0; t < kThreads; ++t) {
            engines.emplace_back([&, t] {
                engine::EngineHost& host = app();
                start.arrive_and_wait();
                for (int i = 0; i < kPhrases; ++i) {
                    const std::string phrase = phrase_of((i + t * 5) % kPhrases);
                    host.AddPassPhrase(phrase);
                    // Indexes 0 to 2 may be empty after a reset or before any add, so only a
                    // non-empty value that is neither phrase kind counts.
                    const std::string by_index = host.GetPassPhrase(i % 3);
                    if (!by_index.empty() && by_index != "imported" &&
                        by_index.rfind("shared phrase ", 0) != 0)
                        ++unknown;
                    const std::string by_stamp = host.FindPassPhraseByStamp(0x42, 77);
                    if (!by_stamp.empty() && by_stamp != "imported") ++unknown;
                    if (app().GetPassPhraseChecksum(phrase) != Adler(phrase)) ++unknown;
                }
            });
        }
        start.arrive_and_wait();
        for (int i = 0; i < kPhrases; ++i) {
            // Importing the same item again and again adds it only the first time and after each
            // reset.
            app().AddPassPhraseItem(imported);
            app().SetCurrentPassPhrase(i % 3);
            (void)app().GetCurrentPassPhrase();
            (void)app().GetPassPhraseItem(i);
            EXPECT_EQ(app().WritePassPhraseFile(path).status, PassPhraseFileWriteResult::kWritten);
            // With resets the list is emptied after every fourth export, while the engine threads
            // keep adding.
            if (reset && i % 4 == 3) app().passphrases.RemoveAll();
        }
        for (std::thread& t : engines) t.join();
        EXPECT_EQ(unknown.load(), 0);

        // Every phrase is in the list once, whatever the order of the adds.
        if (!reset) {
            const CPassPhraseList::Snapshot list = app().passphrases.GetSnapshot();
            EXPECT_EQ(list.items.size(), static_cast<size_t>(kPhrases + 1));
            std::set<std::string> distinct;
            for (const CPassPhraseItem& item : list.items) distinct.insert(item.GetPassPhrase());
            EXPECT_EQ(distinct.size(), list.items.size());
        }
        // The last export and the saved settings are each one whole list.
        const Read exported = ReadBytes(BytesOf(ReadFile(path)));
        EXPECT_EQ(exported.results.back(), kPassPhraseRecordFailed);
        for (const CPassPhraseItem& item : exported.items) {
            // The imported item is skipped because its checksum 77 was set by hand.
            if (item.GetPassPhrase() != "imported") {
                EXPECT_EQ(item.GetChecksum(), Adler(item.GetPassPhrase()));
            }
        }
        // Saving after the threads end must give a count equal to the list's size.
        app().SaveSettings();
        platform::IniFile ini(home_.profile().string());
        EXPECT_EQ(ini.GetInt(app().GetUserSection("ACME", "ann"), "count", -1), app().passphrases.GetCount());
        // Empties the list so the pass with resets starts from nothing.
        app().passphrases.RemoveAll();
    }
}

}  // namespace
