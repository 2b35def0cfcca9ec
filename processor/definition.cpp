// Definition files: read line by line; each line in fixed columns, keyword in columns 0 to 2.
// A field quoted in an error line is shown as visible text: the file may be anything.
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "korval.h"
#include "platform/screen.h"
#include "platform/visible.h"
#include "platform/wait.h"
#include "texts.h"

using platform::screen_printf;

namespace korval {
namespace {

// The part of a line from column start, at most length characters, as far as the line goes.
std::string field(std::string_view line, std::size_t start, std::size_t length = std::string_view::npos) {
    // substr throws when start lies beyond the end, so a line too short for its columns gives an
    // empty field, which the callers then report as bad.
    if (start >= line.size()) return {};
    return std::string(line.substr(start, length));
}

// Reads one decimal integer the way "%d" does (leading white space, optional sign).
// Values beyond the int range saturate, so an absurd number is still reported as too large.
bool scan_int(std::string_view text, std::size_t& pos, long& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // The scan runs on a copy of the position: when no digit follows, pos has moved past the white
    // space only, and value is untouched.
    std::size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p]))) return false;
    long magnitude = 0;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
        magnitude = magnitude * 10 + (text[p++] - '0');
        // Clamped at every digit, so a long run of digits cannot overflow magnitude where long is
        // wider than int. One above INT_MAX is kept because a negative number may reach it:
        // -99999999999 gives -2147483648, while 99999999999 ends as 2147483647 below.
        if (magnitude > INT_MAX) magnitude = static_cast<long>(INT_MAX) + 1;
    }
    value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) value = INT_MAX;
    pos = p;
    return true;
}

// "%d" alone: true with the number, false when the text holds none.
bool read_decimal(std::string_view text, long& value) {
    // Text after the number is not looked at: "12ab" gives 12.
    std::size_t pos = 0;
    return scan_int(text, pos, value);
}

bool is_blank_only(std::string_view text) {
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

int16_t to16(long value) { return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// The channel named in the six columns from start ("CHAN01" to "CHAN16"); -1 after
// saying that the field is bad with the keyword's text (a format that takes the field).
int16_t channel_field(std::string_view line, std::size_t start, const char* bad_text) {
    const std::string text = field(line, start, 6);
    const int16_t channel = get_chan(text);
    if (channel < 0) screen_printf(bad_text, platform::visible(text).c_str());
    return channel;
}

// For "CB:CHAN01->CHAN05" the channels come from columns 3 to 8 and 11 to 16; the two columns
// between them are not checked. The line adds {0, 4} to the list and sets bump_to[0] to 5, the
// target's index plus one.
int16_t keyword_cb(std::string_view line) {
    const int16_t from = channel_field(line, 3, texts::kBadCbFirst);
    if (from < 0) return -1;
    if (settings.bump_count >= 16) {
        screen_printf(texts::kTooManyBumps, 16);
        return -1;
    }
    const int16_t to = channel_field(line, 11, texts::kBadCbSecond);
    if (to < 0) return -1;
    settings.bumps[settings.bump_count++] = {from, to};
    settings.bump_to[from] = static_cast<int16_t>(to + 1);  // a later bump of a channel wins
    return 0;
}

int16_t keyword_nr(std::string_view line) {
    const int16_t channel = channel_field(line, 3, texts::kBadNrChannel);
    if (channel < 0) return -1;
    if (settings.note_remap_count >= 127) {
        screen_printf(texts::kTooManyRemaps, 127);
        return -1;
    }
    std::string pair = field(line, 11);
    // The line end goes first, so that a line with nothing after its channel is seen as empty and
    // reported by its channel field.
    if (!pair.empty() && pair.back() == '\n') pair.pop_back();
    if (pair.empty()) {
        screen_printf(texts::kBadNrNotes, platform::visible(field(line, 3, 6)).c_str());
        return -1;
    }
    int16_t from = 0;
    int16_t to = 0;
    if (get_numbers(pair, &from, &to) != 0) {
        // get_numbers has already printed what is wrong with the numbers; pair now shows blanks
        // where it had '-' or '>'.
        screen_printf(texts::kBadNrNotes, platform::visible(pair).c_str());
        return -1;
    }
    // Both indexes are in range by now: channel_field gives 0 to 15, get_numbers 0 to 127. A note
    // mapped again takes the new target, but still counts towards the limit.
    settings.note_maps[channel].to[from] = to;
    ++settings.note_remap_count;
    settings.notes_remapped = true;
    return 0;
}

int16_t keyword_cr(std::string_view line) {
    std::string text = field(line, 3);
    for (char& c : text)
        if (c == ':' || c == '-' || c == '>') c = ' ';
    if (settings.controller_remap_count >= 10) {
        screen_printf(texts::kTooManyCr, texts::kPastTheFirst, 10);
        return -1;
    }
    unsigned v[6] = {};
    const int got = std::sscanf(text.c_str(), texts::kCrFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    // Accepts B0 to BF only; 1B0 shifts to 1B and is refused as well. This comes before the count,
    // so a line with a wrong status gets this message even if it is also too short. Blank text
    // makes got negative and falls to the count check.
    if (got >= 1 && (v[0] >> 4) != 0xB) {
        screen_printf("%s", texts::kCrNotB);
        return -1;
    }
    if (got < 6) {
        screen_printf("%s", texts::kCrCount);
        screen_printf(texts::kCrCountText, platform::visible(text).c_str());
        return -1;
    }
    // A replacement above 7F would go out as a status byte in a data byte's place.
    if (v[4] > 0x7F || v[5] > 0x7F) {
        screen_printf(texts::kCrAbove7f, platform::visible(text).c_str());
        return -1;
    }
    // The entry is claimed only after every check, so a refused line leaves the table and its
    // count as they were. The channel is the low half of the status: B3 gives 3.
    ControllerRemap& entry = settings.controller_remaps[settings.controller_remap_count++];
    entry.channel = static_cast<int16_t>(v[0] & 0x0F);
    entry.number = static_cast<int16_t>(v[1]);
    entry.value = static_cast<int16_t>(v[2]);
    entry.new_status = static_cast<int16_t>(v[3]);
    entry.new_number = static_cast<int16_t>(v[4]);
    entry.new_value = static_cast<int16_t>(v[5]);
    settings.controllers_remapped = true;
    return 0;
}

int16_t keyword_sc(std::string_view line) {
    const int16_t channel = channel_field(line, 3, texts::kBadScChannel);
    if (channel < 0) return -1;
    settings.split_channel = channel;
    // Fills the whole table, so ranges from SP lines read earlier are overwritten; SP lines that
    // follow carve theirs out of this channel.
    for (auto& to : settings.split_to) to = channel;
    return 0;
}

int16_t keyword_sp(std::string_view line) {
    const int16_t channel = channel_field(line, 3, texts::kBadSpChannel);
    if (channel < 0) return -1;
    std::string range = field(line, 11);
    int16_t low = 0;
    int16_t high = 0;
    // No message of its own is needed: get_numbers has said why.
    if (get_numbers(range, &low, &high) != 0) return -1;
    ++settings.split_count;
    // Both ends belong to the range: 36-59 sets 24 entries. Where ranges overlap, the line read
    // last wins.
    for (int n = low; n <= high; ++n) settings.split_to[n] = channel;
    settings.split = true;
    return 0;
}

int16_t keyword_vr(std::string_view line) {
    const std::string text = field(line, 3, 4);
    long value = 0;
    if (!read_decimal(text, value)) {
        screen_printf(texts::kVrBad, platform::visible(text).c_str());
        return -1;
    }
    // The number is the reach to either side, the span counts the values it covers: 5 gives 11, 31
    // gives 63, the largest accepted, and 32 gives 65, which is refused. A negative number ends
    // below 1. After a refusal the span is -1, and centre_velocity adds an offset only for a span
    // above 0.
    const long span = 2 * value + 1;
    settings.random_span = to16(span);
    if (span > 63) {
        screen_printf(texts::kVrAbove63, static_cast<int>(span));
        settings.random_span = -1;
        return -1;
    }
    if (span < 1) {
        screen_printf(texts::kVrBelow1, static_cast<int>(span));
        settings.random_span = -1;
        return -1;
    }
    return 0;
}

int16_t keyword_vs(std::string_view line) {
    const std::string text = field(line, 3, 4);
    long value = 0;
    if (!read_decimal(text, value)) {
        screen_printf(texts::kVsBad, platform::visible(text).c_str());
        return -1;
    }
    // Stored before the range checks, which put back -1 on a refusal. centre_velocity takes -1 as
    // leaving velocities alone, so a refused line also cancels an earlier VS line.
    settings.velocity = to16(value);
    if (value > 127) {
        screen_printf(texts::kVsAbove127, static_cast<int>(value));
        settings.velocity = -1;
        return -1;
    }
    if (value < 1) {
        screen_printf(texts::kVsBelow1, static_cast<int>(value));
        settings.velocity = -1;
        return -1;
    }
    // Works on the span known so far: a VR line read after this one sets it again.
    if (settings.velocity == 127) settings.random_span = -1;
    return 0;
}

int16_t keyword_vc(std::string_view line) {
    // The result is stored even when the field is bad: centre_velocity takes -1 as no limit to one
    // channel.
    settings.velocity_channel = channel_field(line, 3, texts::kVsBad);
    return settings.velocity_channel < 0 ? -1 : 0;
}

int16_t keyword_tr(std::string_view line) {
    settings.transpose_channel = channel_field(line, 3, texts::kTrBad);
    if (settings.transpose_channel < 0) return -1;
    const std::string text = field(line, 11, 5);
    long value = 0;
    if (!read_decimal(text, value)) {
        screen_printf(texts::kTrBad, platform::visible(text).c_str());
        // The channel has already been replaced, so the shift of an earlier TR line must not live
        // on under it. The two range checks below do the same.
        settings.transpose_by = 0;
        return -1;
    }
    if (value > 24) {
        screen_printf(texts::kTrTooHigh, static_cast<int>(value));
        settings.transpose_by = 0;
        return -1;
    }
    if (value < -24) {
        screen_printf(texts::kTrTooLow, static_cast<int>(value));
        settings.transpose_by = 0;
        return -1;
    }
    settings.transpose_by = static_cast<int16_t>(value);
    settings.transposing = true;
    return 0;
}

int16_t keyword_fl(std::string_view line) {
    // A bad field leaves -1 here, which equals no channel of a status byte (0 to 15), so
    // status_byte then filters nothing.
    settings.filter_channel = channel_field(line, 3, texts::kFlBad);
    if (settings.filter_channel < 0) return -1;
    // Either order works, "AP" or "PA", and other characters are ignored. The flags are only
    // raised, so a second FL line adds to the first while its channel replaces the earlier one.
    for (const std::size_t column : {std::size_t{11}, std::size_t{12}}) {
        if (column >= line.size()) break;
        if (line[column] == 'A') settings.filter_pressure = true;
        if (line[column] == 'P') settings.filter_pitch = true;
    }
    return 0;
}

// A handler gets the whole line, keyword included, and returns 0, or -1 once the reason has been
// printed; read_definition_file then adds the line number.
struct Keyword {
    const char* name;
    int16_t (*handle)(std::string_view line);
};
// Names are matched exactly, colon and capitals included, against the first three characters of a
// line.
constexpr Keyword kKeywords[] = {
    {"CB:", keyword_cb}, {"NR:", keyword_nr}, {"CR:", keyword_cr}, {"SC:", keyword_sc}, {"SP:", keyword_sp},
    {"VR:", keyword_vr}, {"VS:", keyword_vs}, {"VC:", keyword_vc}, {"TR:", keyword_tr}, {"FL:", keyword_fl},
};

}  // namespace

// Returns the channel counted from 0: "CHAN01" gives 0, "CHAN16" gives 15. The whole text must
// match, so "CHAN1" and "chan01" give -1.
int16_t get_chan(std::string_view string) {
    char name[8];
    for (int16_t channel = 0; channel < 16; ++channel) {
        std::snprintf(name, sizeof name, "CHAN%02d", channel + 1);
        if (string == name) return channel;
    }
    return -1;
}

// Reads two numbers from 0 to 127, such as "60->72". It works in the caller's string, where each
// '-' and '>' becomes a blank, and writes y1 and y2 only on success. On failure it prints the
// reason and returns -1.
int16_t get_numbers(std::string& string, int16_t* y1, int16_t* y2) {
    const std::string copy = string;
    for (char& c : string)
        if (c == '-' || c == '>') c = ' ';
    long first = 0;
    long second = 0;
    std::size_t pos = 0;
    int got = 0;
    // got counts as sscanf would, for the message: -1 for blank text, 0 when no number starts it,
    // 1 when the second is missing.
    if (is_blank_only(string)) got = -1;
    else if (scan_int(string, pos, first)) got = scan_int(string, pos, second) ? 2 : 1;
    if (got != 2) {
        screen_printf(texts::kExpectedTwo, got, platform::visible(copy).c_str());
        return -1;
    }
    if (first > 127 || second > 127) {
        screen_printf(texts::kGreaterThan127, static_cast<int>(first), static_cast<int>(second));
        return -1;
    }
    if (first < 0 || second < 0) {
        screen_printf(texts::kLessThan0, static_cast<int>(first), static_cast<int>(second));
        return -1;
    }
    *y1 = static_cast<int16_t>(first);
    *y2 = static_cast<int16_t>(second);
    return 0;
}

// Returns 0 for a line carried out, 1 for one skipped (a comment, a blank line) and -1 for one
// refused, its reason already printed.
int16_t parse_line(std::string_view string) {
    // Skipped lines count too, so the number in an error follows the file; a line that comes in
    // pieces counts once for each piece.
    ++program.file_line;
    if (!string.empty() && (string[0] == '*' || string[0] == ' ')) return 1;
    if (string.size() <= 1) return 1;
    if (string.size() == 2) {
        screen_printf("%s", texts::kMissingFunction);
        return -1;
    }
    const std::string_view keyword = string.substr(0, 3);
    for (const auto& entry : kKeywords)
        if (keyword == entry.name) return entry.handle(string);
    screen_printf(texts::kUnknownType, platform::visible(keyword).c_str());
    return -1;
}

// Lines of at most 131 characters, line end included; a longer line comes in pieces.
// A CR just before the line end belongs to the line end, so DOS files read alike.
constexpr std::size_t kLinePiece = 131;

// Gathers bytes until a line end or a full piece, then parses at once, so settings take effect in
// file order. A refused line is reported and reading goes on.
void read_definition_file(std::FILE* file) {
    std::string piece;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::fgetc(file);
            if (next == '\n') {
                piece += '\n';
            } else {
                // The byte after a lone CR is put back to be read as usual: it may be a CR that
                // has its own LF.
                if (next != EOF) std::ungetc(next, file);
                piece += '\r';
                if (piece.size() < kLinePiece) continue;
            }
        } else {
            piece += static_cast<char>(c);
            if (c != '\n' && piece.size() < kLinePiece) continue;
        }
        if (parse_line(piece) == -1) screen_printf(texts::kAboveError, program.file_line);
        piece.clear();
        // Shows messages on a terminal line by line, even while a slow file is still being read.
        platform::screen_sync(false);
        // A file that never ends (a device, a pipe) must not hold the program.
        if (platform::interrupted()) return;
    }
    // A quit signal makes a blocked read fail, its handler being installed without SA_RESTART, and
    // fgetc then returns EOF just as at the end of the file.
    if (platform::interrupted()) return;  // the read was broken off: not a last line
    // A last line without a line end is still waiting in piece; after a final line end piece is
    // empty and nothing more is counted.
    if (!piece.empty() && parse_line(piece) == -1) screen_printf(texts::kAboveError, program.file_line);
}

}  // namespace korval
