// JACK stalls while a processor sends in the cycle: the driver operations in this test's
// own process, on a JACK server that the test stops (SIGSTOP) and lets go on (SIGCONT).
// Output 1 is wired to nothing, so that what was queued meanwhile overflows no peer.
// The program's thread waits for room that never comes and gives up; a flush that
// failed where nobody could hear it is answered later; the processor on JACK's thread
// sends on the same port throughout (the sanitizer build checks that the two threads
// share nothing unguarded there).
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
};

TEST_F(JackStall, AFlushThatFailedInAnIdleWaitIsAnsweredLaterWhileTheCycleSendsOn) {
    Peer src("src", env());
    ASSERT_NE(vapi_id(), nullptr);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    ASSERT_EQ(v1_rxopen(0, rx_buffer, 1000), 0);
    ASSERT_EQ(v1_txopen(0, tx_buffer, 256), 0);
    ASSERT_TRUE(wait_for_connection("src:out", "stall:in 1"));
    ASSERT_EQ(v1_process(0, echo, nullptr, 0), 0);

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

}  // namespace
