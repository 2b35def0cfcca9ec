// The raw back end on real MIDI character devices: snd-virmidi's /dev/snd/midiC0D<k>,
// each also the sequencer client "Virtual Raw MIDI 0-<k>". Events the test sends to
// that client come out of the device as a byte stream, with running status; bytes a
// program writes to the device come to the test as events. Unbinding the card takes
// the devices away, as unplugging a USB interface does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "jack/midi_peer.h"
#include "jack/rig_cases.h"
#include "seq_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex/sysex_support.h"

using alsa_testing::Recorder;
using jack_testing::wait_for;
using jack_testing::wait_for_error;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::to_hex;

namespace {

constexpr const char* kCard = "/sys/bus/platform/drivers/snd_virmidi";

std::string device(int k) { return "/dev/snd/midiC0D" + std::to_string(k); }

// Reads what the device gives within timeout_ms, until count bytes.
std::string read_device(int fd, std::size_t count, int timeout_ms) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

class RawDevices : public alsa_testing::Sequencer {
protected:
    void SetUp() override {
        Sequencer::SetUp();
        if (IsSkipped()) return;
        if (address_of(virmidi(3)).empty()) GTEST_SKIP() << "no snd-virmidi card with 4 devices (the ALSA guest has one)";
    }
    // The sequencer port of device k.
    static std::string virmidi(int k) {
        const std::string n = std::to_string(k);
        return "Virtual Raw MIDI 0-" + n + ":VirMIDI 0-" + n;
    }
    // A program on device 0 (input) and device 1 (output); the recorder plays into
    // device 0 and listens to device 1.
    std::unique_ptr<Process> start(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& ready, Recorder& recorder, const std::string& keys = "in1,out1") {
        std::string driver = "raw:";
        if (keys.find("in1") != std::string::npos) driver += "in1=" + device(0) + ",";
        if (keys.find("out1") != std::string::npos) driver += "out1=" + device(1) + ",";
        if (keys.find("reopen") != std::string::npos) driver += "reopen=1,";
        driver.pop_back();
        EXPECT_TRUE(recorder.send_to(address_of(virmidi(0))));
        EXPECT_TRUE(recorder.listen_to(address_of(virmidi(1))));
        auto process = std::make_unique<Process>(bin(program), args, program_options(driver, dir_.path()));
        EXPECT_NE(wait_for(*process, ready, 10000), std::string::npos) << process->poll_output();
        // A device collects input only once it has been read or polled: what the recorder
        // sent before that would be lost. The program shows its ready line just before it
        // opens the device, then polls it as soon as it has nothing to do.
        EXPECT_TRUE(waits_in_poll(process->pid())) << "the program never waited for its device";
        return process;
    }
    static bool waits_in_poll(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
            std::string where;
            std::getline(wchan, where);
            if (where.find("poll") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    TempDir dir_;
};

// What the tests lean on: events sent to a device's client leave the device as bytes,
// with running status, and bytes written to it arrive as events.
TEST_F(RawDevices, TheDevicesGiveAStreamWithRunningStatus) {
    Recorder recorder("peer");
    ASSERT_TRUE(recorder.send_to(address_of(virmidi(2))));
    ASSERT_TRUE(recorder.listen_to(address_of(virmidi(3))));
    const int in = ::open(device(2).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int out = ::open(device(3).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    char none = 0;
    EXPECT_EQ(::read(in, &none, 1), -1);  // the first read starts the device's input
    recorder.send("90 3c 40 90 3e 40 f8 90 40 40 b0 07 64");
    EXPECT_EQ(to_hex(read_device(in, 12, 3000)), "90 3c 40 3e 40 f8 90 40 40 b0 07 64");
    const std::string running = testing_support::hex_bytes("90 3c 40 3e 40 f0 01 f7");
    ASSERT_EQ(::write(out, running.data(), running.size()), static_cast<ssize_t>(running.size()));
    EXPECT_EQ(recorder.received(11, 3000), "90 3c 40 90 3e 40 f0 01 f7");
    ::close(in);
    ::close(out);
}

TEST_F(RawDevices, KorvalRewritesAStreamWithRunningStatus) {
    dir_.write("live.KVF", "CB:CHAN05->CHAN06\nTR:CHAN01->+12\n");
    Recorder recorder("peer");
    auto korval = start("korval", {"live"}, "Starting MIDI data processing", recorder);
    // Notes in a row leave the device with one status byte.
    recorder.send("94 3c 50 94 3e 50 94 40 50 90 30 40 90 32 40 f8 90 34 40 c4 05 f0 43 10 4c 00 00 7e 00 f7 84 3c 00");
    const std::string expected =
        "95 3c 50 95 3e 50 95 40 50 90 3c 40 90 3e 40 f8 90 40 40 c5 05 f0 43 10 4c 00 00 7e 00 f7 85 3c 00";
    EXPECT_EQ(recorder.received((expected.size() + 1) / 3, 5000), expected);
    korval->send("\x1b");
    const RunResult r = korval->wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(RawDevices, PellixShowsTheStreamAndPassesItOn) {
    Recorder recorder("peer");
    auto pellix = start("pellix", {"live.log"}, "Starting PELLIX monitor", recorder);
    const std::string sent = "90 3c 40 90 3e 40 b0 07 64 b0 40 7f " + jack_testing::peer_sysex_hex(300) + " c0 05";
    recorder.send(sent);
    EXPECT_EQ(recorder.received((sent.size() + 1) / 3, 5000), sent);
    ASSERT_NE(wait_for(*pellix, "Program # / ", 10000), std::string::npos) << pellix->poll_output();
    pellix->send("q");
    const RunResult r = pellix->wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The second note and controller came in running status, and are shown so.
    const std::string shown =
        "\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
        "\n ... (3e : 62)(40 : 64)"
        "\n(b0 : 176) Controller, Chan # 1 -> (7 : 7) = Main Volume / (64 : 100) = Value "
        "\n ... (40 : 64)(7f : 127)"
        "\n**** SYSEX Message Started ****";
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n**** SYSEX Finished ***** 299 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(dir_.read("live.log").find(shown), std::string::npos) << dir_.read("live.log");
}

TEST_F(RawDevices, DumaroCapturesALongDumpFromTheDevice) {
    Recorder recorder("peer");
    auto dumaro = start("dumaro", {"live"}, "** Please Initiate SYSEX Dump", recorder, "in1");
    const std::string dump = sysex_test::dump_of(128000);
    // 256 bytes each 10 ms: the device's 4 KB buffer holds 160 ms of it.
    recorder.send("fe " + to_hex(dump), 256, 10000);
    ASSERT_NE(wait_for(*dumaro, "   Press either F (file write) or ESC (abort) to finish\n", 60000), std::string::npos)
        << dumaro->poll_output();
    dumaro->send("Fn\n");
    const RunResult r = dumaro->wait(20000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(">> SYSEX completed - Number of Bytes : 128000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir_.read("live.SYX") == dump) << dir_.read("live.SYX").size() << " bytes saved";
}

TEST_F(RawDevices, TossinSendsALongDumpToTheDevice) {
    const std::string dump = sysex_test::dump_of(128000);
    dir_.write("big.SYX", dump);
    Recorder recorder("peer");
    auto tossin = start("tossin", {"big", "10"}, "Transfer initiated", recorder, "out1");
    const std::string got = recorder.received(dump.size(), 60000);
    const RunResult r = tossin->wait(30000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("   >> MIDI SYSEX transmission completed: 128000 bytes transmitted.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(got == to_hex(dump)) << (got.size() + 1) / 3 << " bytes arrived";
    EXPECT_EQ(recorder.overruns(), 0);
}

// The device's input buffer (4 KB) overflows while the program is stopped and a dump of
// 6,000 bytes comes: the kernel's count of the bytes it dropped is a loss at its place.
// dumaro ends the dump with the hole (it waited for ever for the F7 before); korval cuts
// it and passes nothing more of it, and the note after the loss goes on.
TEST_F(RawDevices, AnOverflowOfTheDevicesBufferIsALossWhereItHappened) {
    const std::string dump = sysex_test::dump_of(6000);
    const std::regex said("vapi: [0-9]+ bytes received on MIDI input 1 were lost: the input buffer of '" + device(0) +
                          "' was full\n(korval: a SysEx was cut after 4096 bytes: input lost\n)?");
    {
        Recorder recorder("peer");
        auto dumaro = start("dumaro", {"live"}, "** Please Initiate SYSEX Dump", recorder, "in1");
        ::kill(dumaro->pid(), SIGSTOP);
        recorder.send(to_hex(dump));
        ::kill(dumaro->pid(), SIGCONT);
        const RunResult r = dumaro->wait(10000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find(">> SYSEX started... \nv1_get Error -> -108\nSYSEX Get aborted - no data retained\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(std::regex_match(r.err, said)) << r.err;
    }
    Recorder recorder("peer");
    auto korval = start("korval", {"-t"}, "Starting MIDI data processing", recorder);
    ::kill(korval->pid(), SIGSTOP);
    recorder.send(to_hex(dump));
    ::kill(korval->pid(), SIGCONT);
    recorder.received(4096, 5000);  // what the device held went on
    recorder.send("90 3c 40");
    const std::string got = testing_support::hex_bytes(recorder.received(4096 + 3, 5000));
    korval->send("\x1b");
    const RunResult r = korval->wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(got == dump.substr(0, 4096) + testing_support::hex_bytes("90 3c 40"))
        << got.size() << " bytes, ending " << to_hex(got.substr(got.size() > 8 ? got.size() - 8 : 0));
    EXPECT_NE(r.out.find("++ MIDI Input Overrun -> -108\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, said)) << r.err;
    EXPECT_NE(r.err.find("korval: a SysEx was cut after 4096 bytes: input lost\n"), std::string::npos) << r.err;
}

// Last in the run: it takes the card away (and puts it back).
class RawDeviceGone : public RawDevices {
protected:
    void TearDown() override {
        if (!IsSkipped()) std::ofstream(std::string(kCard) + "/bind") << "snd_virmidi.0\n";
        RawDevices::TearDown();
    }
};

TEST_F(RawDeviceGone, AnInputDeviceThatGoesAwayEndsTheRunAndSaysWhy) {
    if (::access((std::string(kCard) + "/unbind").c_str(), W_OK) != 0) GTEST_SKIP() << "the card cannot be unbound here";
    Recorder recorder("peer");
    auto pellix = start("pellix", {}, "Starting PELLIX monitor", recorder);
    recorder.send("90 3c 40");
    ASSERT_NE(wait_for(*pellix, "(3c : 60) = Note #", 5000), std::string::npos) << pellix->poll_output();
    // The unbind waits until every file of the card is closed: the program's too.
    auto unbound = std::async(std::launch::async, [] { std::ofstream(std::string(kCard) + "/unbind") << "snd_virmidi.0\n"; });
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = pellix->wait(5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(r.out.find("++ Fatal MIDI Input Error : -109\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vapi: cannot read MIDI input '/dev/snd/midiC0D0': No such device\n"), std::string::npos) << r.err;
    EXPECT_EQ(unbound.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// With reopen=1 the devices that go away are waited for and opened again when they are
// back (their nodes appear again): the program says so and goes on; what it reads and
// writes then flows as before.
TEST_F(RawDeviceGone, WithReopenDevicesThatGoAwayAreOpenedAgainWhenTheyAreBack) {
    if (::access((std::string(kCard) + "/unbind").c_str(), W_OK) != 0) GTEST_SKIP() << "the card cannot be unbound here";
    dir_.write("live.KVF", rig::kDefinition);
    for (const char* program : {"korval", "pellix"}) {
        SCOPED_TRACE(program);
        const bool korval = std::string(program) == "korval";
        Recorder recorder("peer");
        auto process = start(program, korval ? std::vector<std::string>{"live"} : std::vector<std::string>{},
                             korval ? "Starting MIDI data processing" : "Starting PELLIX monitor", recorder, "in1,out1,reopen");
        recorder.send(rig::kNote);
        ASSERT_EQ(recorder.received(3, 5000), korval ? rig::kNoteOut : rig::kNote);
        // The unbind waits until every file of the card is closed: the program closes its
        // own as it finds the devices gone.
        auto unbound = std::async(std::launch::async, [] { std::ofstream(std::string(kCard) + "/unbind") << "snd_virmidi.0\n"; });
        ASSERT_EQ(unbound.wait_for(std::chrono::seconds(5)), std::future_status::ready) << process->poll_errors();
        for (const char* end : {"input 1", "output 1"})
            EXPECT_NE(wait_for_error(*process, rig::lost(end, device(end[0] == 'i' ? 0 : 1)), 5000), std::string::npos)
                << process->poll_errors();
        std::ofstream(std::string(kCard) + "/bind") << "snd_virmidi.0\n";
        for (const char* end : {"input 1", "output 1"})
            EXPECT_NE(wait_for_error(*process, rig::connected(end, device(end[0] == 'i' ? 0 : 1)), 5000), std::string::npos)
                << process->poll_errors();
        ASSERT_TRUE(wait_for_port(virmidi(1)));
        Recorder again("again");
        ASSERT_TRUE(again.send_to(address_of(virmidi(0))));
        ASSERT_TRUE(again.listen_to(address_of(virmidi(1))));
        ASSERT_TRUE(waits_in_poll(process->pid()));
        again.send(rig::kNoteOff);
        // korval's driver ended the note it left sounding first, perhaps before the
        // listener was there again; the player's note-off follows it.
        const std::string got = again.received(3, 5000);
        const std::string note_off = korval ? rig::kNoteOffOut : rig::kNoteOff;
        EXPECT_TRUE(got == note_off || got == note_off + " " + note_off) << got;
        process->send(korval ? "\x1b" : "q");
        const RunResult r = process->wait(5000);
        EXPECT_EQ(r.exit_code, 0);
        rig::expect_no_error_lines(r.out);
    }
}

}  // namespace
