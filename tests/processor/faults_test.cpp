// korval under bad input and rough handling: the terminal, odd files and names, a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/pty_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace testing_support;

namespace {

const std::string kProcessing = "Starting MIDI data processing";
const std::string kFinished = "Finished Korvaling MIDI port data";

class KorvalFaults : public ::testing::Test {
protected:
    // Runs korval in the temporary directory, so a bare name in args finds the .KVF written there.
    // Its whole input is one note read from a file, so the run ends without a key.
    RunResult run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=" + dir.write("in.raw", hex_bytes("90 3c 40")) + ",out1=" + out};
        options.cwd = dir.path();
        return run_program(bin("korval"), args, options);
    }
    TempDir dir;
};

TEST_F(KorvalFaults, CtrlCOnATerminalRestoresItsSettings) {
    const std::string fifo = dir.fifo("in.pipe");
    // Open for reading and writing: on Linux this does not wait for korval to open the other end,
    // and the pipe keeps a writer, so korval sees no end of input before the key.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + fifo + ",out1=/dev/null"};
    PtyProcess korval(bin("korval"), {"-d"}, options);
    korval.wait_for(kProcessing);
    EXPECT_TRUE(korval.wait_until_raw()) << "keys are read raw while running";
    EXPECT_EQ(korval.settings().c_lflag & (ICANON | ECHO), 0u);
    // Byte 3 is what a terminal sends for Ctrl-C. The run has to end in order, because a process
    // killed outright would leave the terminal without echo and line editing.
    korval.type("\x03");
    const RunResult r = korval.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(kFinished), std::string::npos) << r.out;
    EXPECT_TRUE(same_settings(korval.settings(), korval.original()));
    ::close(writer);
}

TEST_F(KorvalFaults, ArrowKeysAreNotEscape) {
    const std::string fifo = dir.fifo("in.pipe");
    const int writer = ::open(fifo.c_str(), O_RDWR);
    RunOptions options;
    options.env = {"VAPI_DRIVER=raw:in1=" + fifo + ",out1=" + dir.file("out.raw")};
    PtyProcess korval(bin("korval"), {"-t"}, options);
    korval.wait_for(kProcessing);
    korval.wait_until_raw();
    // These keys send sequences that begin with 1b, the byte that quits when it comes alone. The
    // three forms differ in what follows: [ and a letter, O and a letter, or [ with a number and
    // ~.
    korval.type("\x1b[A\x1bOP\x1b[15~");  // up, F1, F5
    ASSERT_EQ(::write(writer, "\xc0\x05", 2), 2);
    // Waits at most about 3 seconds (300 x 10 ms) for the program change written after the keys,
    // which shows that korval is still alive.
    for (int i = 0; i < 300 && dir.read("out.raw").size() < 2; ++i) usleep(10000);
    EXPECT_EQ(to_hex(dir.read("out.raw")), "c0 05") << "still running after the function keys";
    korval.type("\x1b");
    const RunResult r = korval.wait();
    EXPECT_NE(r.out.find(kFinished), std::string::npos);
    EXPECT_TRUE(same_settings(korval.settings(), korval.original()));
    ::close(writer);
}

TEST_F(KorvalFaults, BinaryGarbageAndNulBytesAreRejectedLineByLine) {
    // The fixed seed makes the same 20,000 bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage;
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>(random() & 0xFF);
    dir.write("junk.KVF", garbage);
    // The length is given because the first NUL would otherwise end the string after VS:. The text
    // has 30 characters, so 31 takes in the literal's own closing NUL as well.
    dir.write("nul.KVF", std::string("VS:\0\0\nCB:CHAN01\0>CHAN02\nVS:90\n", 31));
    for (const char* name : {"junk", "nul"}) {
        const RunResult r = run({name});
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_NE(r.out.find("Finished Parsing File"), std::string::npos) << name;
    }
    EXPECT_NE(run({"nul"}).out.find("centered around: 90"), std::string::npos);
}

TEST_F(KorvalFaults, AHundredMegabyteLineArrivesInCountedPieces) {
    {
        std::FILE* file = std::fopen(dir.file("long.KVF").c_str(), "wb");
        const std::string chunk(1 << 20, 'A');
        for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fputs("\nVS:77\n", file);
        std::fclose(file);
    }
    const RunResult r = run({"long"});
    EXPECT_EQ(r.exit_code, 0);
    // 104,857,600 characters are 800,439 pieces of 131 and a last one of 91 that the line
    // end closes: lines 1 to 800,440, each rejected; VS:77 is line 800,441.
    EXPECT_NE(r.out.find("Line # 800440\nFinished Parsing File : long.KVF"), std::string::npos);
    // The long line leaves nothing behind: the definition after it is read as a line of its own
    // and takes effect.
    EXPECT_NE(r.out.find("centered around: 77"), std::string::npos);
}

TEST_F(KorvalFaults, NamesWithSpacesNonAsciiAndFourThousandCharacters) {
    dir.write("my live set é.KVF", "VS:91\n");
    EXPECT_NE(run({"my live set é"}).out.find("centered around: 91"), std::string::npos);
    std::string deep;
    // 19 directories of 201 characters with their slash make 3,819, and the name's 150 bring it to
    // 3,969. That is near the 4,096 Linux allows for a path, while each part stays under the usual
    // 255 for one name.
    for (int i = 0; i < 19; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directories(dir.file(deep));
    const std::string name = deep + std::string(150, 'z');  // 3,969 characters
    dir.write(name + ".KVF", "VS:92\n");
    const RunResult r = run({name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("centered around: 92"), std::string::npos);
    const RunResult missing = run({name + "x"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("Cannot open requested file: " + name + "x.KVF\n"), std::string::npos);
}

TEST_F(KorvalFaults, FullDiskOnTheOutputPortIsSaidClearly) {
    const RunResult r = run({"-t"}, "/dev/full");
    EXPECT_EQ(r.exit_code, 1);  // the input was processed to its end, but the output failed
    EXPECT_NE(r.out.find("++ (flush) MIDI Output Error : -106\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot write MIDI output '/dev/full': No space left on device"), std::string::npos) << r.err;
    // The note and the note-off it got at the end of the input.
    EXPECT_NE(r.err.find("6 bytes could not be written"), std::string::npos) << r.err;
}

}  // namespace
