// The pauses of tossin, from the driver log's times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sysex_support.h"

using sysex_test::dump_of;
using sysex_test::read_log;
using sysex_test::Sent;
using sysex_test::sizes;
using testing_support::bin;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

class Tossin : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) {
        std::filesystem::remove(dir.file("log"));
        RunOptions o;
        o.cwd = dir.path();
        o.env = {"VAPI_DRIVER=raw:out1=" + dir.file("out.bin") + ",log=" + dir.file("log")};
        return testing_support::run_program(bin("tossin"), args, o);
    }
    [[nodiscard]] Sent sent() const { return read_log(dir.file("log")); }
    TempDir dir;
};

// One pause before every packet and none before the F0, each within 1 ms of the delay.
// A loaded machine can wake a sleeper late now and then, so a run may be repeated;
// ctest runs this test alone.
TEST_F(Tossin, PausesComeBeforeEveryPacket) {
    dir.write("dump.SYX", dump_of(1000));
    for (const int delay : {10, 30}) {
        SCOPED_TRACE(delay);
        std::string worst;
        bool within = false;
        for (int attempt = 0; attempt < 5 && !within; ++attempt) {
            const RunResult r = run({"dump", std::to_string(delay)});
            ASSERT_EQ(r.exit_code, 0);
            const Sent s = sent();
            ASSERT_EQ(sizes(s), (std::vector<std::size_t>{1, 128, 128, 128, 128, 128, 128, 128, 103}));
            // The F0 goes at once.
            EXPECT_LT(s.starts_us[0] - s.txclear_us, 2000);
            within = true;
            std::ostringstream pauses;
            for (std::size_t k = 1; k < s.starts_us.size(); ++k) {
                const int64_t pause = s.starts_us[k] - s.starts_us[k - 1];
                pauses << pause << " ";
                within = within && std::llabs(pause - delay * 1000LL) <= 1000;
            }
            worst = pauses.str();
        }
        EXPECT_TRUE(within) << "pauses in us: " << worst;
    }
}

}  // namespace
