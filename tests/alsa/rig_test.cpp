// The programs on an ALSA sequencer rig that changes while they run: RtMidi peers killed
// mid-run and started again (at another client number, a third client having taken the
// freed one), peers that appear only after the program started, connections broken and
// made by hand (aconnect), and the kernel's own unplugging: the virtual card unbound and
// bound again, an emulated USB MIDI keyboard unplugged and plugged in again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "jack/midi_peer.h"
#include "jack/rig_cases.h"
#include "seq_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex/sysex_support.h"

using alsa_testing::Recorder;
using jack_testing::Peer;
using jack_testing::wait_for;
using jack_testing::wait_for_error;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;

namespace {

using rig::kill;
using rig::Program;

class RigOnAlsa : public alsa_testing::Sequencer {
public:
    // What the cases of rig_cases.h use.
    static std::unique_ptr<Peer> peer(const std::string& name, double port_delay = 0) {
        return std::make_unique<Peer>(name, std::vector<std::string>{"VAPI_PEER_PORT_DELAY=" + std::to_string(port_delay)},
                                      "alsa");
    }
    std::unique_ptr<Process> start(const Program& program, const std::string& keys) {
        dir_.write("live.KVF", rig::kDefinition);
        auto process =
            std::make_unique<Process>(bin(program.name), program.args, program_options("alsa:" + keys, dir_.path()));
        EXPECT_NE(wait_for(*process, program.ready, 10000), std::string::npos) << process->poll_output();
        return process;
    }
    [[nodiscard]] bool linked(const std::string& from, const std::string& to) const {
        const std::string target = address_of(to);
        for (const auto& address : receivers_of(from))
            if (!target.empty() && address == target) return true;
        return false;
    }
    static RunResult quit(const Program& program, Process& process) {
        process.send(program.quit);
        auto result = process.wait(10000);
        rig::expect_no_error_lines(result.out);
        return result;
    }

protected:
    TempDir dir_;
};

// The peer that comes back finds its old client number taken by a third client: it is
// connected again at another.
TEST_F(RigOnAlsa, TheProgramsGoOnAsTheirPeersLeaveAndAreWiredAgainAtAnotherNumber) {
    for (const Program& program : rig::kPrograms) {
        std::string was;
        std::unique_ptr<Peer> filler;
        rig::Hooks hooks;
        hooks.before_loss = [&] { was = address_of("src:out"); };
        hooks.while_away = [&] { filler = peer("filler"); };
        hooks.after_return = [&] { EXPECT_NE(address_of("src:out"), was); };
        rig::leave_and_come_back(*this, program, hooks);
    }
}

TEST_F(RigOnAlsa, APeerMissingAtTheStartIsConnectedWhenItAppears) {
    for (const Program& program : rig::kPrograms)
        rig::missing_at_the_start(*this, program,
                                  "vapi: no ALSA sequencer port to receive from matches 'src:out'\n"
                                  "vapi: no ALSA sequencer port to send to matches 'dst_in:in'\n");
}

// aconnect -d and aconnect; the sequencer says at once that a connection was broken.
TEST_F(RigOnAlsa, AConnectionBrokenByHandStaysBrokenAndOneMadeByHandStays) {
    for (const Program& program : rig::kPrograms) {
        rig::broken_by_hand(
            *this, program,
            [&](const Program& p) {
                const std::string in = address_of(p.port("in 1"));
                return run_program("/usr/bin/aconnect", {"-d", address_of("src:out"), in}).exit_code == 0 &&
                       run_program("/usr/bin/aconnect", {address_of("other:out"), in}).exit_code == 0;
            },
            300);
    }
}

// An address follows the name it found there: the peer back at another number is
// connected again, and the client that took the old number is not.
TEST_F(RigOnAlsa, AnAddressFollowsTheNameItFirstConnected) {
    auto src = peer("src");
    auto dst = peer("dst");
    const std::string was = address_of("src:out");
    auto process = start(rig::kPrograms[0], "in1=" + was + ",out1=dst_in:in");
    ASSERT_TRUE(wait_for_connection("src:out", "korval:in 1"));
    kill(src);
    ASSERT_NE(wait_for_error(*process, rig::lost("input 1", "src:out"), 5000), std::string::npos) << process->poll_errors();
    Recorder taker("taker");  // its sending port takes the freed numbers
    ASSERT_EQ(taker.out_address(), was) << "the freed number went elsewhere: the case cannot be made here";
    process->poll_output(300);
    EXPECT_FALSE(linked(was, "korval:in 1"));
    rig::start_and_connect(*this, src, "src", "src:out", "korval:in 1");
    EXPECT_NE(address_of("src:out"), was);
    src->command(std::string("send ") + rig::kNote);
    EXPECT_EQ(dst->received(3, 5), rig::kNoteOut);
    const RunResult result = quit(rig::kPrograms[0], *process);
    EXPECT_EQ(result.err, rig::lost("input 1", "src:out") + rig::connected("input 1", "src:out"));
}

// dumaro: a sender that goes inside the dump ends it as a driver error, with nothing
// retained and the earlier file untouched; tossin: a receiver that goes during the send
// stops it as a transmission error, which standard error names.
TEST_F(RigOnAlsa, DumaroAndTossinStopWhenTheirPeerGoes) {
    // The start of a dump, from a client of the test's own (RtMidi's ALSA output holds a
    // SysEx back until its end).
    auto src = std::make_unique<Recorder>("src");
    dir_.write("kept.SYX", "earlier");
    Process dumaro(bin("dumaro"), {"kept"}, program_options("alsa:in1=src out", dir_.path()));
    ASSERT_NE(wait_for(dumaro, "** Please Initiate SYSEX Dump", 10000), std::string::npos) << dumaro.poll_output();
    ASSERT_TRUE(wait_for_connection(src->out_address(), "dumaro:in 1"));
    src->send("f0 43 10 4c 00 01 02");
    ASSERT_NE(wait_for(dumaro, ">> SYSEX started", 5000), std::string::npos) << dumaro.poll_output();
    src.reset();
    RunResult r = dumaro.wait(10000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("v1_get Error -> -112\nSYSEX Get aborted - no data retained\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, rig::lost("input 1", "src out:play"));
    EXPECT_EQ(dir_.read("kept.SYX"), "earlier");

    dir_.write("dump.SYX", sysex_test::dump_of(6002));
    auto dst = peer("dst");
    Process tossin(bin("tossin"), {"dump", "50"}, program_options("alsa:out1=dst_in:in", dir_.path()));
    ASSERT_NE(wait_for(tossin, "Transfer initiated", 10000), std::string::npos) << tossin.poll_output();
    tossin.poll_output(500);
    kill(dst);
    r = tossin.wait(10000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("    +++ Vapi MIDI transmission error -> -112\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, rig::lost("output 1", "dst_in:in"));
}

constexpr const char* kVirmidi = "/sys/bus/platform/drivers/snd_virmidi";

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Writes the bytes (hex) to a raw MIDI device, which then leave its sequencer client.
bool play_into(const std::string& device, const std::string& hex) {
    const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string bytes = testing_support::hex_bytes(hex);
    const bool done = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return done;
}

// The kernel takes the card away and brings it back (as a USB interface unplugged and
// plugged in again): the rule says so and connects the card's client again.
class KernelUnplug : public RigOnAlsa {
protected:
    void SetUp() override {
        RigOnAlsa::SetUp();
        if (IsSkipped()) return;
        if (address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0").empty() || ::access((std::string(kVirmidi) + "/unbind").c_str(), W_OK) != 0)
            GTEST_SKIP() << "no snd-virmidi card to unbind (the ALSA guest has one)";
    }
    void TearDown() override {
        if (!IsSkipped() && address_of("Virtual Raw MIDI 0-0:VirMIDI 0-0").empty())
            write_file(std::string(kVirmidi) + "/bind", "snd_virmidi.0\n");
        RigOnAlsa::TearDown();
    }
};

TEST_F(KernelUnplug, TheVirtualCardUnboundAndBoundAgainIsConnectedAgain) {
    const std::string card = "Virtual Raw MIDI 0-0:VirMIDI 0-0";
    auto dst = peer("dst");
    auto korval = start(rig::kPrograms[0], "in1=VirMIDI 0-0,out1=dst_in:in");
    ASSERT_TRUE(wait_for_connection(card, "korval:in 1"));
    ASSERT_TRUE(play_into("/dev/snd/midiC0D0", rig::kNote));
    ASSERT_EQ(dst->received(3, 5), rig::kNoteOut);
    write_file(std::string(kVirmidi) + "/unbind", "snd_virmidi.0\n");
    ASSERT_NE(wait_for_error(*korval, rig::lost("input 1", card), 5000), std::string::npos) << korval->poll_errors();
    auto bound = std::async(std::launch::async, [] { write_file(std::string(kVirmidi) + "/bind", "snd_virmidi.0\n"); });
    ASSERT_TRUE(jack_testing::first_seen([&] { return linked(card, "korval:in 1"); }, 10000));
    bound.wait();
    ASSERT_TRUE(play_into("/dev/snd/midiC0D0", rig::kNoteOff));
    EXPECT_EQ(dst->received(6, 5), std::string(rig::kNoteOut) + " " + rig::kNoteOffOut);
    const RunResult result = quit(rig::kPrograms[0], *korval);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, rig::lost("input 1", card) + rig::connected("input 1", card));
}

// An emulated USB MIDI keyboard (dummy_hcd, a gadget with a MIDI function made in
// configfs): the host sees the USB-Audio card "Hotplug Keys"; what is written to the
// gadget's own raw MIDI device is what the keyboard plays.
class UsbKeyboard : public RigOnAlsa {
protected:
    static constexpr const char* kGadget = "/sys/kernel/config/usb_gadget/vapi_keys";
    void SetUp() override {
        RigOnAlsa::SetUp();
        if (IsSkipped()) return;
        if (::access("/sys/kernel/config/usb_gadget", W_OK) != 0 || ::access("/sys/class/udc/dummy_udc.0", F_OK) != 0)
            GTEST_SKIP() << "no USB gadget support (configfs, dummy_hcd, usb_f_midi: the ALSA guest has them)";
        const std::string g = kGadget;
        for (const std::string& dir : {g, g + "/strings/0x409", g + "/configs/c.1", g + "/functions/midi.usb0"})
            ::mkdir(dir.c_str(), 0755);
        write_file(g + "/idVendor", "0x1d6b\n");
        write_file(g + "/idProduct", "0x0104\n");
        write_file(g + "/strings/0x409/manufacturer", "VAPI tests\n");
        write_file(g + "/strings/0x409/product", "Hotplug Keys\n");
        ASSERT_TRUE(::symlink((g + "/functions/midi.usb0").c_str(), (g + "/configs/c.1/midi.usb0").c_str()) == 0 ||
                    errno == EEXIST)
            << "cannot link the MIDI function into the gadget's configuration";
        plug(true);
        made_ = true;
    }
    void TearDown() override {
        if (made_) {
            plug(false);
            const std::string g = kGadget;
            ::unlink((g + "/configs/c.1/midi.usb0").c_str());
            for (const std::string& dir : {g + "/configs/c.1", g + "/functions/midi.usb0", g + "/strings/0x409", g})
                ::rmdir(dir.c_str());
        }
        RigOnAlsa::TearDown();
    }
    void plug(bool in) const {
        write_file(std::string(kGadget) + "/UDC", in ? "dummy_udc.0\n" : "\n");
        if (in) {
            EXPECT_TRUE(wait_for_port(kKeys, 10000)) << "the host never saw the keyboard";
        }
    }
    // The gadget's side of the cable: the raw MIDI device of the card "f_midi".
    static std::string gadget_device() {
        std::ifstream cards("/proc/asound/cards");
        for (std::string line; std::getline(cards, line);) {
            int number = -1;
            char id[32] = {};
            if (std::sscanf(line.c_str(), " %d [%31[^] ]", &number, id) == 2 && std::string(id) == "fmidi")
                return "/dev/snd/midiC" + std::to_string(number) + "D0";
        }
        return "";
    }
    static constexpr const char* kKeys = "Hotplug Keys:Hotplug Keys MIDI 1";
    bool made_ = false;
};

TEST_F(UsbKeyboard, AKeyboardUnpluggedAndPluggedInAgainIsConnectedAgain) {
    auto dst = peer("dst");
    auto korval = start(rig::kPrograms[0], "in1=Hotplug Keys,out1=dst_in:in");
    ASSERT_TRUE(wait_for_connection(kKeys, "korval:in 1"));
    ASSERT_TRUE(play_into(gadget_device(), rig::kNote)) << gadget_device();
    ASSERT_EQ(dst->received(3, 5), rig::kNoteOut);
    plug(false);
    ASSERT_NE(wait_for_error(*korval, rig::lost("input 1", kKeys), 5000), std::string::npos) << korval->poll_errors();
    plug(true);
    ASSERT_TRUE(jack_testing::first_seen([&] { return linked(kKeys, "korval:in 1"); }, 5000));
    ASSERT_TRUE(play_into(gadget_device(), rig::kNoteOff)) << gadget_device();
    EXPECT_EQ(dst->received(6, 5), std::string(rig::kNoteOut) + " " + rig::kNoteOffOut);
    const RunResult result = quit(rig::kPrograms[0], *korval);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, rig::lost("input 1", kKeys) + rig::connected("input 1", kKeys));
}

}  // namespace
