/*
 * Checks the driver through its C calls, with the raw back end on files, a pipe and devices, and
 * the parsing of its settings through check_settings alone. A Driver test picks a setting with
 * use(), which resets the driver, then opens the driver and its ports, moves bytes with v1_get and
 * v1_putw, and compares statuses and file contents. The driver is one per process and the setting
 * an environment variable, so TearDown clears both between tests.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "midi_driver/backend.h"
#include "midi_driver/vapi.h"
#include "support/temp_dir.h"

using testing_support::hex_bytes;
using testing_support::TempDir;

namespace {

// 128 elements of 2 bytes make the 256 passed to v1_open. Static storage keeps all three areas
// valid until TearDown has reset the driver, after a test's locals are gone.
int16_t stack_area[128];
int16_t rx_buffer[16];
int16_t tx_buffer[16];

// The temporary directory is a member, so it outlives TearDown: the driver is reset before its
// files go.
class Driver : public ::testing::Test {
protected:
    // Also cleans up after a test that left early through a failed ASSERT and never reached
    // v1_close.
    void TearDown() override {
        vapi_reset();
        unsetenv("VAPI_DRIVER");
    }
    // The reset comes first so that the next call chooses a back end from the new value; several
    // tests switch settings within one body.
    static void use(const std::string& setting) {
        vapi_reset();
        setenv("VAPI_DRIVER", setting.c_str(), 1);
    }
    // Needs a setting with both in1 and out1. A failed ASSERT here returns from this helper only,
    // not from the test that called it.
    static void open_all() {
        ASSERT_NE(vapi_id(), nullptr);
        ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
        ASSERT_EQ(v1_rxopen(0, rx_buffer, 16), 0);
        ASSERT_EQ(v1_txopen(0, tx_buffer, 16), 0);
    }
    TempDir dir;
};

// A null id covers all three cases: no driver wanted, an unknown driver name, and a known driver
// with text that is no key.
TEST_F(Driver, NoneAndUnknownMeanNoDriver) {
    for (const char* setting : {"none", "bogus", "raw:nonsense"}) {
        use(setting);
        EXPECT_EQ(vapi_id(), nullptr) << setting;
    }
}

TEST_F(Driver, AMistypedKeyMeansNoDriverAndSaysWhichKey) {
    struct Case {
        const char* keys;
        const char* said;
    } cases[] = {
        {"inputs=abc", "key 'inputs' needs a count from 0 to 127, not 'abc'"},
        {"outputs=200", "key 'outputs' needs a count from 0 to 127, not '200'"},
        {"fail=open", "key 'fail' takes OP@N=CODE"},
        // A key the back end does not take is refused by name, not ignored: "in" for "in1"
        // would leave the port missing without a word.
        {"in=/dev/null", "key 'in' is not one the raw driver takes (in1, in2, out1, out2, reopen, inputs, outputs, "
                         "sound, fail, log)"},
        {"name=x", "key 'name' is not one the raw driver takes"},
        {"answer_wait=0", "key 'answer_wait' is not one the raw driver takes"},
    };
    // in1 is valid in each setting, so only the key under test can be at fault. The message is
    // searched for within stderr, whatever surrounds it.
    for (const auto& c : cases) {
        use(std::string("raw:in1=/dev/null,") + c.keys);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vapi_id(), nullptr) << c.keys;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.said), std::string::npos) << c.keys;
    }
    use("raw:in1=/dev/null,sound=1,inputs=2");  // good keys are taken
    EXPECT_NE(vapi_id(), nullptr);
}

// What the facade and the back ends take from VAPI_DRIVER, read once.
TEST(Settings, EachKeyLandsWhereItIsUsed) {
    // An inputs of -1 means the key was not given, and a missing driver name means auto. Only the
    // first colon and the first equals sign split: out2=20:0 keeps its colon and fail=get@1=-7 its
    // code. Empty items between commas are skipped, and fail may be repeated, each one adding a
    // rule.
    struct Case {
        const char* text;
        const char* backend;
        const char* in1;
        const char* out2;
        const char* name;
        const char* server;
        int inputs;
        std::size_t fail_rules;
    } cases[] = {
        {"", "auto", "", "", "", "", -1, 0},
        {"raw:in1=/c,out2=/b", "raw", "/c", "/b", "", "", -1, 0},
        {"jack:in1=src,name=k,server=s,inputs=1", "jack", "src", "", "k", "s", 1, 0},
        {"alsa:out2=20:0,,fail=get@1=-7,fail=putw@*=-6", "alsa", "", "20:0", "", "", -1, 2},
        {":name=x", "auto", "", "", "x", "", -1, 0},
    };
    for (const Case& c : cases) {
        vapi::Settings settings;
        std::string error;
        ASSERT_TRUE(vapi::check_settings(c.text, settings, error)) << c.text << ": " << error;
        EXPECT_EQ(settings.backend, c.backend) << c.text;
        EXPECT_EQ(settings.in[0], c.in1) << c.text;
        EXPECT_EQ(settings.out[1], c.out2) << c.text;
        EXPECT_EQ(settings.name, c.name) << c.text;
        EXPECT_EQ(settings.server, c.server) << c.text;
        EXPECT_EQ(settings.inputs, c.inputs) << c.text;
        EXPECT_EQ(settings.fail.size(), c.fail_rules) << c.text;
    }
    // The same object is used twice on purpose: max_events is 32 after the first text and 0 after
    // the second, so check_settings starts afresh and does not merge with what was there.
    vapi::Settings link;
    std::string error;
    ASSERT_TRUE(vapi::check_settings("jack:maxevent=4,maxevents=32", link, error)) << error;
    EXPECT_EQ(link.max_event, 4u);
    EXPECT_EQ(link.max_events, 32u);
    ASSERT_TRUE(vapi::check_settings("alsa:maxevent=3", link, error)) << error;
    EXPECT_EQ(link.max_event, 3u);
    EXPECT_EQ(link.max_events, 0u);
}

TEST(Settings, RefusedWithWhatIsWrong) {
    // Several rows sit just outside a limit: 2 and 257 for 3 to 256, 0 for 1 to 65535, 128 for 0
    // to 127. Of the fail rows, open@0 is refused because calls count from 1, and close@1 because
    // close is not an operation the key takes.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"raw:nonsense", "VAPI_DRIVER: 'nonsense' is not KEY=VALUE"},
        {"raw:=x", "VAPI_DRIVER: '=x' is not KEY=VALUE"},
        {"alsa:server=s", "VAPI_DRIVER key 'server' is not one the alsa driver takes (in1, in2, out1, out2, name, "
                          "maxevent, inputs, outputs, sound, fail, log)"},
        // A link's event size: a short message is never cut, so 3 bytes at the least.
        {"raw:maxevent=4", "VAPI_DRIVER key 'maxevent' is not one the raw driver takes"},
        {"alsa:maxevents=4", "VAPI_DRIVER key 'maxevents' is not one the alsa driver takes"},
        {"jack:maxevent=2", "VAPI_DRIVER key 'maxevent' needs a size from 3 to 256 bytes, not '2'"},
        {"jack:maxevent=257", "VAPI_DRIVER key 'maxevent' needs a size from 3 to 256 bytes, not '257'"},
        {"alsa:maxevent=four", "VAPI_DRIVER key 'maxevent' needs a size from 3 to 256 bytes, not 'four'"},
        {"jack:maxevents=0", "VAPI_DRIVER key 'maxevents' needs a count from 1 to 65535, not '0'"},
        {"none:in1=/dev/null", "VAPI_DRIVER key 'in1' is not one the none driver takes (inputs, outputs, sound, fail, log)"},
        // The driver's name is checked before its keys.
        {"jak:in1=x", "unknown driver 'jak' in VAPI_DRIVER (none, raw, alsa, jack, auto)"},
        {"raw:in1=/a,out2=/b,in1=/c", "VAPI_DRIVER key 'in1' is given twice"},
        {"bogus", "unknown driver 'bogus' in VAPI_DRIVER (none, raw, alsa, jack, auto)"},
        {"raw:fail=open@0=-3", "VAPI_DRIVER key 'fail' takes OP@N=CODE"},
        {"raw:fail=close@1=-3", "VAPI_DRIVER key 'fail' takes OP@N=CODE"},
        {"raw:inputs=128", "VAPI_DRIVER key 'inputs' needs a count from 0 to 127, not '128'"},
    };
    for (const Case& c : cases) {
        vapi::Settings settings;
        std::string error;
        EXPECT_FALSE(vapi::check_settings(c.text, settings, error)) << c.text;
        // rfind from position 0 tests for a prefix, so a row may stop before the list of accepted
        // keys.
        EXPECT_EQ(error.rfind(c.error, 0), 0U) << c.text << ": " << error;
    }
}

// in2 alone gives 2 inputs, since port numbers run up to the highest path. An explicit count wins
// even when it is lower: in1 with inputs=0 gives 0. With no keys at all the raw driver still
// exists, with no ports.
TEST_F(Driver, RawCountsPortsUpToTheHighestPath) {
    struct Case {
        std::string keys;
        int inputs, outputs;
    } cases[] = {
        {"", 0, 0},
        {"in1=/dev/null", 1, 0},
        {"in2=/dev/null,out1=/dev/null", 2, 1},
        {"in1=/dev/null,inputs=0,outputs=5", 0, 5},
    };
    for (const auto& c : cases) {
        use("raw:" + c.keys);
        ASSERT_NE(vapi_id(), nullptr);
        VXPI_STATS stats{};
        vxpi_stats(&stats);
        EXPECT_EQ(stats.inputs, c.inputs) << c.keys;
        EXPECT_EQ(stats.outputs, c.outputs) << c.keys;
    }
}

TEST_F(Driver, CopiesBytesAndEndsWithEndOfInput) {
    const std::string in = dir.write("in.mid", hex_bytes("90 3c 40 f8"));
    use("raw:in1=" + in + ",out1=" + dir.file("out.mid"));
    open_all();
    // v1_get answers either a byte from 0 to 255 or a negative status, so one signed variable
    // serves both and the loop ends at the first status.
    int16_t byte = 0;
    while ((byte = v1_get(0)) >= 0) EXPECT_EQ(v1_putw(0, byte), 0);
    EXPECT_EQ(byte, VAPI_END_OF_INPUT);
    EXPECT_EQ(v1_get(0), VAPI_END_OF_INPUT);  // and stays ended
    v1_close();
    EXPECT_EQ(dir.read("out.mid"), hex_bytes("90 3c 40 f8"));
}

TEST_F(Driver, CopiesAcrossItsBufferBoundariesByteExactAndRefusesAfterClose) {
    // The per-byte short path (no test keys) and the logged path share the buffers; a
    // stream of about one buffer (64 KiB) and of several must pass whole on both.
    for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{200003}}) {
        for (const std::string& keys : {std::string(), ",log=" + dir.file("driver.log")}) {
            std::string bytes(size, '\0');
            // i * 7 alone repeats every 256 bytes, so a buffer delivered twice would go unseen. i
            // / 251 grows by 261 or 262 over 65,536 bytes, which shifts the next buffer's values
            // by 5 or 6.
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
            const std::string in = dir.write("in.raw", bytes);
            use("raw:in1=" + in + ",out1=" + dir.file("out.raw") + keys);
            open_all();
            int16_t byte = 0;
            while ((byte = v1_get(0)) >= 0) ASSERT_EQ(v1_putw(0, byte), 0);
            EXPECT_EQ(byte, VAPI_END_OF_INPUT);
            EXPECT_EQ(v1_close(), 0);
            // After v1_close the answer is that the driver is not open, rather than that the port
            // is not.
            EXPECT_EQ(v1_putw(0, 0x90), VAPI_NOT_OPEN) << size << keys;
            EXPECT_EQ(v1_get(0), VAPI_NOT_OPEN) << size << keys;
            // Compared inside EXPECT_TRUE so that a mismatch does not print up to 200,003 bytes.
            EXPECT_TRUE(dir.read("out.raw") == bytes) << size << keys;
        }
    }
}

TEST_F(Driver, OutputReachesTheFileBeforeTheProgramWaits) {
    const std::string fifo = dir.fifo("in.pipe");
    use("raw:in1=" + fifo + ",out1=" + dir.file("out.mid"));
    // Hold the pipe open for writing so the input stays silent rather than ended.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    // The writer must exist by now. On Linux, opening a FIFO with O_RDWR does not wait for a peer
    // and counts as a writer, so a read finds the pipe empty and not at its end.
    open_all();
    ASSERT_EQ(v1_putw(0, 0x90), 0);
    // This call makes the difference: finding no input, it sends the pending output on, and the
    // file is read below with neither a flush nor a close.
    EXPECT_EQ(v1_get(0), VAPI_NOTHING);
    EXPECT_EQ(dir.read("out.mid"), hex_bytes("90"));
    ::close(writer);
    v1_close();
}

TEST_F(Driver, StatusesForMisuse) {
    use("raw:in1=/dev/null,out1=" + dir.file("out"));
    ASSERT_NE(vapi_id(), nullptr);
    // Two levels are told apart: before v1_open the driver is not open, while after it an unopened
    // port gets its own status, as v1_putw shows below.
    EXPECT_EQ(v1_get(0), VAPI_NOT_OPEN);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    EXPECT_EQ(v1_open(0, 0, stack_area, 256), VAPI_ALREADY_OPEN);
    // Ports count from 0 and in1 alone makes one input, so 1 is the first number out of range.
    EXPECT_EQ(v1_rxopen(1, rx_buffer, 16), VAPI_BAD_PORT);
    EXPECT_EQ(v1_rxopen(7, rx_buffer, 16), VAPI_BAD_PORT);
    EXPECT_EQ(v1_putw(0, 0x90), VAPI_PORT_NOT_OPEN);
    ASSERT_EQ(v1_txopen(0, tx_buffer, 16), 0);
    // 256 and -1 are the nearest values on either side of a byte's range.
    EXPECT_EQ(v1_putw(0, 256), VAPI_BAD_ARGUMENT);
    EXPECT_EQ(v1_putw(0, -1), VAPI_BAD_ARGUMENT);
    EXPECT_EQ(v1_txclear(0), 0);
}

// The missing file stops neither the choice of the driver nor v1_open; it shows when its port is
// opened.
TEST_F(Driver, MissingInputIsReportedAsNoDevice) {
    use("raw:in1=" + dir.file("absent"));
    ASSERT_NE(vapi_id(), nullptr);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    EXPECT_EQ(v1_rxopen(0, rx_buffer, 16), VAPI_NO_DEVICE);
}

// The driver keeps which ports are open, each way: reading a port that is not open
// answers -104 whichever the back end, also after an open that failed, and after
// v1_close and a new v1_open.
TEST_F(Driver, OnlyOpenPortsAreReadOrWritten) {
    const std::string in = dir.write("in.mid", hex_bytes("90"));
    use("raw:in1=" + in + ",in2=" + dir.file("absent") + ",out1=" + dir.file("out"));
    ASSERT_NE(vapi_id(), nullptr);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    EXPECT_EQ(v1_get(0), VAPI_PORT_NOT_OPEN);
    // Naming in2 makes port 1 exist although its file does not, so the answer is a missing device
    // and not a bad port. The failed open leaves the port closed.
    EXPECT_EQ(v1_rxopen(1, rx_buffer, 16), VAPI_NO_DEVICE);
    EXPECT_EQ(v1_get(1), VAPI_PORT_NOT_OPEN);
    ASSERT_EQ(v1_rxopen(0, rx_buffer, 16), 0);
    EXPECT_EQ(v1_get(0), 0x90);
    // Input 0 is open here but output 0 is not: the same number is tracked separately each way.
    EXPECT_EQ(v1_putw(0, 0x90), VAPI_PORT_NOT_OPEN);
    v1_close();
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    EXPECT_EQ(v1_get(0), VAPI_PORT_NOT_OPEN);
    v1_close();
}

TEST_F(Driver, FailKeyAnswersTheNthCallAndDoesNothingElse) {
    const std::string in = dir.write("in.mid", hex_bytes("01 02 03"));
    // Each rule counts calls of its own operation: the first open fails and the second works, the
    // second get fails between bytes 1 and 2, and * makes every putw fail.
    use("raw:in1=" + in + ",out1=" + dir.file("out") + ",fail=get@2=-120,fail=putw@*=-7,fail=open@1=-3");
    ASSERT_NE(vapi_id(), nullptr);
    EXPECT_EQ(v1_open(0, 0, stack_area, 256), -3);
    EXPECT_EQ(v1_open(0, 0, stack_area, 256), 0);
    ASSERT_EQ(v1_rxopen(0, rx_buffer, 16), 0);
    ASSERT_EQ(v1_txopen(0, tx_buffer, 16), 0);
    EXPECT_EQ(v1_get(0), 1);
    EXPECT_EQ(v1_get(0), -120);
    EXPECT_EQ(v1_get(0), 2);  // the failed call consumed nothing
    EXPECT_EQ(v1_putw(0, 5), -7);
    EXPECT_EQ(v1_putw(0, 6), -7);
    v1_close();
    // Both refused writes left nothing in the file.
    EXPECT_EQ(dir.read("out"), "");
}

TEST_F(Driver, LogHasOneLinePerCallWithTimes) {
    const std::string in = dir.write("in.mid", hex_bytes("90"));
    const std::string log = dir.file("driver.log");
    use("raw:in1=" + in + ",out1=" + dir.file("out") + ",log=" + log);
    open_all();
    // The inner call reads 90 and the outer one writes it. The next read meets the end of input,
    // which the log shows as -111.
    v1_putw(0, v1_get(0));
    v1_get(0);
    v1_close();
    const std::string text = dir.read("driver.log");
    // Each text starts with a space and ends with a newline, so it must match all that follows the
    // time on its line. Neither the order of the lines nor their number is checked.
    for (const char* line : {" vapi_id -> ok\n", " v1_open 0 0 256 -> 0\n", " v1_rxopen 0 16 -> 0\n", " v1_txopen 0 16 -> 0\n",
                             " v1_get 0 -> 0x90\n", " v1_putw 0 0x90 -> 0\n", " v1_get 0 -> -111\n", " v1_close -> 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[0])));
}

// The enquiry is answered straight from the setting, with no vapi_id or v1_open before it.
TEST_F(Driver, SoundKeyAnswersTheEnquiry) {
    use("raw:");
    EXPECT_EQ(vxpi_sound_enquire(0), nullptr);
    use("raw:sound=1");
    EXPECT_NE(vxpi_sound_enquire(0), nullptr);
}

TEST_F(Driver, FullDiskIsReportedNotSilent) {
    use("raw:out1=/dev/full");
    ASSERT_NE(vapi_id(), nullptr);
    ASSERT_EQ(v1_open(0, 0, stack_area, 256), 0);
    ASSERT_EQ(v1_txopen(0, tx_buffer, 16), 0);
    // /dev/full refuses every write for lack of space, yet this call answers 0 because the byte is
    // only buffered. The error comes out at v1_flush, where the write is made.
    ASSERT_EQ(v1_putw(0, 0xf8), 0);
    EXPECT_EQ(v1_flush(0), VAPI_IO_ERROR);
    v1_close();
}

}  // namespace
