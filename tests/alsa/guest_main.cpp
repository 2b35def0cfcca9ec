// main() of the live ALSA tests. Where the machine has an ALSA sequencer the tests run
// here. Where it has none, ctest's fixture (guest_run.sh) has first run this binary in
// a QEMU guest that has one, with VAPI_GUEST_RECORD=FILE: each test's outcome went to
// FILE, one line each. Run then with VAPI_GUEST_RESULTS=DIR, each test reports the
// outcome the guest recorded for it: passed, failed with the guest's messages, or
// skipped with the reason (also when the guest could not start at all: DIR/skipped).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// In the guest: "Suite.Name<TAB>passed|failed|skipped<TAB>messages" for each test, written
// as it ends, so a crash leaves the outcomes before it.
class Recorder : public ::testing::EmptyTestEventListener {
public:
    explicit Recorder(const char* path) : file_(path, std::ios::trunc) {}

private:
    void OnTestStart(const ::testing::TestInfo& /*info*/) override { messages_.clear(); }
    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (part.type() == ::testing::TestPartResult::kSuccess) return;
        if (!messages_.empty()) messages_ += "\n";
        if (part.file_name() != nullptr) messages_ += std::string(part.file_name()) + ":" + std::to_string(part.line_number()) + ": ";
        messages_ += part.message();
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const auto* result = info.result();
        const char* outcome = result->Skipped() ? "skipped" : result->Failed() ? "failed" : "passed";
        file_ << info.test_suite_name() << "." << info.name() << "\t" << outcome << "\t" << escape(messages_) << "\n"
              << std::flush;
    }
    std::ofstream file_;
    std::string messages_;
};

std::string read_all(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// On the host: what the guest recorded for each test named by --gtest_filter (as ctest
// runs them, one exact name; "*" for all recorded).
int replay(const std::string& dir, const std::string& binary) {
    std::map<std::string, std::pair<std::string, std::string>> outcomes;
    std::istringstream lines(read_all(dir + "/" + binary + ".results"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
        if (tab2 == std::string::npos) continue;
        outcomes[line.substr(0, tab1)] = {line.substr(tab1 + 1, tab2 - tab1 - 1), unescape(line.substr(tab2 + 1))};
    }
    std::string skipped = read_all(dir + "/skipped");
    while (!skipped.empty() && skipped.back() == '\n') skipped.pop_back();
    std::vector<std::string> names;
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter == "*") {
        for (const auto& [name, outcome] : outcomes) names.push_back(name);
    } else {
        std::istringstream parts(filter);
        for (std::string name; std::getline(parts, name, ':');) names.push_back(name);
    }
    int failed = 0;
    for (const auto& name : names) {
        std::printf("[ RUN      ] %s (in the ALSA guest)\n", name.c_str());
        const auto found = outcomes.find(name);
        if (found == outcomes.end()) {
            if (!skipped.empty()) {
                std::printf("[  SKIPPED ] %s: %s\n", name.c_str(), skipped.c_str());
                continue;
            }
            std::printf("the guest recorded no outcome for it; its output: %s/%s.log\n[  FAILED  ] %s\n", dir.c_str(),
                        binary.c_str(), name.c_str());
            ++failed;
            continue;
        }
        const auto& [outcome, messages] = found->second;
        if (!messages.empty()) std::printf("%s\n", messages.c_str());
        if (outcome == "passed") {
            std::printf("[       OK ] %s\n", name.c_str());
        } else if (outcome == "skipped") {
            std::printf("[  SKIPPED ] %s\n", name.c_str());
        } else {
            std::printf("[  FAILED  ] %s\n", name.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* results = std::getenv("VAPI_GUEST_RESULTS");
    if (results != nullptr && *results != '\0' && ::access("/dev/snd/seq", F_OK) != 0 && !GTEST_FLAG_GET(list_tests)) {
        const std::string self = argv[0];
        return replay(results, self.substr(self.rfind('/') + 1));
    }
    if (const char* record = std::getenv("VAPI_GUEST_RECORD"); record != nullptr && *record != '\0')
        ::testing::UnitTest::GetInstance()->listeners().Append(new Recorder(record));
    return RUN_ALL_TESTS();
}
