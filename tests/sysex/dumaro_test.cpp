// dumaro as a user meets it: the built program on a raw MIDI byte stream, keys and
// answers on standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex_capture/dumaro.h"
#include "sysex_capture/dump_files.h"
#include "sysex_support.h"

using testing_support::bin;
using testing_support::hex_bytes;
using testing_support::Process;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::to_hex;
using sysex_test::dump_of;
using sysex_test::FifoWriter;
using sysex_test::wait_for;

namespace {

// A program that ends before reading all its keys must not take the test with it.
const bool kPipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// These texts are compared with the program's output byte for byte, so their spelling, spaces and
// line ends are part of what is tested. Change one only together with the program's own text.
const std::string kHead = "MIDI SYSEX Dumper - MSDOS version 1.1 - (c) 1992\n" + std::string(73, '-') + "\n";
const std::string kPort1 = "** Using INPUT Port 1. Any MAJOR MIDI event will abort action.\n";
const std::string kPort2 = "** Using INPUT Port 2. Any MAJOR MIDI event will abort action.\n";
const std::string kInit = "** Please Initiate SYSEX Dump on the remote MIDI hardware\n";
// The space before the line end belongs to the expected text.
const std::string kStarted = ">> SYSEX started... \n";
const std::string kPress = "   Press either F (file write) or ESC (abort) to finish\n";
const std::string kSaved = "   >> Please Wait, Writing File.... Exiting - File saved\n";
// No line end follows the question, because the answer is typed on the same line. When the run
// stops here, this is the last text in the output.
const std::string kAskSdt = "\n>> Do you want to create a .SDT file ? (Y/N) : ";
const std::string kUsageLine = "   Usage:      DUMARO [filename] [-options]\n\n";
// Stands in for a file from an earlier run. It does not begin with F0, so it cannot be mistaken
// for a captured dump.
const std::string kOld = "old dump, kept";

// The count includes the F0 and the F7, so f0 43 f7 gives 3. The save prompt is part of the text
// because it follows the count at once.
std::string completed(long count) {
    return ">> SYSEX completed - Number of Bytes : " + std::to_string(count) + "\n" + kPress;
}

// Each test gets its own folder, which is the program's working directory, and a raw driver named
// through VAPI_DRIVER that reads MIDI bytes from a file or pipe in that folder. run covers the
// plain case of one input file and keys known beforehand; tests that must act while the program
// runs pass options to a Process instead.
class Dumaro : public ::testing::Test {
protected:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): keys then driver, as everywhere here
    RunOptions options(const std::string& keys, const std::string& driver) const {
        RunOptions o;
        // Relative names in the arguments therefore land in the test's folder, where file and
        // expect_only look for them.
        o.cwd = dir.path();
        // With run_program these keys are followed by the end of input, while a Process keeps its
        // input open until close_input. A prompt that finds no key left thus behaves differently
        // in the two.
        o.input = keys;
        o.env = {"VAPI_DRIVER=" + driver};
        return o;
    }
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): MIDI bytes then keys, as everywhere here
    RunResult run(const std::vector<std::string>& args, const std::string& midi, const std::string& keys,
                  const std::string& driver_keys = "") const {
        // driver_keys is joined directly to the path, so it has to begin with a comma, as in
        // ",fail=get@1=-108".
        const std::string in = dir.write("midi.in", midi);
        return testing_support::run_program(bin("dumaro"), args, options(keys, "raw:in1=" + in + driver_keys));
    }
    // Keeps a file that does not exist apart from one that is empty.
    [[nodiscard]] std::optional<std::string> file(const std::string& name) const {
        if (!std::filesystem::exists(dir.file(name))) return std::nullopt;
        return dir.read(name);
    }
    // Nothing but the named files is left in the folder (no temporary files).
    void expect_only(std::vector<std::string> names) const {
        // midi.in is the test's own input file, so callers leave it out of their list; an empty
        // list means that the program left nothing in the folder.
        names.push_back("midi.in");
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        // The order of a directory listing is unspecified, so both lists are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
    TempDir dir;
};

// Every way the stream can go, each time over an existing dump file.
TEST_F(Dumaro, CapturesOrAbortsAsTheStreamSays) {
    // Counts follow what is stored, not what is sent. In "01 7f 40 f0 10 20 f7 55" the three bytes
    // before F0 and the one after F7 are left out, which gives 4. In "f0 10 20 90 3c 40" the
    // note-on ends the dump and an F7 is added to the three bytes held, which gives 4 again. In
    // "f0 10 f0 20 f7" two bytes and the added F7 give 3.
    struct Case {
        const char* what;
        std::string midi;
        std::string said;                  // after the start-up lines
        std::optional<std::string> saved;  // the dump file afterwards; nullopt: the old one
    } cases[] = {
        {"shortest count", "f0 43 f7", kStarted + completed(3) + kSaved + kAskSdt, "f0 43 f7"},
        {"empty message", "f0 f7", kStarted + completed(2) + kSaved + kAskSdt, "f0 f7"},
        {"data before the start dropped", "01 7f 40 f0 10 20 f7 55", kStarted + completed(4) + kSaved + kAskSdt,
         "f0 10 20 f7"},
        {"real-time bytes ignored everywhere", "fe f8 fa f0 10 fe f8 ff 20 fc f7",
         kStarted + completed(4) + kSaved + kAskSdt, "f0 10 20 f7"},
        {"note-on ends the dump", "f0 10 20 90 3c 40",
         kStarted + "** Aborting DUMARO - Adding SYSEX END (f7) to file\n" + completed(4) + kSaved + kAskSdt,
         "f0 10 20 f7"},
        {"second F0 ends the dump", "f0 10 f0 20 f7",
         kStarted + "** Aborting DUMARO - Adding SYSEX END (f7) to file\n" + completed(3) + kSaved + kAskSdt,
         "f0 10 f7"},
        {"status byte before the start", "01 90 3c 40 f0 10 f7", "** Aborting DUMARO - No data recieved.\n",
         std::nullopt},
        {"input ends while waiting", "01 02", "v1_get Error -> -111\n", std::nullopt},
        {"input ends inside the dump", "f0 10 20",
         kStarted + "v1_get Error -> -111\nSYSEX Get aborted - no data retained\n", std::nullopt},
    };
    // The old dump is written anew for each case, since an earlier case may have replaced it. F
    // answers the save prompt and n the description question; a capture that is aborted asks
    // neither and leaves the keys unread.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("dump.SYX", kOld);
        const RunResult r = run({"dump"}, hex_bytes(c.midi), "Fn\n");
        // A dump saved, or ended by the MIDI event the usage text offers for that: done. An
        // input that ends before the dump is whole: the capture failed.
        const bool ended_early = std::string(c.what).rfind("input ends", 0) == 0;
        // The flag comes from the case's name, so a new case whose input stops short must have a
        // name that starts with "input ends". A status byte before the dump also saves nothing,
        // yet it exits with 0.
        EXPECT_EQ(r.exit_code, ended_early ? 1 : 0);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + c.said);
        // saved is written as hex text, so the old content is turned into hex too before the two
        // are compared.
        EXPECT_EQ(to_hex(*file("dump.SYX")), c.saved ? *c.saved : to_hex(kOld));
        expect_only({"dump.SYX"});
    }
}

// Tests the limit from both sides: 128000 bytes, F0 and F7 included, are saved, and one byte more
// drops the whole dump.
TEST_F(Dumaro, HoldsUpTo128000BytesAndAbortsBeyond) {
    const std::string full = dump_of(128000);
    RunResult r = run({"big"}, full, "F", ",log=" + dir.file("driver.log"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(completed(128000) + kSaved), std::string::npos) << r.out;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 128000 bytes.
    EXPECT_TRUE(*file("big.SYX") == full);
    // The whole 64,000-word receive buffer is lent to the driver.
    EXPECT_NE(dir.read("driver.log").find(" v1_rxopen 0 64000 -> 0\n"), std::string::npos);
    std::filesystem::remove(dir.file("driver.log"));

    // The run above left a full dump under this name. Putting the old text there lets the check
    // below tell a kept file from a rewritten one.
    dir.write("big.SYX", kOld);
    std::string over = dump_of(128001);
    r = run({"big"}, over, "F");
    EXPECT_EQ(r.exit_code, 1);
    // The output ends at the abort message: no save prompt appears, and the F is not used.
    EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted +
                         "** Aborting DUMARO - SYSEX dump larger than 128000 bytes, no data retained\n");
    EXPECT_TRUE(*file("big.SYX") == kOld);

    // Real-time bytes are not counted: a full dump with active sense between its bytes fits.
    std::string sensed;
    // An FE follows every byte, so the stream is 256000 bytes long while 128000 count. If the
    // real-time bytes took up room in the buffer, this run would end like the one above.
    for (char byte : full) sensed += std::string(1, byte) + "\xFE";
    r = run({"big"}, sensed, "F");
    EXPECT_NE(r.out.find(completed(128000) + kSaved), std::string::npos);
    EXPECT_TRUE(*file("big.SYX") == full);
}

// Keys other than F, f and ESC are passed over, the line end included. The end of input counts as
// ESC, so a script that runs out of keys does not hang at the prompt.
TEST_F(Dumaro, SavePromptTakesOnlyFOrEscape) {
    struct Case {
        const char* what;
        std::string keys;
        bool saves;
    } cases[] = {
        {"other keys do nothing before F", "xq \nF", true},
        {"lower-case f", "f", true},
        {"escape after other keys", "a\x1b", false},
        {"no key can come", "", false},
        {"input ends with other keys", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("dump.SYX", kOld);
        const RunResult r = run({"dump"}, hex_bytes("f0 01 02 f7"), c.keys);
        EXPECT_EQ(r.exit_code, 0);
        // Where the dump is saved, the keys end with the F, so the description question finds no
        // answer and its text is the last output.
        const std::string tail = c.saves ? kSaved + kAskSdt : "Exiting - No file saved\n";
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(4) + tail);
        // A declined save exits with 0 and leaves the earlier file as it was.
        EXPECT_EQ(*file("dump.SYX"), c.saves ? hex_bytes("f0 01 02 f7") : kOld);
        expect_only({"dump.SYX"});
    }
}

TEST_F(Dumaro, DescriptionFileHoldsTheFiveLines) {
    // The questions stand in one piece because the answers come from a pipe and are not echoed; no
    // typed text appears between them in the output.
    const std::string questions =
        "\nThe following information is requested about your SYSEX file:"
        "\nDevice Type (MMT-8, ESQ-1, etc.): "
        "\nWhat is this a SYSEX dump of (no more than 80 characters)? :\n"
        "\nComment (no more than 80 characters) :\n"
        "\n*** Please note, you may edit this file at a later date to change the text\n";
    // Far beyond the 80 characters that the questions mention: the limit is advice to the user,
    // and the answer is neither cut nor refused.
    const std::string long_answer(1000, 'L');
    // The file on disk keeps the b: of the argument, while the description records the name
    // without it. In "Yes please" the Y decides and the rest of that line is dropped, or it would
    // become the device type. An answer keeps its spaces but loses a typed carriage return, since
    // the file's own line ends are already CR LF. The last answer, %s %d, must come out as it
    // stands and not be taken as a format.
    struct Case {
        const char* what;
        std::string argument, keys, sdt_name, sdt;
    } cases[] = {
        {"typed answers", "b:mmt8dmp1", "Fy\nMMT-8\nSong 3, all patterns\nbefore the gig\n", "b:mmt8dmp1.SDT",
         "SYSEX-FILE-NAME: mmt8dmp1.SYX\r\nDEVICE-TYPE: MMT-8\r\nWHAT: Song 3, all patterns\r\n"
         "COMMENT: before the gig\r\nEND-OF-DATA::\r\n"},
        {"empty answers", "x", "fYes please\n\n\n\n", "x.SDT",
         "SYSEX-FILE-NAME: x.SYX\r\nDEVICE-TYPE: \r\nWHAT: \r\nCOMMENT: \r\nEND-OF-DATA::\r\n"},
        {"input ends after yes", "x", "Fy\n", "x.SDT",
         "SYSEX-FILE-NAME: x.SYX\r\nDEVICE-TYPE: \r\nWHAT: \r\nCOMMENT: \r\nEND-OF-DATA::\r\n"},
        {"answers kept as typed, of any length", "x", "Fy\n  ESQ-1  \r\n" + long_answer + "\n%s %d\n", "x.SDT",
         "SYSEX-FILE-NAME: x.SYX\r\nDEVICE-TYPE:   ESQ-1  \r\nWHAT: " + long_answer +
             "\r\nCOMMENT: %s %d\r\nEND-OF-DATA::\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The names shown on the screen are expected as form_names builds them, while sdt_name is
        // written out by hand, so the description file is also checked against a name that does
        // not depend on that function.
        const auto names = sysex_files::form_names(c.argument);
        const RunResult r = run({c.argument}, hex_bytes("f0 43 f7"), c.keys);
        EXPECT_EQ(r.exit_code, 0);
        // The whole output is compared, which fixes the order: the dump is saved first, then come
        // the questions, and the names of both files are shown at the end.
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(3) + kSaved + kAskSdt + questions +
                             "\n>> Files created are: " + names.filename + ", " + names.alt_filename +
                             "\nDUMARO finished\n");
        // Answers missing because the input ended become empty fields; the file still has its five
        // lines.
        EXPECT_EQ(*file(c.sdt_name), c.sdt);
        EXPECT_EQ(to_hex(*file(names.filename)), "f0 43 f7");
    }
}

TEST_F(Dumaro, AnythingButYesWritesNoDescription) {
    // The first character of the line decides, so " y" with its leading space is a no. After "N"
    // the next line is not taken as a device type, and an empty input is a no as well.
    for (const char* answer : {"n\n", "\n", " y\n", "N\nMMT-8\n", ""}) {
        SCOPED_TRACE(answer);
        dir.write("x.SDT", kOld);
        const RunResult r = run({"x"}, hex_bytes("f0 43 f7"), std::string("F") + answer);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(3) + kSaved + kAskSdt);
        // A no leaves an earlier description in place, although the dump beside it is new.
        EXPECT_EQ(*file("x.SDT"), kOld);
    }
}

TEST_F(Dumaro, NamesInFilesAndMessages) {
    // The folders must be there beforehand: a dump name in a missing folder is refused at the
    // start, as StartUpFailures shows.
    std::filesystem::create_directory(dir.file("dumps"));
    std::filesystem::create_directory(dir.file("my.dir"));
    // What counts as an extension is looked for in the last part of the path: the dot of my.dir
    // and the leading dot of .hidden stay, and .syx goes. The message shows the path as typed,
    // even ./dumps/../x, but the description records the last part alone.
    struct Case {
        std::string argument, dump, sdt, first_line;
        bool removed;
    } cases[] = {
        {"dumps/esq1_05.syx", "dumps/esq1_05.SYX", "dumps/esq1_05.SDT", "SYSEX-FILE-NAME: esq1_05.SYX", true},
        {".hidden", ".hidden.SYX", ".hidden.SDT", "SYSEX-FILE-NAME: .hidden.SYX", false},
        {"my.dir/patch", "my.dir/patch.SYX", "my.dir/patch.SDT", "SYSEX-FILE-NAME: patch.SYX", false},
        {"./dumps/../x", "./dumps/../x.SYX", "./dumps/../x.SDT", "SYSEX-FILE-NAME: x.SYX", false},
        {"b:mmt8dmp1", "b:mmt8dmp1.SYX", "b:mmt8dmp1.SDT", "SYSEX-FILE-NAME: mmt8dmp1.SYX", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const RunResult r = run({c.argument}, hex_bytes("f0 43 f7"), "Fy\n\n\n\n");
        EXPECT_EQ(r.exit_code, 0);
        // Both directions are checked: the notice must appear when an extension was cut off and
        // must be absent otherwise.
        EXPECT_EQ(r.out.find("\n++ Supplied File Extension Removed ++\n") != std::string::npos, c.removed);
        EXPECT_NE(r.out.find("\n>> Files created are: " + c.dump + ", " + c.sdt + "\n"), std::string::npos);
        EXPECT_EQ(to_hex(*file(c.dump)), "f0 43 f7");
        // The 2 takes in the CR LF, so a longer name that merely begins like the expected one does
        // not pass.
        EXPECT_EQ(file(c.sdt)->substr(0, c.first_line.size() + 2), c.first_line + "\r\n");
    }
}

// Names as typed and the files a save meets, each over the whole run: where the dump and
// its description land, the name the description records, and what becomes of links and
// permissions that were there.
TEST_F(Dumaro, NamesAndSavesOfEveryKind) {
    namespace fs = std::filesystem;
    // umask can be read only by setting it, so it is set to 0 and put back at once. The program
    // inherits the same mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Permissions of a file that did not exist before. With a mask of 022 this is 0666 & ~022 =
    // 0644.
    const mode_t fresh = 0666 & ~mask;
    const std::string n244(244, 'n');
    // With .SYX this makes 255 characters, the longest file name that common Linux file systems
    // take, so a temporary name built by lengthening it would not fit. The next name comes to 256
    // and must be refused.
    const std::string n251(251, 'm');
    const std::string n252(252, 'k');
    // Creates both files under one base name, so that the save has a dump and a description to
    // replace.
    const auto old_files = [&](const std::string& base) {
        dir.write(base + ".SYX", kOld);
        dir.write(base + ".SDT", kOld);
    };
    // Drive letters and backslashes have no meaning to the file system here. dumps\esq1_05.SYX is
    // a single file name in the test's folder, yet the description takes the backslash as a
    // separator and records esq1_05.SYX. In the same way b:/dumps/x needs a real folder called b:,
    // whereas patch-12:30 keeps everything before its colon in the recorded name.
    struct Case {
        const char* what;
        std::string argument;
        std::function<void()> before;  // arranges the folder
        std::string dump, sdt;         // where the files land; "" when the name is refused
        std::string first_line;        // the description's first line
        mode_t dump_mode = 0, sdt_mode = 0;  // 0: a new file's
        std::vector<std::string> links = {};  // names that are still symbolic links afterwards
    } cases[] = {
        {"drive", "b:mmt8dmp1", [] {}, "b:mmt8dmp1.SYX", "b:mmt8dmp1.SDT", "mmt8dmp1.SYX"},
        {"backslash folders and an extension", "dumps\\esq1_05.syx", [] {}, "dumps\\esq1_05.SYX",
         "dumps\\esq1_05.SDT", "esq1_05.SYX"},
        {"hidden name", ".hidden", [] {}, ".hidden.SYX", ".hidden.SDT", ".hidden.SYX"},
        {"dot in a backslash folder", "c:\\my.dir\\patch", [] {}, "c:\\my.dir\\patch.SYX", "c:\\my.dir\\patch.SDT",
         "patch.SYX"},
        {"drive and slash folders", "b:/dumps/x", [&] { fs::create_directories(dir.file("b:/dumps")); },
         "b:/dumps/x.SYX", "b:/dumps/x.SDT", "x.SYX"},
        {"a colon that is no drive", "patch-12:30", [] {}, "patch-12:30.SYX", "patch-12:30.SDT", "patch-12:30.SYX"},
        {"a colon in a folder", "set:2/take", [&] { fs::create_directory(dir.file("set:2")); }, "set:2/take.SYX",
         "set:2/take.SDT", "take.SYX"},
        {"244 characters", n244, [] {}, n244 + ".SYX", n244 + ".SDT", n244 + ".SYX"},
        {"251 characters, over files there", n251, [&] { old_files(n251); }, n251 + ".SYX", n251 + ".SDT",
         n251 + ".SYX"},
        {"252 characters: no such name", n252, [] {}, "", "", ""},
        {"links to a library", "bank",
         [&] {
             // One link holds a relative target and the other a path made with dir.file. Both must
             // still be links afterwards, with the new content in lib; a save that renamed its
             // file onto the link itself would replace the link and leave the library old.
             fs::create_directory(dir.file("lib"));
             old_files("lib/bank");
             fs::create_symlink("lib/bank.SYX", dir.file("bank.SYX"));
             fs::create_symlink(dir.file("lib/bank.SDT"), dir.file("bank.SDT"));
         },
         "lib/bank.SYX", "lib/bank.SDT", "bank.SYX", 0, 0, {"bank.SYX", "bank.SDT"}},
        {"a chain of links, relative to each link's folder", "chain",
         [&] {
             // chain.SYX leads to lib/hop.SYX, whose target deep/c.SYX is meant from lib, so the
             // dump lands in lib/deep/c.SYX. Resolved from the working directory, the second step
             // would look for a folder deep that is not there. The description has no link and
             // lands beside chain.SYX.
             fs::create_directories(dir.file("lib/deep"));
             dir.write("lib/deep/c.SYX", kOld);
             fs::create_symlink("deep/c.SYX", dir.file("lib/hop.SYX"));
             fs::create_symlink(dir.file("lib/hop.SYX"), dir.file("chain.SYX"));
         },
         "lib/deep/c.SYX", "chain.SDT", "chain.SYX", 0, 0, {"chain.SYX", "lib/hop.SYX"}},
        {"a link to a file not there yet", "fresh",
         [&] {
             // The target does not exist yet, so the save has to create it in lib, with a new
             // file's permissions, and leave the link alone.
             fs::create_directory(dir.file("lib"));
             fs::create_symlink("lib/fresh.SYX", dir.file("fresh.SYX"));
         },
         "lib/fresh.SYX", "fresh.SDT", "fresh.SYX", 0, 0, {"fresh.SYX"}},
        {"private files stay private", "private",
         [&] {
             // The two modes differ, so the test also notices if the description were given the
             // permissions of the dump.
             old_files("private");
             fs::permissions(dir.file("private.SYX"), fs::perms(0600));
             fs::permissions(dir.file("private.SDT"), fs::perms(0640));
         },
         "private.SYX", "private.SDT", "private.SYX", 0600, 0640},
        {"a private file behind a link", "hidden_bank",
         [&] {
             // The mode to keep is that of the file the link leads to. The description is new
             // here, so it gets the mode of a fresh file.
             fs::create_directory(dir.file("lib"));
             dir.write("lib/hb.SYX", kOld);
             fs::permissions(dir.file("lib/hb.SYX"), fs::perms(0600));
             fs::create_symlink("lib/hb.SYX", dir.file("hidden_bank.SYX"));
         },
         "lib/hb.SYX", "hidden_bank.SDT", "hidden_bank.SYX", 0600, 0, {"hidden_bank.SYX"}},
        {"a link that loops", "loop", [&] { fs::create_symlink("loop.SYX", dir.file("loop.SYX")); }, "", "", ""},
        {"a link to a folder", "place",
         [&] {
             // The link can be followed, but it ends at a folder. Like the loop and the name of
             // 256 characters, this is refused before the capture starts.
             fs::create_directory(dir.file("folder"));
             fs::create_symlink("folder", dir.file("place.SYX"));
         },
         "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts in an empty folder, as several of them reuse lib. remove_all deletes a
        // link itself and does not follow it, so the looping link can be cleared too.
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        c.before();
        const RunResult r = run({c.argument}, hex_bytes("f0 43 f7"), "Fy\nMMT-8\n\n\n");
        const std::string removed =
            c.argument.find(".syx") != std::string::npos ? "\n++ Supplied File Extension Removed ++\n" : "";
        // A refusal comes before the request to start the dump, so kInit is absent, and the
        // message repeats the argument as typed, without the added extension.
        if (c.dump.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, kHead + kPort1 + removed + "+++ Cannot open SYSEX output file: " + c.argument + "\n");
            continue;
        }
        EXPECT_EQ(r.exit_code, 0);
        const auto names = sysex_files::form_names(c.argument);
        EXPECT_NE(r.out.find(removed + kInit), std::string::npos);
        EXPECT_NE(r.out.find("\n>> Files created are: " + names.filename + ", " + names.alt_filename + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(to_hex(*file(c.dump)), "f0 43 f7");
        // 17 is the length of "SYSEX-FILE-NAME: " and 2 that of CR LF. For mmt8dmp1.SYX, with 12
        // characters, the first 31 characters are compared.
        EXPECT_EQ(file(c.sdt)->substr(0, 17 + c.first_line.size() + 2), "SYSEX-FILE-NAME: " + c.first_line + "\r\n");
        // A mode of 0 in the table stands for a fresh file's mode; other values are the
        // permissions that the replaced file had.
        EXPECT_EQ(fs::status(dir.file(c.dump)).permissions(), fs::perms(c.dump_mode != 0 ? c.dump_mode : fresh));
        EXPECT_EQ(fs::status(dir.file(c.sdt)).permissions(), fs::perms(c.sdt_mode != 0 ? c.sdt_mode : fresh));
        for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(dir.file(link))) << link;
        // The search goes into subfolders because a save through a link may put its temporary file
        // beside the link's target.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".vapi-save"), std::string::npos) << entry.path();
    }
}

TEST_F(Dumaro, ArgumentsChooseThePort) {
    const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
    // Port 2 needs a second argument that starts with a dash and holds a small x somewhere, as in
    // -abxz. A capital X, an x without the dash, or a third argument leaves the choice at port 1,
    // and none of these is reported as an error.
    struct Case {
        std::vector<std::string> args;
        std::string port_line;
    } cases[] = {
        {{"p"}, kPort1},
        {{"p", "-x"}, kPort2},
        {{"p", "-abxz"}, kPort2},
        {{"p", "-X"}, kPort1},
        {{"p", "x"}, kPort1},
        {{"p", "-x", "y"}, kPort1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
        // Without this, the file of the previous case would satisfy the check even if this run
        // saved nothing.
        std::filesystem::remove(dir.file("p.SYX"));
        // The dump comes in on the port the options chose; the other one has nothing.
        const std::string empty = dir.write("empty.in", "");
        const bool two = c.port_line == kPort2;
        // With -x the string gives in1 the empty file and in2 the dump. A program that listened on
        // the wrong port would meet the end of its input and print an error instead of the
        // capture.
        const std::string driver = "raw:in1=" + (two ? empty : in) + ",in2=" + (two ? in : empty);
        const RunResult r = testing_support::run_program(bin("dumaro"), c.args, options("F", driver));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + c.port_line + kInit + kStarted + completed(3) + kSaved + kAskSdt);
        EXPECT_EQ(to_hex(dir.read("p.SYX")), "f0 43 f7");
    }
}

// The driver string names one input, so opening the second fails with -103. The program shows that
// and still tries to read, which brings -104 and ends the run with 1.
TEST_F(Dumaro, PortTwoOnAOneInputDeviceIsTriedAnyway) {
    const RunResult r = run({"p", "-x"}, hex_bytes("f0 43 f7"), "F");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kHead + kPort2 + kInit + "vapi Rx open Error -> -103\nv1_get Error -> -104\n");
    // The start-up check of the output name must not leave an empty p.SYX behind when the capture
    // fails.
    EXPECT_FALSE(file("p.SYX"));
}

// Without arguments the full help is shown, and with an option in the place of the file name a
// short error and the usage line. Both exit with 0.
TEST_F(Dumaro, UsageAndOrder) {
    RunResult r = run({}, "", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              kHead +
                  " * Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with\n"
                  "   appropriate VAPI/SAPI/TAPI driver installed. Default = MIDI port 1\n\n" +
                  kUsageLine +
                  "   filename:   Do not supply a file extension. DUMARO will\n"
                  "               append file extensions to files\n"
                  "   options:    x   =  Select MIDI port 2 (if available).\n\n"
                  "   Examples:   C:/SYSEX>dumaro b:mmt8dmp1      F:/SEQ/DUMPS>dumaro esq1_05\n"
                  "               D:/STUDIO>dumaro mx8_norm -x\n\n"
                  "   This utility creates 2 files. a SYSEX and a description (SDATA)\n"
                  "   file. The SDATA file (Text) is used by the BRAVIK utility.\n"
                  "   File extension '.SYX' is used for SYSEX files -> 'FILE1.SYX'\n"
                  "   File extension '.SDT' is used for SDATA files -> 'FILE1.SDT'\n\n"
                  "   NOTE: This ultility may require a 286 or faster processor.\n"
                  "         User must initiate the SYSEX dump from the MIDI device.\n"
                  "         128K byte total maximum dump size.\n"
                  "         Any major MIDI event can be used to abort DUMARO.\n");

    // A first argument that starts with a dash is not taken as a file name, even when a name
    // follows it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "name"}, {"-"}}) {
        r = run(args, hex_bytes("f0 43 f7"), "F");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + "++ Error: File name missing, or options out of order.\n\n" + kUsageLine);
        // The dump is waiting in midi.in and F on standard input, yet nothing may be captured or
        // created.
        expect_only({});
    }
}

TEST_F(Dumaro, StartUpFailures) {
    const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
    // The cases also fix the order of the checks. "input count zero" has no arguments and still
    // reports the port rather than the help, so the device is looked at first. The port line
    // appears in the two cases where the file cannot be opened, so it is printed before the name
    // is tried.
    struct Case {
        const char* what;
        std::string driver;
        std::vector<std::string> args;
        std::string said;
        int code;
    } cases[] = {
        {"no driver", "none", {"x"},
         "Error: no VAPI driver found\nPlease run the appropriate .COM file for your interface, then restart\n", 1},
        {"no MIDI input", "raw:out1=/dev/null", {"x"}, "Error: Input port 1 is not valid for device.\n", 1},
        {"input count zero", "raw:in1=" + in + ",inputs=0", {}, "Error: Input port 1 is not valid for device.\n", 1},
        {"dump file in a missing folder", "raw:in1=" + in, {"nowhere/x"},
         kPort1 + "+++ Cannot open SYSEX output file: nowhere/x\n", 1},
        {"dump file name is a folder", "raw:in1=" + in, {"adir.mid"},
         kPort1 + "\n++ Supplied File Extension Removed ++\n+++ Cannot open SYSEX output file: adir.mid\n", 1},
    };
    // The argument adir.mid loses its extension and becomes adir.SYX, which is this folder. The
    // message still shows adir.mid, as typed.
    std::filesystem::create_directory(dir.file("adir.SYX"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = testing_support::run_program(bin("dumaro"), c.args, options("F", c.driver));
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, kHead + c.said);
    }
    EXPECT_FALSE(file("x.SYX"));
}

TEST_F(Dumaro, DriverOpenErrorsAreShownAndTheCaptureGoesOn) {
    const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
    // Each entry names a driver call, which of its calls fails and the code it returns. With -105
    // from the open, the program goes on to the receive open and the read, and each of them
    // reports its own -102. When the receive open is the one that fails, the read reports -104. No
    // failed step stops the ones after it.
    struct Case {
        std::string keys, said;
    } cases[] = {
        // "Already open" counts as success, and the driver is open: the capture goes on.
        {",fail=open@1=-101", kStarted + completed(3) + kSaved + kAskSdt},
        {",fail=open@1=-105", "vapi v1_open Error-> -105\nvapi Rx open Error -> -102\nv1_get Error -> -102\n"},
        {",fail=rxopen@1=-105", "vapi Rx open Error -> -105\nv1_get Error -> -104\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const RunResult r = testing_support::run_program(bin("dumaro"), {"d"}, options("F", "raw:in1=" + in + c.keys));
        // The -101 case is the one that ends in a saved dump, so it alone exits with 0.
        EXPECT_EQ(r.exit_code, c.keys == ",fail=open@1=-101" ? 0 : 1);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + c.said);
    }
}

// The third read fails after the dump has begun. What was received is dropped, no save prompt
// appears, and the F stays unused.
TEST_F(Dumaro, DriverErrorWhileReceivingDropsTheData) {
    dir.write("d.SYX", kOld);
    const std::string in = dir.write("midi.in", hex_bytes("f0 10 20 30 f7"));
    const RunResult r =
        testing_support::run_program(bin("dumaro"), {"d"}, options("F", "raw:in1=" + in + ",fail=get@3=-108"));
    EXPECT_EQ(r.exit_code, 1);  // an overrun inside the dump: no dump
    EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + "v1_get Error -> -108\nSYSEX Get aborted - no data retained\n");
    EXPECT_EQ(*file("d.SYX"), kOld);
}

// Input lost while waiting (-108), then the rest of a dump whose start is gone: said
// once, and dumaro waits on for one that starts whole.
TEST_F(Dumaro, ADumpWhoseStartWasLostIsSaidAndTheWaitGoesOn) {
    const std::string kLost = "++ Bytes were lost before the dump began; send it again\n";
    // In the first case 01 02 03 f7 is the tail of a dump whose start was lost; it is reported
    // once and skipped, and the whole dump after it is saved. In "twice" a second loss comes
    // before the second tail, so the message is repeated. F8 and FE are real-time bytes and no
    // part of a dump, so the third case reports nothing. The fourth names a ninth read for a
    // stream of five bytes, and the output shows no failure.
    struct Case {
        const char* what;
        std::string midi;
        std::string fail;
        std::string said;
    } cases[] = {
        {"the rest of a dump, then a whole one", "01 02 f8 03 f7 f0 43 f7", "get@1=-108",
         kLost + kStarted + completed(3) + kSaved + kAskSdt},
        {"twice", "01 f7 01 f7 f0 43 f7", "get@1=-108,fail=get@4=-108",
         kLost + kLost + kStarted + completed(3) + kSaved + kAskSdt},
        {"nothing of a dump after the loss", "f8 fe f0 43 f7", "get@1=-108", kStarted + completed(3) + kSaved + kAskSdt},
        {"data without a loss is dropped as ever", "01 02 f0 43 f7", "get@9=-5", kStarted + completed(3) + kSaved + kAskSdt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run({"dump"}, hex_bytes(c.midi), "Fn\n", ",fail=" + c.fail);
        // A loss before the dump does not fail the run; the same code inside a dump ends it with
        // 1, as in the test above.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + c.said);
        EXPECT_EQ(to_hex(*file("dump.SYX")), "f0 43 f7");
    }
}

TEST_F(Dumaro, DescriptionFileThatCannotBeOpened) {
    // The dump's name is tried at the start, but this folder is met only after the user has said
    // yes. The questions are then not asked, and the typed answers stay unread.
    std::filesystem::create_directory(dir.file("d.SDT"));
    const RunResult r = run({"d"}, hex_bytes("f0 43 f7"), "Fy\nMMT-8\n\n\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(3) + kSaved + kAskSdt +
                         "+++ Cannot open additional info file: d\n");
    // The run fails because of the description, yet the dump saved before it stays.
    EXPECT_EQ(to_hex(*file("d.SYX")), "f0 43 f7");
}

// The shell runs dumaro with a file-size limit, so a save meets a full disk.
TEST_F(Dumaro, WriteErrorKeepsThePreviousFile) {
    // The old dump has to survive a write that stops halfway, which rules out a save that empties
    // or overwrites the file in place.
    dir.write("big.SYX", kOld);
    const std::string in = dir.write("midi.in", dump_of(128000));
    RunOptions o = options("F", "raw:in1=" + in);
    // The word after the script becomes $0, so exec replaces the shell with dumaro and keeps both
    // settings. The ignored XFSZ survives exec and makes an oversized write fail with an error
    // instead of killing the program. 64 blocks are 32768 or 65536 bytes, depending on the shell's
    // block size, and the dump of 128000 is over both.
    const RunResult r = testing_support::run_program(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" big", bin("dumaro")}, o);
    EXPECT_EQ(r.exit_code, 1);
    // The prompt comes back after the failure, finds no more keys and ends the run without a save.
    EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(128000) +
                         "   >> Please Wait, Writing File.... +++ Error writing file: big.SYX\n" + kPress +
                         "Exiting - No file saved\n");
    EXPECT_TRUE(*file("big.SYX") == kOld);
    // The part that was written before the limit must be gone as well.
    expect_only({"big.SYX"});
}

TEST_F(Dumaro, FailedRenamesAreReported) {
    // The dump file's place is taken by a folder after the start-up check: the save is
    // offered again, and once the folder is gone it saves the same dump.
    {
        // A pipe lets the test decide when the dump arrives, which a plain file as input would
        // not.
        const std::string fifo = dir.fifo("midi.fifo");
        Process p(bin("dumaro"), {"gone"}, options("", "raw:in1=" + fifo));
        FifoWriter midi(fifo);
        ASSERT_TRUE(midi.ok());
        std::filesystem::create_directory(dir.file("gone.SYX"));
        midi.write(hex_bytes("f0 43 f7"));
        ASSERT_TRUE(wait_for(p, kPress));
        p.send("F");
        const std::string failed = "   >> Please Wait, Writing File.... +++ Error writing file: gone.SYX\n";
        // The prompt has already been shown once, so waiting for kPress alone could succeed too
        // early. The failure text in front of it makes this the second prompt.
        ASSERT_TRUE(wait_for(p, failed + kPress));
        std::filesystem::remove(dir.file("gone.SYX"));
        p.send("F");
        // The end of input answers the description question with a no, so the run ends after the
        // save.
        p.close_input();
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(3) + failed + kPress + kSaved + kAskSdt);
        EXPECT_EQ(to_hex(dir.read("gone.SYX")), "f0 43 f7");
    }
    // The same for the description file, taken while the questions are answered.
    {
        const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
        Process p(bin("dumaro"), {"half"}, options("Fy\n", "raw:in1=" + in));
        // Once this question is shown, the first try at the description file has passed, and the
        // folder created next can be met only when the answers are saved.
        ASSERT_TRUE(wait_for(p, "Device Type"));
        std::filesystem::create_directory(dir.file("half.SDT"));
        p.send("MMT-8\n\n\n");
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, 1);
        // The error follows the last line of the questions directly, and the list of created files
        // must not appear.
        EXPECT_NE(r.out.find(" change the text\n+++ Error writing file: half.SDT\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Files created"), std::string::npos);
        EXPECT_EQ(to_hex(dir.read("half.SYX")), "f0 43 f7");
    }
}

// A save that fails says which file on the screen and the system's reason for it on
// standard error, for the dump and for its description alike.
TEST_F(Dumaro, SaveFailuresTellTheSystemsReason) {
    // The first case breaks the limit with the dump. In the second the dump has three bytes and
    // fits, and a comment of 100000 characters makes the description too large.
    struct Case {
        const char* what;
        std::string midi, keys, name;
    } cases[] = {
        {"dump over the file size limit", dump_of(128000), "F", "big.SYX"},
        {"description over the file size limit", hex_bytes("f0 43 f7"), "Fy\nMMT-8\n\n" + std::string(100000, 'c') + "\n",
         "big.SDT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.write("midi.in", c.midi);
        const RunResult r = testing_support::run_program(
            "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" big", bin("dumaro")}, options(c.keys, "raw:in1=" + in));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("+++ Error writing file: " + c.name + "\n"), std::string::npos) << r.out;
        // The reason is taken from strerror, so the expected text follows the C library's wording.
        // Standard error must hold this one line and nothing else.
        EXPECT_EQ(r.err, "dumaro: cannot save '" + c.name + "': " + std::strerror(EFBIG) + "\n");
    }
}

// A save that fails keeps the dump: the reason is said and the save key offered again,
// so the user can make room and save the same dump, which then ends the run as a save
// does (the description's question follows it, and only it).
TEST_F(Dumaro, AFailedSaveCanBeTriedAgain) {
    namespace fs = std::filesystem;
    // Each case spoils the target in its own way and expects the matching reason: a folder under
    // the file's name gives EISDIR, a missing folder ENOENT, and a plain file used as a folder
    // ENOTDIR.
    struct Case {
        const char* what;
        std::string argument, dump;
        std::function<void()> make_it_fail, mend;  // once the start-up check passed; after the failure
        int error;
    } cases[] = {
        {"a folder in the dump file's place", "d", "d.SYX", [&] { fs::create_directory(dir.file("d.SYX")); },
         [&] { fs::remove(dir.file("d.SYX")); }, EISDIR},
        {"the folder removed while dumaro waits", "sub/d", "sub/d.SYX", [&] { fs::remove_all(dir.file("sub")); },
         [&] { fs::create_directory(dir.file("sub")); }, ENOENT},
        {"a file where the folder was", "sub/d", "sub/d.SYX",
         [&] {
             fs::remove_all(dir.file("sub"));
             dir.write("sub", "");
         },
         [&] {
             fs::remove(dir.file("sub"));
             fs::create_directory(dir.file("sub"));
         },
         ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A case can leave sub as a fresh folder with files in it, so the folder is cleared and
        // sub made again. The first case does not use it.
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        fs::create_directory(dir.file("sub"));
        const std::string fifo = dir.fifo("midi.fifo");
        Process p(bin("dumaro"), {c.argument}, options("", "raw:in1=" + fifo));
        FifoWriter midi(fifo);
        ASSERT_TRUE(midi.ok());
        // This line is printed after the start-up check of the name. Spoiling the target earlier
        // could make the program refuse the name instead of failing the save.
        ASSERT_TRUE(wait_for(p, kInit));
        c.make_it_fail();
        midi.write(hex_bytes("f0 43 f7"));
        ASSERT_TRUE(wait_for(p, kPress));
        // F is sent while the target is spoiled, and a second time after mend has put it right. No
        // MIDI bytes are sent in between, so the second save has to use the dump still in memory.
        p.send("F");
        const std::string failed = "   >> Please Wait, Writing File.... +++ Error writing file: " + c.dump + "\n";
        ASSERT_TRUE(wait_for(p, failed + kPress)) << p.poll_output();
        c.mend();
        p.send("F");
        ASSERT_TRUE(wait_for(p, kAskSdt)) << p.poll_output();
        p.send("y\nMMT-8\n\n\n");
        p.close_input();
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, 0);
        // Only the beginning is compared, because the description's questions follow it.
        EXPECT_TRUE(r.out.starts_with(kHead + kPort1 + kInit + kStarted + completed(3) + failed + kPress + kSaved +
                                      kAskSdt))
            << r.out;
        EXPECT_NE(r.out.find(">> Files created are: "), std::string::npos) << r.out;
        // One line for the failed try; the retry that succeeds adds nothing.
        EXPECT_EQ(r.err, "dumaro: cannot save '" + c.dump + "': " + std::strerror(c.error) + "\n");
        EXPECT_EQ(to_hex(dir.read(c.dump)), "f0 43 f7");
        midi.close();
    }
}

// After a failed save, a run that ends without saving fails: ESC, keys that run out
// (a script's), a retry that fails again, a quit signal at the prompt. The file there
// was stays, no description is asked for, and nothing is left behind.
TEST_F(Dumaro, NoSaveAfterAFailedOneFailsTheRun) {
    const std::string failed = "   >> Please Wait, Writing File.... +++ Error writing file: big.SYX\n";
    const std::string why = "dumaro: cannot save 'big.SYX': " + std::string(std::strerror(EFBIG)) + "\n";
    // After a failed save, leaving the prompt exits with 1, where the same ESC or end of input
    // without a failure exits with 0. The two F of the retry case bring the message and the reason
    // twice each.
    struct Case {
        const char* what;
        std::string keys;
        int signo;
        std::string said, err;
    } cases[] = {
        {"ESC", "F\x1b", 0, failed + kPress, why},
        {"keys that run out", "F", 0, failed + kPress, why},
        {"other keys, then keys that run out", "Fxy", 0, failed + kPress, why},
        {"a retry that fails again", "FF", 0, failed + kPress + failed + kPress, why + why},
        {"a quit signal at the prompt", "F", SIGTERM, failed + kPress, why},
    };
    const std::string in = dir.write("midi.in", dump_of(128000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("big.SYX", kOld);
        // A file size limit stands in for a full disk; its signal is ignored, so the write fails.
        Process p("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" big", bin("dumaro")},
                  options("", "raw:in1=" + in));
        ASSERT_TRUE(wait_for(p, kPress));
        p.send(c.keys);
        // The signal case leaves standard input open, so the end of input cannot end the run
        // first. It waits for the prompt that follows the failure, or the signal could arrive
        // while the save is still being tried.
        if (c.signo != 0) {
            ASSERT_TRUE(wait_for(p, failed + kPress));
            p.signal(c.signo);
        } else {
            p.close_input();
        }
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, 1);
        // Each of the five endings closes with the same last line, whether a key, the end of input
        // or the signal led to it.
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(128000) + c.said + "Exiting - No file saved\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(*file("big.SYX") == kOld);
        expect_only({"big.SYX"});
    }
}

// A quit signal while waiting or receiving aborts like a driver error and keeps the old file.
TEST_F(Dumaro, QuitSignalsAbortTheCapture) {
    // The empty entries and "01 fe" leave the program waiting for a dump, since neither a data
    // byte nor active sense starts one. The entries that begin with f0 leave it inside a dump that
    // has no end yet.
    struct Case {
        int signo;
        std::string before;  // MIDI bytes sent before the signal
    } cases[] = {
        {SIGTERM, ""}, {SIGINT, "01 fe"}, {SIGHUP, ""}, {SIGTERM, "f0 10 20"}, {SIGINT, "f0"}, {SIGHUP, "f0 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signo) + " after '" + c.before + "'");
        dir.write("d.SYX", kOld);
        const std::string fifo = dir.fifo("midi.fifo");
        // An F is already waiting on standard input. It must not be taken as a wish to save the
        // unfinished dump.
        Process p(bin("dumaro"), {"d"}, options("F", "raw:in1=" + fifo));
        FifoWriter midi(fifo);
        ASSERT_TRUE(midi.ok());
        midi.write(hex_bytes(c.before));
        const bool inside = c.before.rfind("f0", 0) == 0;
        ASSERT_TRUE(wait_for(p, inside ? kStarted : kInit));
        // The awaited text can appear before the remaining bytes are read, so a short pause lets
        // the program take them and go back to waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.signal(c.signo);
        const RunResult r = p.wait();
        // The abort text is that of a driver error, but the exit code is 0 and no v1_get line is
        // printed.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, kHead + kPort1 + kInit + (inside ? kStarted : "") + "SYSEX Get aborted - no data retained\n");
        EXPECT_EQ(*file("d.SYX"), kOld);
        // The next case makes a pipe under the same name, which would fail if this one were still
        // there.
        std::filesystem::remove(fifo);
    }
}

TEST_F(Dumaro, QuitAtTheSavePromptSavesNothing) {
    dir.write("d.SYX", kOld);
    const std::string fifo = dir.fifo("midi.fifo");
    Process p(bin("dumaro"), {"d"}, options("", "raw:in1=" + fifo));
    FifoWriter midi(fifo);
    midi.write(hex_bytes("f0 43 f7"));
    ASSERT_TRUE(wait_for(p, kPress));
    // The dump is complete and the prompt open, so the signal acts as ESC does: nothing is saved
    // and the exit code is 0.
    p.signal(SIGINT);
    const RunResult r = p.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kHead + kPort1 + kInit + kStarted + completed(3) + "Exiting - No file saved\n");
    EXPECT_EQ(*file("d.SYX"), kOld);
}

// A quit signal at the description question or during the questions keeps the
// description file there was, and says that it no longer goes with the dump.
TEST_F(Dumaro, QuitDuringTheQuestionsKeepsTheOldDescription) {
    // F alone stops the run at the yes or no question. The longer keys answer yes and the device
    // type, which stops it at the second of the three questions.
    for (const char* keys : {"F", "Fy\nMMT-8\n"}) {
        SCOPED_TRACE(keys);
        dir.write("d.SDT", kOld);
        const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
        Process p(bin("dumaro"), {"d"}, options(keys, "raw:in1=" + in));
        // Standard input stays open, so the question waits for its answer.
        ASSERT_TRUE(wait_for(p, keys[1] == '\0' ? kAskSdt : "(no more than 80 characters)? :\n"));
        p.signal(SIGTERM);
        const RunResult r = p.wait();
        EXPECT_EQ(r.exit_code, 0);
        // The leading line end is there because the cursor still stands behind an unanswered
        // question.
        const std::string said = "\nExiting - d.SYX saved, d.SDT not written\n";
        // Guards the subtraction below: with a shorter output it would wrap round, and substr
        // would throw instead of giving a readable failure.
        ASSERT_GE(r.out.size(), said.size());
        EXPECT_EQ(r.out.substr(r.out.size() - said.size()), said);
        EXPECT_EQ(r.out.find("Files created"), std::string::npos);
        EXPECT_EQ(*file("d.SDT"), kOld);
        EXPECT_EQ(to_hex(*file("d.SYX")), "f0 43 f7");
        expect_only({"d.SYX", "d.SDT"});
    }
}

// Killed during the save, the dump file is the old one or the whole new one.
TEST_F(Dumaro, SignalDuringTheSaveNeverLeavesAMix) {
    const std::string old_dump = dump_of(100000);
    // The two dumps differ in length and also in the five bytes after F0, so a new start on an old
    // rest, or a file cut short, equals neither. The replaced values are below 80 hex and stay
    // ordinary data bytes.
    const std::string new_dump = dump_of(128000).replace(1, 5, "\x11\x22\x33\x44\x55");
    const std::string in = dir.write("midi.in", new_dump);
    for (const int signo : {SIGTERM, SIGKILL}) {
        // The delays spread the signal over the time before, during and after the save. Which of
        // these a given run hits depends on the machine, so the checks accept both outcomes.
        for (const int delay_us : {0, 200, 500, 1000, 2000, 5000}) {
            SCOPED_TRACE(std::to_string(signo) + " after " + std::to_string(delay_us) + " us");
            dir.write("d.SYX", old_dump);
            // Input stays open, so a program that has finished its save waits at the description
            // question, and even the latest signal finds it running.
            Process p(bin("dumaro"), {"d"}, options("", "raw:in1=" + in));
            ASSERT_TRUE(wait_for(p, kPress));
            p.send("F");
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            p.signal(signo);
            const RunResult r = p.wait();
            const std::string now = dir.read("d.SYX");
            // The size is printed on failure, as it hints at the kind of mix without showing the
            // bytes.
            EXPECT_TRUE(now == old_dump || now == new_dump) << now.size();
            // SIGKILL gives the program no chance to finish its output or choose an exit code, so
            // for it the file's content is the one thing checked.
            if (signo == SIGTERM) {
                // Before F is read the quit answers the prompt as ESC; once the save has
                // begun it finishes, and the program ends without a description.
                EXPECT_EQ(r.exit_code, 0);
                const bool saved = r.out.find(kSaved) != std::string::npos;
                // The screen and the file have to agree: if the save was reported, the new dump is
                // there, and otherwise the old one.
                EXPECT_TRUE(saved ? now == new_dump : now == old_dump) << r.out;
                EXPECT_NE(r.out.find(saved ? kSaved : "Exiting - No file saved\n"), std::string::npos);
                EXPECT_EQ(r.out.find("Files created"), std::string::npos);
            }
        }
    }
}

// The memory blocks, refused one after the other (in-process, so the refusal can be arranged).
TEST(DumaroMemory, EachBlockThatCannotBeHadIsNamed) {
    // memory is the amount the program may still take. With 0 the first block is refused; with
    // 128000 the first fits and the second does not; with 192000 the first two fit and the third
    // is refused.
    struct Case {
        int64_t memory;
        std::string said;
    } cases[] = {
        {0, "Fatal Error: Not Enough Memory Main MIDI buffer\n\n"},
        {128000, "Fatal Error: Not Enough Memory for SYSEX buffer 1\n\n"},
        {192000, "Fatal Error: Not Enough Memory for SYSEX buffer 2\n\n"},
    };
    TempDir dir;
    const std::string in = dir.write("midi.in", hex_bytes("f0 43 f7"));
    const std::string target = dir.file("m");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory);
        // The cases share one process, so driver and program state left by the case before must be
        // cleared before the next call to main.
        vapi_reset();
        setenv("VAPI_DRIVER", ("raw:in1=" + in + ",log=" + dir.file("log")).c_str(), 1);
        dumaro::state = {};
        dumaro::state.memory_left = c.memory;
        std::string screen;
        platform::screen_capture(&screen);
        std::string arg0 = "dumaro";
        // The target is a full path because main runs here in the test's own working directory,
        // not in the temporary folder.
        std::string arg1 = target;
        // main takes writable char pointers, so the arguments live in named strings that outlast
        // the call, and the list ends with a null pointer as usual.
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        const int code = dumaro::main(2, argv);
        // The capture holds a pointer to screen, which goes out of scope with this round, so it
        // has to be released first.
        platform::screen_capture(nullptr);
        EXPECT_EQ(code, 1);
        // The request to start a dump is printed before the memory is asked for, so kInit comes
        // ahead of the error.
        EXPECT_EQ(screen, kHead + kPort1 + kInit + c.said);
        EXPECT_FALSE(std::filesystem::exists(target + ".SYX"));
        // The driver was never opened.
        EXPECT_EQ(testing_support::read_file(dir.file("log")).find("v1_open"), std::string::npos);
        // Each case reads its own log; lines left from an earlier one could hide or fake an open.
        std::filesystem::remove(dir.file("log"));
    }
    // Later tests in the same process must not inherit this driver or its environment variable.
    vapi_reset();
    unsetenv("VAPI_DRIVER");
}

}  // namespace
