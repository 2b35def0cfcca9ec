/*
 * Checks the names that form_names derives from one argument and the text that add_text_line
 * appends for a description. The name cases sit in a table: filename and alt_filename keep the
 * drive and directories and differ only in extension, while mod_filename drops both. The
 * description test builds one string over several calls and compares it whole, so order and line
 * ends are checked together.
 */
#include <gtest/gtest.h>

#include <string>

#include "sysex_capture/dump_files.h"

namespace {

TEST(SysexFilesNames, FormedFromTheArgument) {
    struct Case {
        std::string argument, filename, alt_filename, mod_filename;
        // True when an extension was cut before the new one went on: "patch.mid" gives true, but
        // ".hidden" gives false because its leading dot belongs to the name.
        bool removed;
    } cases[] = {
        {"b:mmt8dmp1", "b:mmt8dmp1.SYX", "b:mmt8dmp1.SDT", "mmt8dmp1.SYX", false},
        {"dumps\\esq1_05.syx", "dumps\\esq1_05.SYX", "dumps\\esq1_05.SDT", "esq1_05.SYX", true},
        {".hidden", ".hidden.SYX", ".hidden.SDT", ".hidden.SYX", false},
        {"dumps/.hidden", "dumps/.hidden.SYX", "dumps/.hidden.SDT", ".hidden.SYX", false},
        // Only the last component carries an extension.
        {"c:\\my.dir\\patch", "c:\\my.dir\\patch.SYX", "c:\\my.dir\\patch.SDT", "patch.SYX", false},
        {"../dumps/x", "../dumps/x.SYX", "../dumps/x.SDT", "x.SYX", false},
        {"./x", "./x.SYX", "./x.SDT", "x.SYX", false},
        {"my.dir/patch.mid", "my.dir/patch.SYX", "my.dir/patch.SDT", "patch.SYX", true},
        // "/" separates directories in the recorded name as "\" does.
        {"b:/dumps/x", "b:/dumps/x.SYX", "b:/dumps/x.SDT", "x.SYX", false},
        {"Mixed.Case.Syx", "Mixed.Case.SYX", "Mixed.Case.SDT", "Mixed.Case.SYX", true},
        // A drive is one letter and a colon at the start; any other colon is part of the name.
        {"B:patch", "B:patch.SYX", "B:patch.SDT", "patch.SYX", false},
        {"patch-12:30", "patch-12:30.SYX", "patch-12:30.SDT", "patch-12:30.SYX", false},
        {"ab:x", "ab:x.SYX", "ab:x.SDT", "ab:x.SYX", false},
        {"1:x", "1:x.SYX", "1:x.SDT", "1:x.SYX", false},
        {":x", ":x.SYX", ":x.SDT", ":x.SYX", false},
        {"dumps/b:x", "dumps/b:x.SYX", "dumps/b:x.SDT", "b:x.SYX", false},
        {"b:c:x", "b:c:x.SYX", "b:c:x.SDT", "c:x.SYX", false},
        {"b:set 12:30.mid", "b:set 12:30.SYX", "b:set 12:30.SDT", "set 12:30.SYX", true},
    };
    for (const auto& c : cases) {
        const auto names = sysex_files::form_names(c.argument);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // argument tells which row failed.
        EXPECT_EQ(names.filename, c.filename) << c.argument;
        EXPECT_EQ(names.alt_filename, c.alt_filename) << c.argument;
        EXPECT_EQ(names.mod_filename, c.mod_filename) << c.argument;
        EXPECT_EQ(names.extension_removed, c.removed) << c.argument;
    }
}

TEST(SysexFilesNames, LongArgumentsAreKeptWhole) {
    // With "dumps/" this makes 506 characters before ".bin", so a result cut to a shorter length
    // fails the comparison.
    const std::string base = "dumps/" + std::string(500, 'n');
    const auto names = sysex_files::form_names(base + ".bin");
    EXPECT_EQ(names.filename, base + ".SYX");
    EXPECT_EQ(names.mod_filename, std::string(500, 'n') + ".SYX");
}

TEST(SysexFilesDescription, LinesEndWithCarriageReturnAndLineFeed) {
    std::string text;
    sysex_files::add_text_line(text, "WHAT: %s\n", "");
    // The value holds its own "%" sequences, which must come out literally and not be taken as
    // part of the format.
    sysex_files::add_text_line(text, "COMMENT: %s\n", "100% sure, %s kept");
    const std::string long_value(5000, 'v');
    sysex_files::add_text_line(text, "DEVICE-TYPE: %s\n", long_value);
    EXPECT_EQ(text, "WHAT: \r\nCOMMENT: 100% sure, %s kept\r\nDEVICE-TYPE: " + long_value + "\r\n");
}

}  // namespace
