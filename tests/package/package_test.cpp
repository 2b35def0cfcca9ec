// What `make package` and `cmake --install` deliver: the programs, their manuals, the
// examples and the README, a package whose dependencies are declared, laid out as
// lintian wants it, and programs that run from where the package put them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::run_program;
using testing_support::TempDir;

const std::string kBuild = VAPI_BUILD_DIR;

struct Usage {
    const char* program;
    std::vector<std::string> args;
    int exit_code;
    const char* starts;  // the first line of what it prints
};
const Usage kUsages[] = {
    {"korval", {"--help"}, 0, "\nMIDI Korval - MSDOS version 1.0 - (c) 1992\n"},
    {"pellix", {"--help"}, 0, "\nMIDI PELLIX - MSDOS version 1.2 - (c) 1992\n"},
    {"dumaro", {"--help"}, 0, "MIDI SYSEX Dumper - MSDOS version 1.1 - (c) 1992\n"},
    {"tossin", {"--help"}, 0, "\nMIDI SYSEX Sender - MSDOS version 1.1 - (c) 1992\n"},
    {"vapi", {"status"}, 0, "VAPI_DRIVER: raw:in1=/dev/null\ndriver: VAPI raw byte-stream driver\n"},
};
// Manual pages and the changelog compressed, as Debian policy has them.
const char* const kFiles[] = {
    "share/man/man1/korval.1.gz", "share/man/man1/pellix.1.gz", "share/man/man1/dumaro.1.gz",
    "share/man/man1/tossin.1.gz", "share/man/man1/vapi.1.gz",   "share/man/man7/vapi.7.gz",
    "share/doc/vapi-midi-suite/README.md",  "share/doc/vapi-midi-suite/copyright",
    "share/doc/vapi-midi-suite/changelog.gz", "share/doc/vapi-midi-suite/examples/gm_drums.KVF",
    "share/doc/vapi-midi-suite/examples/demo.raw",
};

// Runs every program from prefix/bin, from a directory of its own and without a driver.
void expect_installed(const std::string& prefix) {
    for (const char* file : kFiles) EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    TempDir elsewhere;
    for (const Usage& u : kUsages) {
        const std::string program = prefix + "/bin/" + u.program;
        ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
        RunOptions options;
        options.env = {"VAPI_DRIVER=raw:in1=/dev/null"};
        options.cwd = elsewhere.path();
        const RunResult r = run_program(program, u.args, options);
        EXPECT_EQ(r.exit_code, u.exit_code) << program << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(u.starts, 0), 0U) << program << " printed:\n" << r.out;
    }
}

RunResult tool(const std::string& path, const std::vector<std::string>& args) {
    RunOptions options;
    options.timeout_ms = 110000;
    return run_program(path, args, options);
}

// The Debian package of this build tree, in out (staged in stage where needed).
struct Made {
    TempDir out;
    TempDir stage;
    std::string deb;
};

// Makes it, or skips the test where cpack, dpkg-deb, dpkg-shlibdeps or one of `also` is
// not installed.
void make_package(Made& made, std::initializer_list<const char*> also = {}) {
    std::vector<const char*> needed = {"/usr/bin/cpack", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"};
    needed.insert(needed.end(), also);
    for (const char* tool : needed)
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (Debian packages cmake, dpkg-dev, lintian)";
    std::vector<std::string> cpack = {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", made.out.path()};
    if (!VAPI_PACKAGE_QUICK) {
        // cpack would first build every target of this tree, the running tests included:
        // the same install, stripped, into a staging tree, and the package made of that.
        const std::string stage = made.stage.path();
        const RunResult staged = tool("/usr/bin/cmake", {"--install", kBuild, "--prefix", stage + "/usr", "--strip"});
        ASSERT_EQ(staged.exit_code, 0) << staged.out << staged.err;
        cpack.insert(cpack.end(), {"-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D", "CPACK_INSTALLED_DIRECTORIES=" + stage + ";/"});
    }
    const RunResult result = tool("/usr/bin/cpack", cpack);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    for (const auto& entry : fs::directory_iterator(made.out.path()))
        if (entry.path().extension() == ".deb") made.deb = entry.path().string();
    ASSERT_FALSE(made.deb.empty()) << result.out;
}

TEST(Package, DebianPackageDeclaresItsDependenciesAndRunsFromWhereItUnpacks) {
    Made made;
    ASSERT_NO_FATAL_FAILURE(make_package(made));
    if (IsSkipped()) return;
    const std::string& deb = made.deb;

    const RunResult info = tool("/usr/bin/dpkg-deb", {"-I", deb});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find(" Package: vapi-midi-suite\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" Section: sound\n"), std::string::npos) << info.out;
    const std::size_t depends = info.out.find(" Depends: ");
    ASSERT_NE(depends, std::string::npos) << info.out;
    const std::string line = info.out.substr(depends, info.out.find('\n', depends) - depends);
    // Worked out from the binaries: the C and C++ run-time libraries and both MIDI systems.
    for (const char* library : {"libc6", "libstdc++6", "libasound2", "libjack"})
        EXPECT_NE(line.find(library), std::string::npos) << library << " missing from" << line;

    TempDir root;
    const RunResult unpacked = tool("/usr/bin/dpkg-deb", {"-x", deb, root.path()});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
    expect_installed(root.path() + "/usr");
    // Stripped: the package carries no debugging sections.
    if (::access("/usr/bin/readelf", X_OK) == 0) {
        const RunResult sections = tool("/usr/bin/readelf", {"-S", root.path() + "/usr/bin/korval"});
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
    }
}

// lintian's every check, its pedantic ones too: no error, no warning, nothing to say.
TEST(Package, LintianFindsNothingToSay) {
    Made made;
    ASSERT_NO_FATAL_FAILURE(make_package(made, {"/usr/bin/lintian"}));
    if (IsSkipped()) return;
    const RunResult lint = tool("/usr/bin/lintian", {"--fail-on", "error,warning", "--pedantic", "--display-info", made.deb});
    EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
    std::string said = lint.out;
    if (!VAPI_HARDENED) {
        // A build without Debian's hardening flags (the sanitizer build, a machine without
        // dpkg-buildflags) is told so, and only so.
        std::string others;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);)
            if (line.find(": hardening-no-") == std::string::npos) others += line + "\n";
        said = others;
    }
    EXPECT_EQ(said, "");
}

TEST(Package, CmakeInstallIntoAnyPrefix) {
    TempDir prefix;
    const RunResult installed = tool("/usr/bin/cmake", {"--install", kBuild, "--prefix", prefix.path() + "/opt/midi"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    expect_installed(prefix.path() + "/opt/midi");
}

}  // namespace
