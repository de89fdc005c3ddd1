// The archive's primitives: their bytes, and a reader that never trusts a length.
#include "platform/archive_stream.h"

#include <gtest/gtest.h>

#include "tests/scheduler/scheduler_fixture.h"

using platform::ArchiveBad;
using platform::ArchiveEnd;
using platform::ArchiveReader;
using platform::ArchiveWriter;

// Int writes four bytes little-endian, so -2 is FE FF FF FF. Word 0x1234 is 34 12. Time writes
// eight 16-bit fields, so 2026 (0x07EA) is EA 07. Date writes a four-byte status and then an IEEE
// 754 double, so 2.0 is seven zero bytes and then 0x40.
TEST(ArchiveStream, PrimitivesAreLittleEndian) {
    ArchiveWriter w;
    w.Int(-2);
    w.Byte(0xAB);
    w.Word(0x1234);
    w.Time({2026, 12, 1, 14, 10, 5, 6, 7});
    w.Date({1, 2.0});
    EXPECT_EQ(w.Data(),
              Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xAB, 0x34, 0x12, 0xEA, 0x07, 12, 0, 1, 0, 14, 0, 10, 0,   5,
                     0,    6,    0,    7,    0,    1,    0,    0,    0,    0,  0, 0, 0, 0,  0, 0,  0x40}));
    ArchiveReader r(w.Data());
    EXPECT_EQ(r.Int(), -2);
    EXPECT_EQ(r.Byte(), 0xAB);
    EXPECT_EQ(r.Word(), 0x1234);
    EXPECT_EQ(r.Time(), (platform::SystemTime{2026, 12, 1, 14, 10, 5, 6, 7}));
    const platform::ArchivedDate d = r.Date();
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.days, 2.0);
    EXPECT_TRUE(r.AtEnd());
}

TEST(ArchiveStream, StringPrefixesByLength) {
    struct Case {
        size_t length;
        std::string prefix;
    };
    // A length under 255 takes one byte. Lengths from 255 to 65533 take FF and a 16-bit length, so
    // 255 is FF FF 00. From 65534 up, the prefix is FF FF FF and a 32-bit length, so 70000
    // (0x11170) is 70 11 01 00.
    const Case cases[] = {
        {0, Bytes({0})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        ArchiveWriter w;
        w.String(text);
        EXPECT_EQ(w.Data().substr(0, c.prefix.size()), c.prefix);
        // The prefix and one byte per character make up the whole output.
        EXPECT_EQ(w.Data().size(), c.prefix.size() + c.length);
        ArchiveReader r(w.Data());
        EXPECT_EQ(r.String(), text);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(ArchiveStream, StringArrayCountsAndUtf8Bytes) {
    ArchiveWriter w;
    w.StringArray({"a", "\xC3\xA9t\xC3\xA9"});
    // There is a 16-bit count, then each string with its prefix. The two-byte UTF-8 "é" makes
    // "été" five bytes long.
    EXPECT_EQ(w.Data(), Bytes({2, 0, 1, 'a', 5, 0xC3, 0xA9, 't', 0xC3, 0xA9}));
    ArchiveReader r(w.Data());
    EXPECT_EQ(r.StringArray(), (std::vector<std::string>{"a", "\xC3\xA9t\xC3\xA9"}));

    ArchiveWriter big;
    big.StringArray(std::vector<std::string>(0x10000, ""));
    // 0x10000 entries do not fit in 16 bits, so the count is FF FF and then the 32-bit value 00 00
    // 01 00.
    EXPECT_EQ(big.Data().substr(0, 6), Bytes({0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
    ArchiveReader rb(big.Data());
    EXPECT_EQ(rb.StringArray().size(), 0x10000u);
}

TEST(ArchiveStream, UnicodeMarkerIsBad) {
    // FF FE FF opens a marker that String rejects with ArchiveBad.
    const std::string bytes = Bytes({0xFF, 0xFE, 0xFF, 2, 'a', 0});
    ArchiveReader r(bytes);
    EXPECT_THROW(r.String(), ArchiveBad);
}

TEST(ArchiveStream, CutValuesEndWithoutAllocatingTheirLength) {
    const std::string cases[] = {
        Bytes({0x01, 0x02, 0x03}),                          // an int cut
        Bytes({5, 'a', 'b'}),                               // a string cut
        Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),  // 2 GB announced, nothing there
        Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),        // a string array of 16 M strings
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ArchiveReader r(cases[i]);
        if (i == 0) {
            EXPECT_THROW(r.Int(), ArchiveEnd);
        } else if (i == 3) {
            EXPECT_THROW(r.StringArray(), ArchiveEnd);
        } else {
            EXPECT_THROW(r.String(), ArchiveEnd);
        }
        // A read that runs out of bytes throws ArchiveEnd and leaves the reader where it began.
        EXPECT_EQ(r.Position(), 0u);
    }
}
