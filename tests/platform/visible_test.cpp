#include <gtest/gtest.h>

#include <string>

#include "platform/visible.h"

namespace {

using namespace std::string_literals;

TEST(VisibleText, ControlBytesAndBrokenCharactersAreShownTheRestStays) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        // Ordinary text, tabs and line ends, byte for byte.
        {"live.KVF", "live.KVF"},
        {"SP:CHAN02->0->\n", "SP:CHAN02->0->\n"},
        {"a\tb\r\n", "a\tb\r\n"},
        {"M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9", "M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9"},
        // Control bytes in caret form; a CR only stays as part of CR LF.
        {"\x1b[2J", "^[[2J"},
        {"a\rb", "a^Mb"},
        {"end\r", "end^M"},
        {"MThd\0\0\0\x06"s, "MThd^@^@^@^F"},
        {"\x07\x7f", "^G^?"},
        // Bytes that are no UTF-8 character, and the C1 controls, in hex.
        {"\x9b" "31m", "\\x9b31m"},
        {"\xc2\x9b", "\\xc2\\x9b"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},          // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xe2\x82", "\\xe2\\x82"},           // cut short
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(platform::visible(c.text), c.shown) << c.shown;
}

}  // namespace
