// Replays every committed seed and finding of each fuzz target, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz_targets.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Ties a fuzz function to the folder under tests/fuzz/corpus that holds its inputs.
struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

// Only targets with a row here are replayed, and each row needs a corpus folder of exactly that
// name.
const Target kTargets[] = {
    {"korval_definition", fuzz_korval_definition},
    {"korval_stream", fuzz_korval_stream},
    {"pellix_stream", fuzz_pellix_stream},
    {"dump_names", fuzz_dump_names},
    {"description_lines", fuzz_description_lines},
    {"dump_writer", fuzz_dump_writer},
    {"tossin_packets", fuzz_tossin_packets},
};

TEST(FuzzReplay, CorpusAndFindingsPassEveryProperty) {
    for (const auto& target : kTargets) {
        const std::filesystem::path dir = testing_support::source_path(std::string("tests/fuzz/corpus/") + target.name);
        int files = 0;
        // A missing folder throws here and fails the test; files come in no fixed order.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string bytes = testing_support::read_file(entry.path().string());
            // The result says nothing: fuzz_pellix_stream, for one, returns 0 even for empty input
            // and checks its properties inside.
            target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
        // Without this, an empty folder would pass with nothing replayed.
        EXPECT_GT(files, 0) << target.name;
    }
}

}  // namespace
