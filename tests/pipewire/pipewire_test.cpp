// The programs on PipeWire's JACK interface: a PipeWire daemon of the test's own (its
// runtime folder private, the dummy driver of Debian's pipewire.conf as its clock, no
// session manager), the programs started with pw-jack and wired with pw-link, as a
// PipeWire desktop user does. The RtMidi peer (tests/jack/peer.py) plays; JACK's
// jack_midi_dump listens: between two RtMidi ports on PipeWire 0.3.65 SysEx did not
// arrive, and a SysEx split over two events was lost at an RtMidi input, while
// jack_midi_dump takes every event.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "jack/jack_fixture.h"
#include "jack/korval_live_cases.h"
#include "jack/midi_peer.h"
#include "jack/rig_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using jack_testing::Peer;
using jack_testing::wait_for;
using jack_testing::wait_for_error;
using testing_support::bin;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;

namespace {

constexpr const char* kPipeWire = "/usr/bin/pipewire";
constexpr const char* kPwJack = "/usr/bin/pw-jack";
constexpr const char* kPwLink = "/usr/bin/pw-link";
constexpr const char* kMidiDump = "/usr/bin/jack_midi_dump";
// Where pipewire-jack puts its libjack (what pw-jack puts on LD_LIBRARY_PATH).
constexpr const char* kJackLibrary = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";

class PipeWireJack : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {kPipeWire, kPwJack, kPwLink, kMidiDump})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " (Debian packages pipewire, pipewire-bin, pipewire-jack, jackd2) is missing";
        if (::access(kJackLibrary, R_OK) != 0) GTEST_SKIP() << kJackLibrary << " (Debian package pipewire-jack) is missing";
        // Through a shell only to send the daemon's chatter (no session bus here) to a file.
        RunOptions options;
        options.env = env();
        daemon_ = std::make_unique<Process>(
            "/bin/sh", std::vector<std::string>{"-c", std::string("exec ") + kPipeWire + " >" + runtime_.file("daemon.log") + " 2>&1"},
            options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (run_program(kPwLink, {"-o"}, options).exit_code != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the PipeWire daemon did not start: " << testing_support::read_file(runtime_.file("daemon.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if (daemon_) {
            daemon_->signal(SIGTERM);
            daemon_->wait(5000);
        }
    }
    [[nodiscard]] std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> all{"XDG_RUNTIME_DIR=" + runtime_.path(), "PIPEWIRE_RUNTIME_DIR=" + runtime_.path(),
                                     "DBUS_SESSION_BUS_ADDRESS=disabled:", "JACK_DEFAULT_SERVER=default",
                                     "LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                                         testing_support::source_path("tests/pipewire/lsan.supp")};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // A JACK program on PipeWire, as `pw-jack PROGRAM ARGS` starts it.
    [[nodiscard]] std::unique_ptr<Process> start(const std::string& program, const std::vector<std::string>& args,
                                                 const std::string& driver = "jack") const {
        std::vector<std::string> words{bin(program)};
        words.insert(words.end(), args.begin(), args.end());
        RunOptions options;
        options.env = env({"VAPI_DRIVER=" + driver});
        options.cwd = work_.path();
        return std::make_unique<Process>(kPwJack, words, options);
    }
    // The RtMidi peer on PipeWire's libjack; its ports port_delay seconds after its clients.
    [[nodiscard]] std::unique_ptr<Peer> peer(const std::string& name, double port_delay = 0) const {
        return std::make_unique<Peer>(name,
                                      env({std::string("LD_LIBRARY_PATH=") + kJackLibrary,
                                           "VAPI_PEER_PORT_DELAY=" + std::to_string(port_delay)}),
                                      "jack");
    }
    // jack_midi_dump as "dump", its events written to a file (a pipe nobody reads would stall it).
    std::unique_ptr<Process> start_dump() {
        RunOptions options;
        options.env = env();
        auto dump = std::make_unique<Process>(
            "/bin/sh", std::vector<std::string>{"-c", std::string("exec ") + kPwJack + " /usr/bin/stdbuf -oL " + kMidiDump +
                                                          " -a dump >" + work_.file("dump.txt")},
            options);
        EXPECT_TRUE(wait_for_port("dump:input", "-i"));
        return dump;
    }
    // The bytes jack_midi_dump has shown (after those flowing() sent), once count have
    // come (at most timeout_ms).
    std::string dumped(std::size_t count, int timeout_ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string all;
        for (;;) {
            all.clear();
            const auto events = jack_testing::parse_midi_dump(testing_support::read_file(work_.file("dump.txt")));
            for (std::size_t i = skipped_; i < events.size(); ++i) all += (all.empty() ? "" : " ") + events[i].hex;
            if ((all.size() + 1) / 3 >= count || std::chrono::steady_clock::now() >= deadline) return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // PipeWire sets a link up a moment after pw-link returns (longer on a loaded machine),
    // and what is played before is lost: active sense goes through the program until one
    // reaches the dump, and what the dump showed by then is left out of dumped().
    void flowing(Peer& src) {
        for (int tries = 0; tries < 50; ++tries) {
            src.command("send fe");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!jack_testing::parse_midi_dump(testing_support::read_file(work_.file("dump.txt"))).empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last of them
        skipped_ = jack_testing::parse_midi_dump(testing_support::read_file(work_.file("dump.txt"))).size();
        ASSERT_GT(skipped_, 0u) << "nothing reached the dump through the links";
    }
    // What `pw-link -o` (-i: inputs, -l: links) shows.
    [[nodiscard]] std::string pw_link(const std::string& option) const {
        RunOptions options;
        options.env = env();
        return run_program(kPwLink, {option}, options).out;
    }
    bool link(const std::string& out, const std::string& in) const {
        RunOptions options;
        options.env = env();
        const RunResult r = run_program(kPwLink, {out, in}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0;
    }
    // Whether pw-link -l shows the link from one port to the other: the links of a port
    // follow its name, one an indented line each.
    [[nodiscard]] bool linked(const std::string& from, const std::string& to) const {
        std::istringstream lines(pw_link("-l"));
        bool in_from = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  ", 0) != 0) in_from = line == from;
            else if (in_from && line == "  |-> " + to) return true;
        }
        return false;
    }
    bool wait_for_port(const std::string& port, const std::string& side) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (("\n" + pw_link(side)).find("\n" + port + "\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    TempDir runtime_;
    TempDir work_;
    std::size_t skipped_ = 0;  // events dumped before the test's own
    std::unique_ptr<Process> daemon_;
};

TEST_F(PipeWireJack, KorvalRewritesEveryKindOfMessageAndPassesALongSysex) {
    auto src = peer("src");
    auto dump = start_dump();
    work_.write("live.KVF", korval_live::kDefinition);
    auto korval = start("korval", {"live"});
    ASSERT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
    // The ports as PipeWire shows them: the client's name and the port's.
    ASSERT_TRUE(wait_for_port("korval:in 1", "-i")) << pw_link("-i");
    ASSERT_TRUE(wait_for_port("korval:out 1", "-o")) << pw_link("-o");
    ASSERT_TRUE(link("src:out", "korval:in 1"));
    ASSERT_TRUE(link("korval:out 1", "dump:input"));
    flowing(*src);
    // PipeWire hands korval a note-on of velocity 0 as a note-off of velocity 64 (see
    // below), which korval then treats as the note-off it is.
    const std::pair<std::string, std::string> rewritten[] = {{"92 3c 00", "82 3c 40"}, {"96 3c 00", "86 3c 64"}};
    std::string expected = " " + korval_live::expected_output() + " ";
    for (const auto& [before, after] : rewritten) {
        const auto at = expected.find(" " + before + " ");
        ASSERT_NE(at, std::string::npos) << before;
        expected.replace(at + 1, before.size(), after);
    }
    expected = expected.substr(1, expected.size() - 2);
    for (const auto& c : korval_live::kCases) src->command(std::string("send ") + c.in);
    const std::string got = dumped((expected.size() + 1) / 3, 10000);
    EXPECT_EQ(got, expected);

    src->command("sysex 128000");
    const std::string sysex = jack_testing::peer_sysex_hex(128000);
    const std::string all = dumped((expected.size() + 1) / 3 + 128000, 30000);
    EXPECT_TRUE(all.size() > expected.size() && all.substr(expected.size() + 1) == sysex)
        << (all.size() + 1) / 3 - (expected.size() + 1) / 3 << " SysEx bytes arrived";
    korval->send("\x1b");
    const RunResult r = korval->wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    dump->signal(SIGTERM);
}

TEST_F(PipeWireJack, PellixShowsAndPassesOnWhatArrives) {
    auto src = peer("src");
    auto dump = start_dump();
    auto pellix = start("pellix", {"live.log"});
    ASSERT_NE(wait_for(*pellix, "Starting PELLIX monitor", 10000), std::string::npos) << pellix->poll_output();
    ASSERT_TRUE(wait_for_port("pellix:in 1", "-i")) << pw_link("-i");
    ASSERT_TRUE(link("src:out", "pellix:in 1"));
    ASSERT_TRUE(link("pellix:out 1", "dump:input"));
    flowing(*src);
    const std::string messages[] = {"90 3c 40", "b0 40 7f", "f8", "e0 00 40", "80 3c 00"};
    const std::string sent = src->send_each(messages) + " " + jack_testing::peer_sysex_hex(300) + " c0 05";
    src->command("sysex 300");
    src->command("send c0 05");
    EXPECT_EQ(dumped((sent.size() + 1) / 3, 10000), sent);
    ASSERT_NE(wait_for(*pellix, "Program # / ", 10000), std::string::npos) << pellix->poll_output();
    pellix->send("q");
    const RunResult r = pellix->wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n(90 : 144) Note On, Chan # 1 -> (3c : 60) = Note # / (40 : 64) = Velocity "
                         "\n(b0 : 176) Controller, Chan # 1 -> (40 : 64) = Damper Pedal / (7f : 127) = On "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n**** SYSEX Finished ***** 299 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(work_.read("live.log").find("**** SYSEX Finished ***** 299 bytes"), std::string::npos);
    dump->signal(SIGTERM);
}

// What the korval test leans on: PipeWire (0.3.65) itself delivers a note-on of velocity
// 0 as a note-off of velocity 64, between any two JACK clients.
TEST_F(PipeWireJack, PipeWireItselfTurnsANoteOnOfVelocityZeroIntoANoteOff) {
    auto src = peer("src");
    auto dump = start_dump();
    ASSERT_TRUE(link("src:out", "dump:input"));
    flowing(*src);
    const std::string messages[] = {"90 30 00", "90 30 40", "80 30 00"};
    src->send_each(messages);
    EXPECT_EQ(dumped(9, 5000), "80 30 40 90 30 40 80 30 00");
    dump->signal(SIGTERM);
}

// vapi ports lists the ports under the names PipeWire shows, and the driver connects by
// them when asked to at the start.
TEST_F(PipeWireJack, PortsAreNamedAsPipeWireShowsThem) {
    auto src = peer("src");
    auto korval = start("korval", {"-3"}, "jack:in1=src:out");
    ASSERT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
    ASSERT_TRUE(wait_for_port("korval:out 1", "-o")) << pw_link("-o");
    EXPECT_NE(pw_link("-l").find("src:out\n  |-> korval:in 1\n"), std::string::npos) << pw_link("-l");
    const auto vapi = start("vapi", {"ports"});
    const RunResult r = vapi->wait(10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* line : {"jack  in1=korval:out 1\n", "jack  out1=korval:in 1\n", "jack  in1=src:out\n", "jack  out1=src_in:in\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    korval->send("\x1b");
    EXPECT_EQ(korval->wait(5000).exit_code, 0);
}

// korval's rules on PipeWire: the peer killed mid-run is said and waited for, and
// connected again (the notes pass as before) when it is back; a peer missing at the start
// is connected when it appears; a link broken by hand (pw-link -d) stays broken.
TEST_F(PipeWireJack, KorvalsPeersThatLeaveComeBackOrComeLateAreWiredAndALinkBrokenByHandStaysBroken) {
    work_.write("live.KVF", rig::kDefinition);
    auto dst = peer("dst");
    auto korval = start("korval", {"live"}, "jack:in1=src:out,out1=dst_in:in");
    ASSERT_NE(wait_for(*korval, "Starting MIDI data processing", 10000), std::string::npos) << korval->poll_output();
    std::unique_ptr<Peer> src;
    rig::connect_as_it_appears(src, "out", [&] { return peer("src", 0.3); }, [&] { return linked("src:out", "korval:in 1"); });
    ASSERT_TRUE(linked("korval:out 1", "dst_in:in")) << pw_link("-l");
    src->command(std::string("send ") + rig::kNote);
    ASSERT_EQ(dst->received(3, 5), rig::kNoteOut);

    src->process().signal(SIGKILL);
    src.reset();
    ASSERT_NE(wait_for_error(*korval, rig::lost("input 1", "src:out"), 5000), std::string::npos) << korval->poll_errors();
    rig::connect_as_it_appears(src, "out", [&] { return peer("src", 0.3); }, [&] { return linked("src:out", "korval:in 1"); });
    src->command(std::string("send ") + rig::kNoteOff);
    ASSERT_EQ(dst->received(6, 5), std::string(rig::kNoteOut) + " " + rig::kNoteOffOut);

    RunOptions options;
    options.env = env();
    ASSERT_EQ(run_program(kPwLink, {"-d", "src:out", "korval:in 1"}, options).exit_code, 0);
    korval->poll_output(1500);  // longer than a closing client's link may be missing before its port
    src->process().signal(SIGKILL);
    src = peer("src");
    korval->poll_output(1500);
    EXPECT_FALSE(linked("src:out", "korval:in 1")) << pw_link("-l");

    korval->send("\x1b");
    const RunResult r = korval->wait(5000);
    EXPECT_EQ(r.exit_code, 1);  // its input found no peer at the start (-105)
    rig::expect_no_error_lines(r.out);
    EXPECT_EQ(rig::without_graph_alarms(r.err), "vapi: no JACK MIDI output port matches 'src:out'\n" +
                                                     rig::connected("input 1", "src:out") +
                                                     rig::lost("input 1", "src:out") +
                                                     rig::connected("input 1", "src:out"));
}

}  // namespace
