// The tools' shared texts: the GB2312/UTF-8 conversion (the same expectations hold for the iconv
// and the Windows backends, see tests/win32/console), the JSON writer, and under Windows what a
// console is handed.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "console_text.h"
#include "gb_text.h"
#include "json_text.h"
#include "utf8_text.h"

namespace {

using orvatool::BadByte;

// "维德通商" in GB2312 and in UTF-8.
const std::string kGb = "\xCE\xAC\xB5\xC2\xCD\xA8\xC9\xCC";
const std::string kUtf8 = "\xE7\xBB\xB4\xE5\xBE\xB7\xE9\x80\x9A\xE5\x95\x86";

TEST(GbText, RoundTripsTheSystemsTexts)
{
    EXPECT_EQ(orvatool::GbToUtf8(kGb), kUtf8);
    EXPECT_EQ(orvatool::Utf8ToGb(kUtf8), kGb);
    EXPECT_EQ(orvatool::GbToUtf8("a=1\r\n"), "a=1\r\n");
    EXPECT_EQ(orvatool::GbToUtf8(""), "");
}

TEST(GbText, ABadByteIsShownAndTheRestStillConverts)
{
    // A lone lead byte in the middle, and one cut off at the end.
    const std::string gb = kGb.substr(0, 2) + "\xFF" + kGb.substr(2) + "\xCE";
    const std::string first = kUtf8.substr(0, 3), rest = kUtf8.substr(3);
    EXPECT_EQ(orvatool::GbToUtf8(gb), first + "?" + rest + "?");
    EXPECT_EQ(orvatool::GbToUtf8(gb, BadByte::Escaped), first + "\\xFF" + rest + "\\xCE");
}

TEST(GbText, ACharacterWithoutAGbFormIsOneQuestionMark)
{
    // An emoji (four bytes) and a broken sequence, between two convertible texts.
    EXPECT_EQ(orvatool::Utf8ToGb("A\xF0\x9F\x98\x80" "B"), "A?B");
    EXPECT_EQ(orvatool::Utf8ToGb(kUtf8 + "\xC3"), kGb + "?");
}

TEST(Utf8Text, FindsTheFirstBadByte)
{
    struct Case {
        const char* what;
        std::string text;
        long at;
    } cases[] = {
        {"sound", "ab" + kUtf8, -1},
        {"stray continuation", "ab\x80", 2},
        {"cut sequence", "a\xE7\xBB", 1},
        {"overlong slash", "a\xC0\xAF", 1},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"surrogate", "x\xED\xA0\x80", 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"four bytes", "\xF0\x9F\x98\x80", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(orvatool::Utf8ErrorAt(c.text), c.at) << c.what;
}

TEST(JsonText, EscapesAndKeepsEveryLineParsable)
{
    EXPECT_EQ(orvatool::JsonString("a\"b\\c\n\r\t\x01\x7F"), "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u007f\"");
    EXPECT_EQ(orvatool::JsonString(kUtf8), "\"" + kUtf8 + "\"");
    // A byte that breaks UTF-8 becomes U+FFFD, one for each such byte.
    EXPECT_EQ(orvatool::JsonString("a\xFF\xCE" "b"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
}

TEST(JsonText, ObjectsKeepTheirOrderAndNumbersStayJson)
{
    orvatool::JsonObject inner;
    inner.Int("n", -3);
    orvatool::JsonObject extra;
    extra.Bool("ok", true).Null("gone");
    orvatool::JsonObject o;
    o.Text("type", "x").Real("price", 4000.5, "%.2f").Real("nan", std::numeric_limits<double>::quiet_NaN())
        .Real("inf", std::numeric_limits<double>::infinity())
        .Object("inner", inner).Array("list", orvatool::JsonArray().Text("a").Int(2)).Append(extra)
        .Append(orvatool::JsonObject());
    EXPECT_EQ(o.Str(), "{\"type\":\"x\",\"price\":4000.50,\"nan\":null,\"inf\":null,\"inner\":{\"n\":-3},"
                       "\"list\":[\"a\",2],\"ok\":true,\"gone\":null}");
    EXPECT_EQ(orvatool::JsonObject().Append(extra).Str(), "{\"ok\":true,\"gone\":null}");
    EXPECT_EQ(orvatool::JsonArray().Str(), "[]");
}

#ifdef _WIN32
TEST(ConsoleText, AConsoleGetsWholeCharactersInUtf16WithCrLf)
{
    // Each case: the texts of successive writes, and the UTF-16 each write hands the console.
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        std::vector<std::wstring> units;
    };
    const Case cases[] = {
        {"whole", {kUtf8 + "\n"}, {L"\u7EF4\u5FB7\u901A\u5546\r\n"}},
        {"a character cut between two writes",
         {kUtf8.substr(0, 4), kUtf8.substr(4)},
         {L"\u7EF4", L"\u5FB7\u901A\u5546"}},
        {"a write of only part of a character", {"\xE7", "\xBB", "\xB4!"}, {L"", L"", L"\u7EF4!"}},
        {"a pair of UTF-16 units", {"\xF0\x9F\x98\x80"}, {L"\xD83D\xDE00"}},
        {"a CR LF stays as it is", {"a\r\nb\n\n"}, {L"a\r\nb\r\n\r\n"}},
        {"a broken byte", {"a\xFF" "b", "\x80" "c"}, {L"a\uFFFDb", L"\uFFFDc"}},
    };
    for (const Case& c : cases) {
        std::string carry;
        for (std::size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(orvatool::ConsoleUnits(carry, c.writes[i]), c.units[i]) << c.what << ", write " << i + 1;
        EXPECT_EQ(carry, "") << c.what;
    }
    // A cut character that the next write does not finish is shown broken, not held back.
    std::string carry;
    EXPECT_EQ(orvatool::ConsoleUnits(carry, "\xE7\xBB"), L"");
    const std::wstring units = orvatool::ConsoleUnits(carry, "x");
    EXPECT_EQ(units.front(), L'\uFFFD');
    EXPECT_EQ(units.back(), L'x');
    EXPECT_EQ(carry, "");
}
#endif

}  // namespace
