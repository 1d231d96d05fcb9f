// Splitting a reply body into lines: the same lines whatever pieces the body arrives in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_lines.h"

namespace {

// Feeds one splitter the body piece by piece, then the rest after the last cut, then calls Finish
// so that a last line without a line feed is handed out too. Cuts must ascend and stay within the
// body, since cut - at is unsigned.
std::vector<std::string> Split(const std::string& body, const std::vector<std::size_t>& cuts)
{
    std::vector<std::string> lines;
    plat::HttpLineSplitter splitter(
        [](const char* line, std::size_t length, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
        },
        &lines);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        splitter.Feed(body.data() + at, cut - at);
        at = cut;
    }
    splitter.Feed(body.data() + at, body.size() - at);
    splitter.Finish();
    return lines;
}

TEST(HttpLineSplitter, SameLinesForEveryWayOfCuttingTheBody)
{
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    };
    // Only a line feed ends a line, and carriage returns vanish wherever they stand: "a\rb\n"
    // gives "ab". Empty lines count, but a lone "\r" leaves nothing to hand out at the end.
    const std::vector<Case> cases = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"a\rb\n", {"ab"}},
        {"x\n\ny\r", {"x", "", "y"}},
        {"\r", {}},
        {"ab\r\r\ncd\n\nef", {"ab", "cd", "", "ef"}},
        {"<REC><A>1</A></REC>\n<REC><A>2</A></REC>\n", {"<REC><A>1</A></REC>", "<REC><A>2</A></REC>"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.body, {}), c.lines) << "whole: " << c.body;
        // Cuts at 0 and at the body's size make an empty first or last piece, which must change
        // nothing.
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut)
            EXPECT_EQ(Split(c.body, {cut}), c.lines) << "cut at " << cut << ": " << c.body;
        std::vector<std::size_t> everyByte;
        for (std::size_t k = 1; k < c.body.size(); ++k) everyByte.push_back(k);
        EXPECT_EQ(Split(c.body, everyByte), c.lines) << "byte by byte: " << c.body;
    }
}

}  // namespace
