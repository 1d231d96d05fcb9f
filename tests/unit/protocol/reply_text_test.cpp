// The text that the readers of a reply see, from the bytes of its body.
#include <gtest/gtest.h>

#include <string>

#include "protocol/server_exchange.h"

namespace {

TEST(ReplyText, EveryCarriageReturnGoesAndEveryLineEndsWithALineFeed)
{
    const struct {
        std::string body, text;
    } cases[] = {
        {"", ""},
        {"a\n", "a\n"},
        {"a\r\nb", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"a\rb\n", "ab\n"},
        {"x\n\ny\r", "x\n\ny\n"},
        {"\r", ""},
        {"ab\r\r\ncd\n\nef", "ab\ncd\n\nef\n"},
        {"\xB4\xED\xCE\xF3\r\n", "\xB4\xED\xCE\xF3\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(orva::ReplyText(c.body), c.text) << c.body;
}

}  // namespace
