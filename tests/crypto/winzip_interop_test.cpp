// Interoperability with the WinZip AES scheme (AE-1 / AE-2) as 7-Zip implements it: the file
// context must read what 7-Zip encrypts and write what 7-Zip accepts. The ZIP container exists
// only here, around the context's salt, verifier, cipher text and code.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/crypto/filecrypt.h"
#include "tests/crypto/test_util.h"

using namespace engine;

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kAesExtraId = 0x9901;

// The command exits with 0 only when 7z is on the path.
bool have_7z() {
    return std::system("command -v 7z >/dev/null 2>&1") == 0;
}

// Output is discarded. Returns the exit code, or -1 when the command did not exit normally.
int run_quiet(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Reads n bytes at offset at as a little-endian value; b.at throws on a short buffer instead of
// reading past the end.
uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

// Appends the low n bytes of v, least significant first.
void put(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One stored entry of an archive, located through the central directory.
struct AesEntry {
    int vendor_version = 0;  // 1: AE-1 (CRC kept), 2: AE-2 (CRC 0)
    int strength = 0;        // 1, 2, 3: AES-128, -192, -256
    int method = -1;         // the method of the data inside the encryption
    uint32_t crc = 0;
    // The uncompressed size from the central directory.
    uint32_t size = 0;
    Bytes payload;  // salt, verifier, cipher text, code
};

// Assumes a single entry and no archive comment, so the end record is the last 22 bytes. Its
// offset 16 holds where the central directory starts. Mismatched signatures are reported but
// parsing carries on.
AesEntry parse_single_entry(const Bytes& zip) {
    AesEntry e;
    const size_t eocd = zip.size() - 22;
    EXPECT_EQ(le(zip, eocd, 4), 0x06054b50u);
    const size_t cd = le(zip, eocd + 16, 4);
    EXPECT_EQ(le(zip, cd, 4), 0x02014b50u);
    EXPECT_EQ(le(zip, cd + 10, 2), kMethodAes);
    e.crc = le(zip, cd + 16, 4);
    const uint32_t packed = le(zip, cd + 20, 4);
    e.size = le(zip, cd + 24, 4);
    const size_t name_len = le(zip, cd + 28, 2), extra_len = le(zip, cd + 30, 2);
    const size_t local = le(zip, cd + 42, 4);
    // Walks the extra field as id/length records. In the AES record, the version is at +4, the
    // strength at +8 after the two-byte vendor id, and the inner method at +9.
    for (size_t x = cd + 46 + name_len; x + 4 <= cd + 46 + name_len + extra_len;) {
        const uint32_t id = le(zip, x, 2), len = le(zip, x + 2, 2);
        if (id == kAesExtraId) {
            e.vendor_version = static_cast<int>(le(zip, x + 4, 2));
            e.strength = zip.at(x + 8);
            e.method = static_cast<int>(le(zip, x + 9, 2));
        }
        x += 4 + len;
    }
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u);
    // The data follows the 30-byte fixed local header plus the name and extra lengths read from
    // the local header itself.
    const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    e.payload.assign(zip.begin() + static_cast<long>(data), zip.begin() + static_cast<long>(data + packed));
    return e;
}

// A minimal archive of one stored file under AE-2, as the WinZip AES document describes it.
Bytes build_ae2_zip(const std::string& name, int strength, uint32_t size, const Bytes& payload) {
    Bytes extra;
    put(extra, kAesExtraId, 2);
    // 7 is the size of what follows: version (2), "AE" (2), strength (1), method (2).
    put(extra, 7, 2);
    put(extra, 2, 2);  // AE-2: no CRC, the code alone authenticates
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(static_cast<uint8_t>(strength));
    put(extra, 0, 2);  // stored

    const uint16_t kVersion = 51, kFlags = 1 /* encrypted */, kTime = 0, kDate = (44 << 9) | (1 << 5) | 1;
    // Writes the fields that the local header and the central header share, in the same order.
    auto common = [&](Bytes& b) {
        put(b, kVersion, 2);
        put(b, kFlags, 2);
        put(b, kMethodAes, 2);
        put(b, kTime, 2);
        put(b, kDate, 2);
        // CRC stays 0, as AE-2 requires.
        put(b, 0, 4);  // CRC
        put(b, static_cast<uint32_t>(payload.size()), 4);
        put(b, size, 4);
        put(b, static_cast<uint32_t>(name.size()), 2);
        put(b, static_cast<uint32_t>(extra.size()), 2);
    };
    Bytes zip;
    put(zip, 0x04034b50, 4);
    common(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), extra.begin(), extra.end());
    zip.insert(zip.end(), payload.begin(), payload.end());

    // The central directory's offset is recorded for the end record.
    const size_t cd = zip.size();
    put(zip, 0x02014b50, 4);
    put(zip, 63, 2);  // made by: version 6.3, MS-DOS attributes
    common(zip);
    put(zip, 0, 2);  // comment
    put(zip, 0, 2);  // disk
    put(zip, 0, 2);  // internal attributes
    put(zip, 0, 4);  // external attributes
    // The local header comes first, at offset 0.
    put(zip, 0, 4);  // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), extra.begin(), extra.end());
    const size_t cd_size = zip.size() - cd;

    // End record: disk numbers 0, one entry on this disk and in total, directory size and offset,
    // and no comment, which matches the parser's 22-byte assumption.
    put(zip, 0x06054b50, 4);
    put(zip, 0, 2);
    put(zip, 0, 2);
    put(zip, 1, 2);
    put(zip, 1, 2);
    put(zip, static_cast<uint32_t>(cd_size), 4);
    put(zip, static_cast<uint32_t>(cd), 4);
    put(zip, 0, 2);
    return zip;
}

class CryptoWinZipAes : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's to give a fresh directory for each test.
    void SetUp() override {
        if (!have_7z()) GTEST_SKIP() << "7z (p7zip-full) is not installed";
        std::string tmpl = (fs::temp_directory_path() / "pellary-winzip-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // dir_ stays empty when SetUp skipped before creating it, so nothing is removed.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

const char* const kPassword = "Corr3ctHorseBatteryStaple";

TEST_F(CryptoWinZipAes, ArchivesEncryptedBy7ZipAreVerifiedAndDecrypted) {
    std::mt19937 rng(10);
    const Bytes contents = random_bytes(rng, 70001);
    write_file(dir_ / "contents.bin", contents);
    for (int strength = 1; strength <= 3; ++strength) {
        const fs::path zip = dir_ / ("from7z" + std::to_string(strength) + ".zip");
        // 64 × strength + 64 gives 128, 192 and 256 bits for 7z's -mem option.
        const std::string bits = std::to_string(64 * strength + 64);
        // -mx=0 stores without compression, so the inner method is 0 and the payload length can be
        // predicted.
        ASSERT_EQ(run_quiet("cd '" + dir_.string() + "' && 7z a -tzip -mem=AES" + bits + " -mx=0 -p" +
                            kPassword + " '" + zip.string() + "' contents.bin"),
                  0);
        const AesEntry e = parse_single_entry(read_file(zip));
        ASSERT_EQ(e.strength, strength);
        ASSERT_EQ(e.method, 0);
        ASSERT_EQ(e.size, contents.size());
        const size_t salt_len = static_cast<size_t>(file_crypt_salt_length(strength));
        // The payload is salt, 2-byte verifier, stored contents and 10-byte code, in that order.
        ASSERT_EQ(e.payload.size(), salt_len + 2 + contents.size() + 10);

        FileCryptContext ctx;
        uint8_t verifier[2];
        // Init derives the keys from the password and the salt, writes the 2-byte verifier, and
        // returns 0 on success.
        ASSERT_EQ(file_crypt_init(strength, kPassword, static_cast<int>(std::strlen(kPassword)),
                                  e.payload.data(), verifier, &ctx),
                  0);
        // The verifier must match the two bytes 7z stored right after the salt.
        EXPECT_EQ(to_hex(verifier, 2), to_hex(e.payload.data() + salt_len, 2));
        Bytes body(e.payload.begin() + static_cast<long>(salt_len + 2), e.payload.end() - 10);
        // The split at 17, not a multiple of AES's 16-byte block, means the context must carry its
        // place in the stream across calls.
        file_crypt_decrypt(body.data(), 17, &ctx);
        file_crypt_decrypt(body.data() + 17, body.size() - 17, &ctx);
        uint8_t mac[10];
        file_crypt_finish(mac, &ctx);
        file_crypt_clear(&ctx);
        // The code from finish must equal the 10 bytes at the end of the payload.
        EXPECT_EQ(to_hex(mac, 10), to_hex(e.payload.data() + e.payload.size() - 10, 10)) << strength;
        EXPECT_TRUE(body == contents) << strength;
        // AE-1 keeps the CRC of the plain contents, while AE-2 writes 0, so the CRC is checked
        // only for version 1.
        if (e.vendor_version == 1) {
            EXPECT_EQ(e.crc, crc32(0, contents.data(), static_cast<uInt>(contents.size())));
        }
    }
}

TEST_F(CryptoWinZipAes, ArchivesEncryptedByTheContextAreAcceptedBy7Zip) {
    std::mt19937 rng(11);
    const Bytes contents = random_bytes(rng, 50021);
    for (int strength = 1; strength <= 3; ++strength) {
        // A fresh random salt of the length this strength needs.
        const Bytes salt = random_bytes(rng, static_cast<size_t>(file_crypt_salt_length(strength)));
        FileCryptContext ctx;
        uint8_t verifier[2];
        ASSERT_EQ(file_crypt_init(strength, kPassword, static_cast<int>(std::strlen(kPassword)), salt.data(),
                                  verifier, &ctx),
                  0);
        Bytes body = contents;
        // Encrypts in two uneven pieces, 1000 bytes and then the rest.
        file_crypt_encrypt(body.data(), 1000, &ctx);
        file_crypt_encrypt(body.data() + 1000, body.size() - 1000, &ctx);
        uint8_t mac[10];
        file_crypt_finish(mac, &ctx);
        file_crypt_clear(&ctx);

        // Builds the same salt, verifier, cipher text and code layout that the parser takes out of
        // 7z archives.
        Bytes payload = salt;
        payload.insert(payload.end(), verifier, verifier + 2);
        payload.insert(payload.end(), body.begin(), body.end());
        payload.insert(payload.end(), mac, mac + 10);
        const std::string name = "ours" + std::to_string(strength) + ".bin";
        const fs::path zip = dir_ / ("ours" + std::to_string(strength) + ".zip");
        write_file(zip, build_ae2_zip(name, strength, static_cast<uint32_t>(contents.size()), payload));

        const std::string out = (dir_ / ("out" + std::to_string(strength))).string();
        // 7z t verifies the archive, and exit 0 means it was accepted.
        EXPECT_EQ(run_quiet("7z t -p" + std::string(kPassword) + " '" + zip.string() + "'"), 0) << strength;
        ASSERT_EQ(
            run_quiet("7z x -y -p" + std::string(kPassword) + " -o'" + out + "' '" + zip.string() + "'"), 0);
        EXPECT_TRUE(read_file(fs::path(out) / name) == contents) << strength;

        // 7-Zip checks the code: one flipped bit of cipher text fails the test.
        Bytes tampered = payload;
        // Flips one bit at byte 12345 of the cipher text, counted after the salt and the verifier,
        // well inside the 50021 bytes.
        tampered[salt.size() + 2 + 12345] ^= 0x10;
        const fs::path bad = dir_ / ("tampered" + std::to_string(strength) + ".zip");
        write_file(bad, build_ae2_zip(name, strength, static_cast<uint32_t>(contents.size()), tampered));
        EXPECT_NE(run_quiet("7z t -p" + std::string(kPassword) + " '" + bad.string() + "'"), 0) << strength;
        // The intact archive must also be rejected under a wrong password.
        EXPECT_NE(run_quiet("7z t -pWrongPassword '" + zip.string() + "'"), 0) << strength;
    }
}

}  // namespace
