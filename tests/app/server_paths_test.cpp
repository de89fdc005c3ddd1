// The one pair between local paths and the server's names.
#include "app/server_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Each case goes to the server form and back again, and the round trip must return exactly the
// local text. So every listed name has both forms, including the empty path, a lone slash, a
// trailing slash, names with spaces or punctuation, non-ASCII names and names that only start with
// dots.
TEST(ServerPaths, LocalPathsTakeBackslashesAndComeBack) {
    struct Case {
        std::string local;
        std::string server;
    };
    const std::vector<Case> cases = {
        {"/home/ann/a.txt", "\\home\\ann\\a.txt"},
        {"docs/a.txt", "docs\\a.txt"},
        {"a.txt", "a.txt"},
        {"/", "\\"},
        {"", ""},
        {"/home/ann/", "\\home\\ann\\"},
        {"/home/ann/it's ~ a: *file?.txt", "\\home\\ann\\it's ~ a: *file?.txt"},
        {"/home/ann/Ünïcödé 文件.txt", "\\home\\ann\\Ünïcödé 文件.txt"},
        {"/home/ann/.hidden", "\\home\\ann\\.hidden"},
        {"/home/ann/..data", "\\home\\ann\\..data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        std::optional<std::string> server = LocalToServerPath(c.local);
        // ASSERT rather than EXPECT, so an empty optional is never dereferenced on the next line.
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(*server, c.server);
        // The way back starts from the produced server form, not from the expected one, so an
        // error in either direction shows up here.
        std::optional<std::string> local = ServerToLocalPath(*server);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(*local, c.local);
    }
}

// Only this direction is checked. The server form keeps one backslash per run, so converting it
// back gives "/home/ann/a.txt" and not the doubled original.
TEST(ServerPaths, RunsOfSlashesBecomeOneBackslash) {
    EXPECT_EQ(LocalToServerPath("//home///ann//a.txt"), "\\home\\ann\\a.txt");
}

// Each refused local name has no server form and must also produce a refusal text that starts with
// the fixed prefix and names its reason.
TEST(ServerPaths, LocalNamesTheServerCannotKeepHaveNoServerForm) {
    struct Case {
        std::string local;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"/home/ann/a\\b.txt", "contains \\"},
        {"\\", "contains \\"},
        {"/home/ann/line\nbreak", "control characters"},
        {"/home/ann/tab\there", "control characters"},
        {"/home/ann/bell\x7f", "control characters"},
        {"/home/\x01x/a.txt", "control characters"},
        {"/home/ann/../bob/a.txt", ". or .."},
        {"./a.txt", ". or .."},
        {"/home/ann/.", ". or .."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_FALSE(LocalToServerPath(c.local).has_value());
        std::string text = ServerFormRefusalText(c.local);
        // rfind from position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(text.rfind("Unable to archive ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // The message itself holds no control character that would garble the box.
        for (char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << text;
    }
    // A name that does convert yields an empty refusal text.
    EXPECT_EQ(ServerFormRefusalText("/home/ann/a.txt"), "");
}

// A forward slash inside a server name, a "." or ".." component, or an embedded NUL gives no local
// form. The "s" literals keep the NUL, which a plain C string would cut off.
TEST(ServerPaths, ServerNamesWithoutALocalFormAreRefused) {
    for (const std::string& server : {"\\home\\ann\\a/b.txt"s, "\\home\\..\\etc\\passwd"s, "..\\a.txt"s,
                                      "\\.\\a"s, "\\home\\ann\\a\0b"s, ".."s}) {
        SCOPED_TRACE(server);
        EXPECT_FALSE(ServerToLocalPath(server).has_value());
    }
    // A doubled separator from another client is harmless here: "//" is "/".
    EXPECT_EQ(ServerToLocalPath("\\\\server\\share\\f"), "//server/share/f");
    // The drive letter and colon pass through unchanged; only the backslashes become slashes.
    EXPECT_EQ(ServerToLocalPath("C:\\Users\\ann\\a.txt"), "C:/Users/ann/a.txt");
}

}  // namespace
