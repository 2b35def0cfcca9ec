/*
 * Feeds scripted bytes to MidiAssembler and checks the events it hands to a sink, then checks the
 * byte ring SpscRing alone and between two threads. Collect is the sink: it stores every event,
 * and its text form is compared with the expected one. The assembler keeps state between bytes (an
 * open SysEx, running status, a half-built message), so each script gets a new assembler. Bytes
 * that end up in no event are compared through its dropped() count. The ring tests rest on two
 * rules: a write goes in whole or not at all, and one thread writes while one other reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "midi_driver/midi_assembler.h"
#include "midi_driver/spsc_ring.h"
#include "support/temp_dir.h"

using testing_support::hex_bytes;
using testing_support::to_hex;
using vapi::MidiAssembler;
using vapi::SpscRing;

namespace {

struct Collect final : MidiAssembler::Sink {
    // Copies of the bytes, one string per event, so they can be compared after the assembler has
    // moved on.
    std::vector<std::string> events;
    void send(std::span<const uint8_t> event) override {
        events.emplace_back(reinterpret_cast<const char*>(event.data()), event.size());
    }
    // "[90 3c 40][f8]"
    [[nodiscard]] std::string text() const {
        // The brackets keep event borders visible: "[f0 01][f7]" and "[f0 01 f7]" are the same
        // bytes but different results.
        std::string out;
        for (const auto& e : events) out += "[" + to_hex(e) + "]";
        return out;
    }
};

// Feeds hex bytes; "|" flushes, "!" clears.
std::string assemble(const std::string& script, uint64_t* dropped = nullptr) {
    MidiAssembler assembler;
    Collect sink;
    std::string hex;
    // Bytes are gathered as text and fed only at a mark or at the end. The assembler is not reset
    // in between, which lets a message continue across a flush.
    auto feed = [&] {
        for (const char byte : hex_bytes(hex)) assembler.put(static_cast<uint8_t>(byte), sink);
        hex.clear();
    };
    for (const char c : script) {
        if (c == '|' || c == '!') {
            // The bytes before the mark have to be inside the assembler before it is flushed or
            // cleared.
            feed();
            if (c == '|') assembler.flush(sink);
            else assembler.clear();
        } else {
            hex += c;
        }
    }
    // Feeds what follows the last mark. There is no flush here, so a SysEx left open at the end of
    // a script would not appear.
    feed();
    if (dropped != nullptr) *dropped = assembler.dropped();
    return sink.text();
}

// The dropped count is in bytes. In "90 3c b0 07 64" the new status cuts off 90 and 3c, so it is
// 2. Bytes forgotten by clear are not counted: in "90 3c 40 3e!41" only 41, which then has no
// status, makes it 1.
TEST(MidiAssembler, BuildsEventsByTheMidiRules) {
    struct Case {
        const char* name;
        std::string input;
        std::string events;
        uint64_t dropped;
    } cases[] = {
        {"note on", "90 3c 40", "[90 3c 40]", 0},
        {"running status", "90 3c 40 3e 41 3c 00", "[90 3c 40][90 3e 41][90 3c 00]", 0},
        {"two-byte running status", "c0 05 06 d1 40", "[c0 05][c0 06][d1 40]", 0},
        {"pitch bend and controller", "e2 00 40 b3 07 64", "[e2 00 40][b3 07 64]", 0},
        {"real-time inside a message goes first", "90 3c f8 40", "[f8][90 3c 40]", 0},
        {"running status survives real-time", "90 3c 40 fe 3e 41", "[90 3c 40][fe][90 3e 41]", 0},
        {"every real-time byte", "f8 f9 fa fb fc fd fe ff", "[f8][f9][fa][fb][fc][fd][fe][ff]", 0},
        {"real-time inside sysex keeps byte order", "f0 01 f8 02 f7", "[f0 01][f8][02 f7]", 0},
        {"real-time right after f0", "f0 f8 01 f7", "[f0][f8][01 f7]", 0},
        {"short sysex", "f0 43 10 f7", "[f0 43 10 f7]", 0},
        {"system common", "f1 10 f2 01 02 f3 05 f6 f4 f5", "[f1 10][f2 01 02][f3 05][f6][f4][f5]", 0},
        {"system common ends running status", "90 3c 40 f6 3c 40", "[90 3c 40][f6]", 2},
        {"sysex ends running status", "90 3c 40 f0 01 f7 3e 41", "[90 3c 40][f0 01 f7]", 2},
        {"status ends sysex without f7", "f0 01 02 90 3c 40", "[f0 01 02][90 3c 40]", 0},
        {"tune request ends sysex", "f0 01 f6", "[f0 01][f6]", 0},
        {"status cuts a message short", "90 3c b0 07 64", "[b0 07 64]", 2},
        {"data bytes with no status", "3c 40 90 3c 40", "[90 3c 40]", 2},
        {"f7 outside sysex", "f7 90 3c 40", "[90 3c 40]", 1},
        {"flush sends held sysex", "f0 01 02|03 f7", "[f0 01 02][03 f7]", 0},
        {"flush before f7 leaves f7 alone", "f0 01|f7", "[f0 01][f7]", 0},
        {"flush holds an unfinished note", "90 3c|40", "[90 3c 40]", 0},
        {"flush with nothing held", "|90 3c 40||", "[90 3c 40]", 0},
        {"clear forgets sysex", "f0 01 02!90 3c 40", "[90 3c 40]", 0},
        {"clear forgets running status", "90 3c 40 3e!41", "[90 3c 40]", 1},
    };
    // Each case runs on its own assembler and does not stop the others when it fails.
    for (const auto& c : cases) {
        uint64_t dropped = 0;
        EXPECT_EQ(assemble(c.input, &dropped), c.events) << c.name;
        EXPECT_EQ(dropped, c.dropped) << c.name;
    }
}

// A SysEx of every length up to three pieces, with and without flushes at every offset,
// comes out whole, in order, in pieces of at most the piece size (256, or what a link
// takes: maxevent=), the first starting with F0.
TEST(MidiAssembler, SplitsSysexIntoPiecesAtEveryOffset) {
    for (const std::size_t piece : {MidiAssembler::kSysexPiece, std::size_t{4}, MidiAssembler::kSmallestPiece}) {
        // The length counts data bytes only; with F0 and F7 the message is two longer, so length 0
        // is "f0 f7".
        for (std::size_t length = 0; length <= 3 * piece; length += 1) {
            std::string message = "\xf0";
            // Kept below 0x80: a higher value would be a status byte and end the SysEx.
            for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(i % 0x80);
            message += "\xf7";
            // Before the first byte, near the middle, one byte short of a full piece, and just
            // after one has filled. An offset past the end of a short message never comes up in
            // the loop, leaving only the final flush.
            for (const std::size_t flush_at : {std::size_t{0}, length / 2 + 1, piece - 1, piece}) {
                MidiAssembler assembler;
                assembler.set_piece_size(piece);
                Collect sink;
                for (std::size_t i = 0; i < message.size(); ++i) {
                    // Flushes before byte i goes in, so exactly i bytes have been put by then.
                    if (i == flush_at) assembler.flush(sink);
                    assembler.put(static_cast<uint8_t>(message[i]), sink);
                }
                assembler.flush(sink);
                std::string joined;
                for (const auto& part : sink.events) {
                    ASSERT_LE(part.size(), piece) << length;
                    ASSERT_FALSE(part.empty());
                    // Must hold for later pieces too, which begin with a data byte or consist of
                    // F7 alone.
                    EXPECT_TRUE(MidiAssembler::is_sysex(std::span(reinterpret_cast<const uint8_t*>(part.data()), part.size())));
                    joined += part;
                }
                ASSERT_EQ(joined, message) << "piece " << piece << " length " << length << " flush at " << flush_at;
                ASSERT_EQ(static_cast<uint8_t>(sink.events.front()[0]), 0xF0);
                // Full pieces are sent as soon as they fill; a flush adds at most one.
                const std::size_t minimum = (message.size() + piece - 1) / piece;
                // With pieces of 4, a message of 8 bytes needs 2. A flush at 3 gives 3 + 4 + 1
                // bytes, which is 3 pieces, the one extra allowed.
                EXPECT_LE(sink.events.size(), minimum + 1) << length;
                EXPECT_EQ(assembler.dropped(), 0u);
            }
        }
    }
}

// The smallest piece still leaves every short message whole, and real-time bytes in a
// SysEx keep their place; a size out of range is taken as the nearest one there is.
TEST(MidiAssembler, SmallPiecesKeepShortMessagesWhole) {
    // In the second script 03 is held when f8 arrives and goes out first, alone, to keep the byte
    // order. In the last one a size of 1 is raised to 3, so the first piece is "f0 01 02".
    struct Case {
        std::size_t piece;
        std::string input;
        std::string events;
    } cases[] = {
        {3, "90 3c 40 e0 00 40 f2 01 02 c0 05", "[90 3c 40][e0 00 40][f2 01 02][c0 05]"},
        {3, "f0 01 02 03 f8 04 05 f7", "[f0 01 02][03][f8][04 05 f7]"},
        {4, "f0 01 02 03 04 05 06 f7 90 3c 40", "[f0 01 02 03][04 05 06 f7][90 3c 40]"},
        {1, "f0 01 02 03 04 f7", "[f0 01 02][03 04 f7]"},
    };
    for (const auto& c : cases) {
        MidiAssembler assembler;
        assembler.set_piece_size(c.piece);
        Collect sink;
        for (const char byte : hex_bytes(c.input)) assembler.put(static_cast<uint8_t>(byte), sink);
        EXPECT_EQ(sink.text(), c.events) << c.piece << ": " << c.input;
        EXPECT_EQ(assembler.dropped(), 0u) << c.input;
    }
    MidiAssembler large;
    // Lowered to kSysexPiece, 256. The 302 bytes sent below then come out as 256 and 46, which
    // makes two events.
    large.set_piece_size(1000);
    Collect sink;
    large.put(0xF0, sink);
    for (int i = 0; i < 300; ++i) large.put(1, sink);
    large.put(0xF7, sink);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].size(), MidiAssembler::kSysexPiece);
}

// Pieces after the first carry no F0, so a leading data byte or F7 has to count as SysEx as well,
// while F8 and F2 do not.
TEST(MidiAssembler, TellsSysexFromShortMessages) {
    struct Case {
        std::string hex;
        bool sysex;
    } cases[] = {{"f0 01", true}, {"01 02", true}, {"f7", true}, {"90 3c 40", false}, {"f8", false}, {"f2 01 02", false}};
    for (const auto& c : cases) {
        const std::string bytes = hex_bytes(c.hex);
        EXPECT_EQ(MidiAssembler::is_sysex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), c.sysex)
            << c.hex;
    }
}

TEST(SpscRing, WritesWholeOrNothingAndWrapsAround) {
    SpscRing ring(10);
    const uint8_t a[] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[] = {7, 8, 9, 10, 11};
    EXPECT_TRUE(ring.write(a, 6));
    // The two spans count as one write of 5 bytes. Neither may go in, which the unchanged 6
    // readable bytes confirm.
    EXPECT_FALSE(ring.write(a, 3, b, 2));  // 5 do not fit into the 4 left
    EXPECT_EQ(ring.readable(), 6u);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(ring.read_byte(), i);
    // Four bytes were read, so 2 are left and 8 are free: 5 + 3 fills the ring exactly. All 10
    // bytes of the capacity are usable.
    EXPECT_TRUE(ring.write(b, 5, a, 3));  // wraps past the end
    EXPECT_EQ(ring.free_space(), 0u);
    uint8_t out[10] = {};
    // Peeking copies across the wrap without removing anything; consume below does that.
    ring.peek(out, 10);
    const uint8_t expected[] = {5, 6, 7, 8, 9, 10, 11, 1, 2, 3};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(expected, expected + 10));
    ring.consume(10);
    EXPECT_EQ(ring.read_byte(), -1);
}

// One producer and one consumer thread: every byte arrives once, in order.
TEST(SpscRing, CarriesAStreamBetweenTwoThreads) {
    // Small, so that the writer often finds it full and chunks of changing length wrap at many
    // different places.
    SpscRing ring(97);
    constexpr uint32_t kBytes = 2'000'000;
    std::thread producer([&] {
        uint32_t sent = 0;
        uint8_t chunk[13];
        while (sent < kBytes) {
            // Lengths from 1 to 13, the size of chunk, cut at the end so that exactly kBytes are
            // sent.
            const uint32_t n = std::min<uint32_t>(1 + sent % 13, kBytes - sent);
            // The value follows from the position in the stream. As 7 is odd, 256 positions in a
            // row have different values, so a lost or doubled byte shows up.
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            // A refused write stored nothing, so sent stays and the next round builds the same
            // chunk again.
            if (ring.write(chunk, n)) sent += n;
            else std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    bool in_order = true;
    while (received < kBytes) {
        // Kept as int: -1 means empty and must stay distinct from the byte 255.
        const int byte = ring.read_byte();
        if (byte < 0) {
            std::this_thread::yield();
            continue;
        }
        // Remembered and not asserted here: leaving the loop early would leave the producer facing
        // a full ring and its thread unjoined.
        in_order = in_order && byte == static_cast<uint8_t>(received * 7);
        ++received;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(ring.readable(), 0u);
}

}  // namespace
