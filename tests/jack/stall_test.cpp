// JACK stalls while a processor sends in the cycle: the driver operations in this test's
// own process, on a JACK server that the test stops (SIGSTOP) and lets go on (SIGCONT).
// Output 1 is wired to nothing, so that what was queued meanwhile overflows no peer.
// The program's thread waits for room that never comes and gives up; a flush that
// failed where nobody could hear it is answered later; the processor on JACK's thread
// sends on the same port throughout (the sanitizer build checks that the two threads
// share nothing unguarded there). A processor that holds its cycle longer than the
// removal waits is taken back all the same, and the cycle it held finishes with what it
// was given. An output opened while a processor sends is one it sends to from then on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "jack_fixture.h"
#include "midi_driver/vapi.h"

using jack_testing::JackServer;
using jack_testing::Peer;

namespace {

int16_t rx_buffer[1000];
int16_t tx_buffer[256];
int16_t stack_area[128];

// JACK's thread: every byte goes on to output 1; counts those taken and refused.
std::atomic<int> echoed{0};
std::atomic<int> refused_echoes{0};
void echo(const uint8_t* bytes, int32_t count, void* /*context*/) {
    for (int32_t i = 0; i < count; ++i) (v1_putw(0, bytes[i]) == 0 ? echoed : refused_echoes).fetch_add(1);
}

class JackStall : public JackServer {
protected:
    void SetUp() override {
        JackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv("JACK_DEFAULT_SERVER", server_name_.c_str(), 1);
        setenv("VAPI_DRIVER", "jack:name=stall,in1=src:out", 1);
        vapi_reset();
    }
    void TearDown() override {
        if (jackd_) jackd_->signal(SIGCONT);
        vapi_reset();
        unsetenv("VAPI_DRIVER");
        JackServer::TearDown();
    }
    // The driver open, input 1 wired to src and output 1 open, the processor installed.
    void open_with(vapi_processor processor, void* context, int16_t flags) {
        ASSERT_NE(vapi_id(), nullptr);
        ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
        ASSERT_EQ(v1_rxopen(0, rx_buffer, 1000), 0);
        ASSERT_EQ(v1_txopen(0, tx_buffer, 256), 0);
        ASSERT_TRUE(wait_for_connection("src:out", "stall:in 1"));
        ASSERT_EQ(v1_process(0, processor, context, flags), 0);
    }
};

TEST_F(JackStall, AFlushThatFailedInAnIdleWaitIsAnsweredLaterWhileTheCycleSendsOn) {
    Peer src("src", env());
    ASSERT_NO_FATAL_FAILURE(open_with(echo, nullptr, 0));

    jackd_->signal(SIGSTOP);
    // Nothing takes what the program queues: once the ring is full, a note is refused
    // after the driver's patience.
    long notes = 0;
    int refused = 0;
    while (refused == 0 && notes < 100000) {
        for (const int16_t byte : {0x90, 0x3C, 0x40}) refused = refused != 0 ? refused : v1_putw(0, byte);
        if (refused == 0) ++notes;
    }
    EXPECT_EQ(refused, VAPI_IO_ERROR);
    // A SysEx piece waits for a flush: v1_get's idle wait makes it, and it fails too,
    // where no caller hears it.
    EXPECT_EQ(v1_putw(0, 0xF0), 0);
    EXPECT_EQ(v1_putw(0, 0x01), 0);
    EXPECT_EQ(v1_get(0), VAPI_NOTHING);
    jackd_->signal(SIGCONT);

    // JACK goes on (within a moment), and the processor sends in the cycle.
    for (int tries = 0; echoed.load() == 0 && tries < 50; ++tries) {
        src.command("send 90 3c 40");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(echoed.load(), 0);
    EXPECT_EQ(refused_echoes.load(), 0);
    EXPECT_EQ(v1_process(0, nullptr, nullptr, 0), 0);
    // The program's next call on the port hears the flush that failed.
    EXPECT_EQ(v1_flush(0), VAPI_IO_ERROR);
    EXPECT_EQ(v1_flush(0), 0);
    EXPECT_EQ(v1_close(), 0);
}

// JACK's thread: the first bytes hold the cycle for 0.8 s, longer than removing the
// processor waits for it; any later call is counted.
std::atomic<bool> stalling{false};
std::atomic<bool> stalled_once{false};
std::atomic<int> calls_after_stall{0};
void stall_once(const uint8_t* /*bytes*/, int32_t /*count*/, void* context) {
    if (context != &stalled_once) std::abort();  // its own context, whatever the driver did meanwhile
    if (stalled_once.exchange(true)) {
        calls_after_stall.fetch_add(1);
        return;
    }
    stalling.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stalling.store(false);
}

// What v1_get answers, statuses aside, until `count` bytes have come (at most 3 s).
std::string bytes_read(std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline)
        if (const int16_t byte = v1_get(0); byte >= 0) got += static_cast<char>(byte);
    return got;
}

TEST_F(JackStall, AProcessorThatHoldsItsCycleIsTakenBackAndTheCycleFinishesWithWhatItWasGiven) {
    Peer src("src", env());
    ASSERT_NO_FATAL_FAILURE(open_with(stall_once, &stalled_once, VAPI_KEEP));

    src.command("send 90 3c 40");
    for (int waited_ms = 0; !stalling.load() && waited_ms < 5000; ++waited_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stalling.load()) << "the processor never ran";
    const auto removing = std::chrono::steady_clock::now();
    EXPECT_EQ(v1_process(0, nullptr, nullptr, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - removing, std::chrono::milliseconds(750));
    EXPECT_TRUE(stalling.load()) << "the removal gave up while the cycle still stalled";

    // The cycle goes on after its stall as it was told at the start: the program gets
    // the copy of the note that VAPI_KEEP asked for.
    EXPECT_EQ(bytes_read(3), "\x90\x3c\x40");
    EXPECT_FALSE(stalling.load());
    // Later input reaches the program alone.
    const int after = calls_after_stall.load();
    src.command("send 90 3e 40");
    EXPECT_EQ(bytes_read(3), "\x90\x3e\x40");
    EXPECT_EQ(calls_after_stall.load(), after);
    EXPECT_EQ(v1_close(), 0);
}

// JACK's thread: every byte goes on to output 1, each answer counted.
std::atomic<int> sent_on{0};
std::atomic<int> not_open{0};
std::atomic<int> other_answers{0};
void send_on(const uint8_t* bytes, int32_t count, void* /*context*/) {
    for (int32_t i = 0; i < count; ++i) {
        const int16_t answer = v1_putw(0, bytes[i]);
        (answer == 0 ? sent_on : answer == VAPI_PORT_NOT_OPEN ? not_open : other_answers).fetch_add(1);
    }
}

bool soon(const std::atomic<int>& count) {
    for (int waited_ms = 0; count.load() == 0 && waited_ms < 5000; ++waited_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count.load() > 0;
}

TEST_F(JackStall, AnOutputOpenedWhileTheProcessorSendsIsOneItSendsTo) {
    setenv("VAPI_DRIVER", "jack:name=stall,in1=src:out,out1=dst_in:in", 1);
    vapi_reset();
    Peer src("src", env());
    Peer dst("dst", env());
    ASSERT_NE(vapi_id(), nullptr);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    ASSERT_EQ(v1_rxopen(0, rx_buffer, 1000), 0);
    ASSERT_TRUE(wait_for_connection("src:out", "stall:in 1"));
    ASSERT_EQ(v1_process(0, send_on, nullptr, 0), 0);

    // Notes all along (2 ms apart): the processor sends while the program opens output 1.
    std::string notes;
    for (int i = 0; i < 400; ++i) notes += "send 90 3c 40\n";
    src.command(notes + "send 80 3c 40");
    ASSERT_TRUE(soon(not_open));
    ASSERT_EQ(v1_txopen(0, tx_buffer, 256), 0);
    ASSERT_TRUE(wait_for_connection("stall:out 1", "dst_in:in"));
    ASSERT_TRUE(soon(sent_on));
    const std::string arrived = dst.received(3, 5);
    EXPECT_EQ(arrived.substr(0, 8), "90 3c 40");
    EXPECT_EQ(other_answers.load(), 0);
    EXPECT_EQ(v1_process(0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(v1_close(), 0);
}

}  // namespace
