// --help and --version of pellix, dumaro and tossin: anywhere on the command line, exit
// code 0, and no driver looked for (VAPI_DRIVER=none), no file touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::bin;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;

const std::string kNoDriver =
    "Error: no Vapi driver found\nPlease run the appropriate .COM file for your interface, then restart\n";

struct Program {
    const char* name;
    const char* version;        // what --version prints
    const char* driver;         // a driver under which a run without arguments shows the usage
    std::vector<std::string> before, after;  // words around --help / --version
};

const Program kPrograms[] = {
    {"pellix", "MIDI PELLIX - MSDOS version 1.2 - (c) 1992\n", "", {"-acr"}, {"log.txt", "-x"}},
    {"dumaro", "MIDI SYSEX Dumper - MSDOS version 1.1 - (c) 1992\n", "raw:in1=/dev/null", {"patch"}, {"-x"}},
    {"tossin", "MIDI SYSEX Sender - MSDOS version 1.1 - (c) 1992\n", "raw:out1=/dev/null", {"patch", "30"}, {"-x"}},
};

RunResult run_in(const TempDir& dir, const std::string& program, const std::string& driver,
                 const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {"VAPI_DRIVER=" + driver};
    options.cwd = dir.path();
    return run_program(bin(program), args, options);
}

std::vector<std::string> around(const Program& p, const std::string& word) {
    std::vector<std::string> args = p.before;
    args.push_back(word);
    args.insert(args.end(), p.after.begin(), p.after.end());
    return args;
}

bool empty_dir(const TempDir& dir) { return std::filesystem::is_empty(dir.path()); }

TEST(LongWords, VersionPrintsTheBannerLineOnly) {
    for (const Program& p : kPrograms) {
        for (const auto& args : {std::vector<std::string>{"--version"}, around(p, "--version"),
                                 std::vector<std::string>{"--help", "--version"}}) {
            TempDir dir;
            const RunResult r = run_in(dir, p.name, "none", args);
            EXPECT_EQ(r.exit_code, 0) << p.name;
            EXPECT_EQ(r.out, p.version) << p.name;
            EXPECT_EQ(r.err, "") << p.name;
            EXPECT_TRUE(empty_dir(dir)) << p.name;
        }
    }
}

TEST(LongWords, HelpPrintsTheUsageTextWithoutADriver) {
    for (const Program& p : kPrograms) {
        TempDir dir;
        const RunResult help = run_in(dir, p.name, "none", {"--help"});
        EXPECT_EQ(help.exit_code, 0) << p.name;
        EXPECT_EQ(help.err, "") << p.name;
        EXPECT_EQ(run_in(dir, p.name, "none", around(p, "--help")).out, help.out) << p.name;
        EXPECT_TRUE(empty_dir(dir)) << p.name;  // no log, no dump, no description
        // The usage text, then where the MIDI ports come from.
        const auto ports = help.out.find("   MIDI ports: ");
        ASSERT_NE(ports, std::string::npos) << p.name << help.out;
        EXPECT_NE(help.out.find("VAPI_DRIVER", ports), std::string::npos) << p.name;
        EXPECT_NE(help.out.find("'man 7 vapi'", ports), std::string::npos) << p.name;
        const std::string usage_text = help.out.substr(0, ports);
        if (std::string(p.name) == "pellix") {
            // pellix's banner is its usage text; without a driver it is followed by the error.
            EXPECT_EQ(usage_text + kNoDriver, run_in(dir, p.name, "none", {}).out);
            EXPECT_NE(help.out.find("   Usage: PELLIX [filename] [-options]\n"), std::string::npos);
        } else {
            // The same text as a run without arguments where a driver is found.
            const RunResult usage = run_in(dir, p.name, p.driver, {});
            EXPECT_EQ(usage.exit_code, 0) << p.name;
            EXPECT_EQ(usage_text, usage.out + "\n") << p.name;
            EXPECT_NE(help.out.find("Usage:"), std::string::npos) << p.name;
        }
    }
}

TEST(LongWords, OtherWordsAreStillReadAsBefore) {
    // A word that only looks like one is a file name or an option word as ever.
    TempDir dir;
    const RunResult r = run_in(dir, "tossin", "raw:out1=/dev/null", {"--helpful"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("++ Error: Filename/Delay/Options out of order\n"), std::string::npos);
    const RunResult none = run_in(dir, "dumaro", "none", {"-help"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.out.find("Error: no VAPI driver found\n"), std::string::npos);
}

}  // namespace
