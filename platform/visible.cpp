/*
 * Turns arbitrary bytes into text that a terminal shows instead of obeying. One pass from left to
 * right asks at each position whether the byte may stay as it is, then whether it is an ASCII
 * control, then whether a whole UTF-8 character starts there; what is left goes out as hex. No
 * state outlives a call.
 */
#include "visible.h"

namespace platform {
namespace {

// The end of the text counts as no continuation, so a character cut off there has length 0 and its
// bytes come out as hex.
bool continuation(std::string_view text, std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the UTF-8 character at `at` (the rules of RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF); 0 where there is none, or where it is a C1
// control (U+0080 to U+009F), which some terminals obey as they do ESC.
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // C2 9B is U+009B, a C1 control: 9B lies below A0, so it appears as \xc2\x9b.
    if (lead == 0xC2) return continuation(text, at + 1, 0xA0) ? 2 : 0;
    if (lead > 0xC2 && lead <= 0xDF) return continuation(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(text, at + 1, low, high) && continuation(text, at + 2) && continuation(text, at + 3) ? 4
                                                                                                               : 0;
    }
    return 0;
}

bool kept(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) return true;
    if (c == '\n' || c == '\t') return true;
    // A lone CR would send the cursor back over text already shown, so it becomes ^M.
    return c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
}

}  // namespace

std::string visible(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (kept(text, at)) {
            shown += static_cast<char>(c);
            ++at;
        } else if (c < 0x80) {
            shown += '^';
            // Flipping bit 6 gives the caret letter: 1B becomes 5B, '[', and 7F becomes 3F, '?'.
            shown += static_cast<char>(c ^ 0x40);
            ++at;
        } else if (const std::size_t length = character_length(text, at); length > 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0x0F];
            // Only one byte is used up, so a stray lead byte cannot swallow the printable text
            // after it.
            ++at;
        }
    }
    return shown;
}

}  // namespace platform
