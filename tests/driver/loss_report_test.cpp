// What a port says at close of the losses the program never read up to: a program that
// quits while its screen lags behind its input (pellix under a flood) still hears what
// was lost and why.
#include <gtest/gtest.h>

#include <string>

#include "midi_driver/live_ports.h"

namespace {

constexpr vapi::live::ServiceLoss kService = {"the service dropped events for", "its pool was full"};

struct Case {
    const char* name;
    uint64_t lost_bytes;  // one mark of this many bytes (0: of a size not known)
    bool read_up_to_it;   // the program read up to the mark, which told it then
    const char* said_at_close;
};

TEST(LossReport, LossesTheProgramNeverReachedAreSaidAtClose) {
    const Case cases[] = {
        {"a full pool", 0, false, "vapi: the service dropped events for MIDI input 1: its pool was full\n"},
        {"bytes", 300, false, "vapi: 300 received bytes did not fit into the receive buffer of MIDI input 1 and were lost\n"},
        {"told when read", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vapi::live::Input input;
        input.ring = std::make_unique<vapi::SpscRing>(64);
        vapi::live::Output output;
        input.losses.mark(0, c.lost_bytes);
        if (c.read_up_to_it) {
            testing::internal::CaptureStderr();
            EXPECT_TRUE(input.take_loss(0, kService));
            (void)testing::internal::GetCapturedStderr();
        }
        testing::internal::CaptureStderr();
        vapi::live::report_losses(0, input, output, kService);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said_at_close);
    }
}

}  // namespace
