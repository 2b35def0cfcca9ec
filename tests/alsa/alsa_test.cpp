// The ALSA sequencer back end. Without /dev/snd/seq (no sound kernel) only the "no
// driver" paths can run; the live tests report themselves skipped.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "../jack/midi_peer.h"
#include "support/run_program.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::run_program;

namespace {

bool have_sequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

TEST(AlsaDriver, WithoutTheSequencerThereIsNoDriver) {
    if (have_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    struct Case {
        std::string driver;
        std::string err;  // regular expression
    } cases[] = {
        {"VAPI_DRIVER=alsa", "vapi: the ALSA sequencer cannot be opened: .+\n"},
        {"VAPI_DRIVER=alsa:in1=x,name=y", "vapi: the ALSA sequencer cannot be opened: .+\n"},
        // auto looks for ALSA, then JACK (none here either), and says what it tried.
        {"VAPI_DRIVER=auto",
         "vapi: no MIDI driver found: the ALSA sequencer cannot be opened: .+; no JACK server can be reached "
         "\\(status 0x[0-9a-f]+\\)\\.\nvapi: 'vapi ports' lists the MIDI ports there are, and 'man 7 vapi' .+\n"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.env = {c.driver, "JACK_DEFAULT_SERVER=no-such-server"};
        const auto result = run_program(bin("vapi_thru"), {}, options);
        EXPECT_EQ(result.out, "no driver\n") << c.driver;
        EXPECT_EQ(result.exit_code, 1) << c.driver;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << c.driver << ": " << result.err;
    }
}

TEST(AlsaDriver, KorvalAskedForItWithoutTheSequencerFindsNoDriver) {
    if (have_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    RunOptions options;
    options.env = {"VAPI_DRIVER=alsa"};
    const auto result = run_program(bin("korval"), {"-3"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("Error: no Vapi driver found\n"
                              "Please run the appropriate .COM file for your interface, then restart\n"),
              std::string::npos)
        << result.out;
}

// Live: vapi_thru between two RtMidi peers on the sequencer.
class AlsaLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_sequencer()) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
        snd_lib_error_set_handler(nullptr);
        ASSERT_GE(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    }
    void TearDown() override {
        if (seq_ != nullptr) snd_seq_close(seq_);
    }
    std::unique_ptr<Process> start_thru() {
        RunOptions options;
        options.env = {"VAPI_DRIVER=alsa:in1=src:out,out1=dst_in:in"};
        auto thru = std::make_unique<Process>(bin("vapi_thru"), std::vector<std::string>{}, options);
        EXPECT_NE(wait_for(*thru, "\n", 10000), std::string::npos);
        return thru;
    }
    // Names of the ports of the client called client_name.
    std::vector<std::string> ports_of(const std::string& client_name) {
        std::vector<std::string> names;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            if (client_name != snd_seq_client_info_get_name(client)) continue;
            snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) names.emplace_back(snd_seq_port_info_get_name(port));
        }
        return names;
    }
    snd_seq_t* seq_ = nullptr;
};

TEST_F(AlsaLive, NamesThePortsAfterTheProgramAndPassesEveryKindOfMessage) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru();
    EXPECT_EQ(thru->poll_output().substr(0, 28), "VAPI ALSA sequencer driver|A");
    EXPECT_NE(thru->poll_output().find("open 0 rx 0 tx 0"), std::string::npos) << thru->poll_output();
    EXPECT_EQ(ports_of("vapi_thru"), (std::vector<std::string>{"in 1", "out 1"}));
    const std::string messages[] = {
        "90 3c 40", "80 3c 00", "a1 3c 20", "b2 07 64", "c3 05", "d4 30", "e5 00 40", "f8", "fa",
        "fb",       "fc",       "fe",       "f2 10 20", "f3 03", "f6",    "f0 43 10 4c 00 00 7e 00 f7",
    };
    const std::string expected = src.send_each(messages);
    EXPECT_EQ(dst.received((expected.size() + 1) / 3, 5), expected);
    thru->signal(SIGTERM);
    EXPECT_EQ(thru->wait(5000).err, "");
}

TEST_F(AlsaLive, PassesALongSysexWhole) {
    Peer src("src", {}, "alsa");
    Peer dst("dst", {}, "alsa");
    auto thru = start_thru();
    src.command("sysex 128000");
    const std::string got = dst.received(128000, 30);
    EXPECT_TRUE(got == jack_testing::peer_sysex_hex(128000)) << got.size();
    thru->signal(SIGTERM);
    EXPECT_EQ(thru->wait(5000).err, "");
}

TEST_F(AlsaLive, PortsThatMatchNothingAnswerAnError) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=alsa:in1=nothing-like-this,out1=nor-this"};
    Process thru(bin("vapi_thru"), {}, options);
    ASSERT_NE(wait_for(thru, "\n", 10000), std::string::npos);
    thru.signal(SIGTERM);
    const auto result = thru.wait(5000);
    EXPECT_NE(result.out.find("open 0 rx -105 tx -105\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              "vapi: no ALSA sequencer port to receive from matches 'nothing-like-this'\n"
              "vapi: no ALSA sequencer port to send to matches 'nor-this'\n");
}

}  // namespace
