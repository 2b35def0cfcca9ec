// Runs korval's real processing on bytes without a driver: sent bytes go to a sink,
// screen output to a string.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processor/korval.h"

namespace korval_test {

class Korval : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // Reads definition lines (each given without its line end) as a file would.
    void define(const std::vector<std::string>& lines);
    void options(const std::string& word) { korval::set_filter(word); }
    // Feeds the bytes ("90 3c 40"; "!" where input was lost) and returns what was sent,
    // in the same notation.
    std::string feed(const std::string& hex);
    // Ends the run as the loop does (ended_by: how the input ended) and returns what the
    // release of the notes left sounding sent.
    std::string release(int16_t ended_by = VAPI_OK);
    // From now on the output answers status for every byte (0: takes them again).
    static void output_answers(int16_t status);
    // The processor of the run, made at SetUp over korval::settings, reporting as it
    // does on the program's thread.
    korval::Processor& processor() { return *processor_; }
    std::string screen;  // everything printed since SetUp

private:
    korval::SaidReports reports_;
    std::unique_ptr<korval::Processor> processor_;
};

}  // namespace korval_test
