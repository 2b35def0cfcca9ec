// dumaro's names, description lines and dump writer, and tossin's packet splitter,
// under any input.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "sysex_capture/dumaro.h"
#include "sysex_capture/dump_files.h"
#include "sysex_sender/tossin.h"

namespace {

bool ends_with(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A new folder for a saved file, in memory where there is one.
std::string scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& base : {std::string("/dev/shm"), std::string(tmp != nullptr ? tmp : "/tmp")}) {
        std::string dir = base + "/fuzz_dump.XXXXXX";
        if (mkdtemp(dir.data()) != nullptr) return dir;
    }
    FUZZ_CHECK(!"no folder for a saved file");
    return {};
}

}  // namespace

// Input: the file-name argument as typed.
int fuzz_dump_names(const uint8_t* data, size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    const sysex_files::DumpNames names = sysex_files::form_names(argument);
    FUZZ_CHECK(ends_with(names.filename, ".SYX") && ends_with(names.alt_filename, ".SDT"));
    FUZZ_CHECK(ends_with(names.mod_filename, ".SYX"));
    // Both files share one base: the argument, less an extension of its last component.
    const std::string base = names.filename.substr(0, names.filename.size() - 4);
    FUZZ_CHECK(names.alt_filename.substr(0, names.alt_filename.size() - 4) == base);
    FUZZ_CHECK(argument.compare(0, base.size(), base) == 0);
    if (names.extension_removed) {
        FUZZ_CHECK(argument.size() > base.size() && argument[base.size()] == '.');
        const std::string cut = argument.substr(base.size());
        FUZZ_CHECK(cut.find_first_of("/\\") == std::string::npos);
        FUZZ_CHECK(base.size() > 0 && base.back() != '/' && base.back() != '\\');
    } else {
        FUZZ_CHECK(base == argument);
    }
    // The recorded name is the base's last component, without a drive.
    const std::string name = names.mod_filename.substr(0, names.mod_filename.size() - 4);
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(ends_with(base, name));
    return 0;
}

// Input: an answer (or a name) as typed, written into each of the description's lines.
int fuzz_description_lines(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    // The line carries the text up to a NUL (the value is a C string to the format).
    const std::string shown = value.substr(0, value.find('\0'));
    std::string text = "before\r\n";
    for (const char* format : {"SYSEX-FILE-NAME: %s\n", "DEVICE-TYPE: %s\n", "WHAT: %s\n", "COMMENT: %s\n"}) {
        const std::string key(format, std::string_view(format).find(' ') + 1);
        const std::size_t from = text.size();
        sysex_files::add_text_line(text, format, value);
        FUZZ_CHECK(text.compare(0, 8, "before\r\n") == 0);
        FUZZ_CHECK(text.substr(from) == key + shown + "\r\n");
    }
    return 0;
}

// Input: one byte of mode (bit 0: a stream of unknown size, as from a pipe; bit 1: the
// size told by the directory is the next byte, as for a file that changed after it was
// looked up), then the dump file. The packets tossin makes hold at most 128 bytes and,
// with the F0 sent before them, exactly the bytes from the first F0 to the first F7;
// with a wrong size, the first of those bytes.
int fuzz_tossin_packets(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool unsized = (data[0] & 1) != 0;
    const bool wrong_size = !unsized && (data[0] & 2) != 0;
    const size_t skip = wrong_size ? 2 : 1;
    const std::string file_bytes(reinterpret_cast<const char*>(data) + skip, size - skip);
    std::FILE* file = fmemopen(const_cast<char*>(file_bytes.data()), file_bytes.size(), "rb");
    FUZZ_CHECK(file != nullptr);
    tossin::state = {};
    tossin::state.sized = !unsized;
    tossin::state.file_size = wrong_size ? data[1] : static_cast<int64_t>(file_bytes.size());
    tossin::state.bytes_left = unsized ? INT64_MAX : tossin::state.file_size;

    std::string expected;
    bool ends = false;
    if (const auto start = file_bytes.find('\xF0'); start != std::string::npos) {
        const auto end = file_bytes.find('\xF7', start);
        ends = end != std::string::npos;
        expected = file_bytes.substr(start, ends ? end - start + 1 : std::string::npos);
    }

    std::string sent;
    bool completed = false;
    if (tossin::find_start(file)) {
        sent += '\xF0';
        for (int packets = 0;; ++packets) {
            FUZZ_CHECK(packets <= static_cast<int>(file_bytes.size()));  // every packet reads on
            bool message_ended = false;
            const int16_t push = tossin::read_packet(file, message_ended);
            FUZZ_CHECK(push >= 0 && push <= tossin::kPacket);
            if (push == 0) break;
            sent.append(reinterpret_cast<const char*>(tossin::state.sbuf), static_cast<std::size_t>(push));
            if (message_ended) {
                FUZZ_CHECK(sent.back() == '\xF7');
                completed = true;
                break;
            }
        }
    }
    std::fclose(file);
    if (wrong_size) {
        FUZZ_CHECK(expected.compare(0, sent.size(), sent) == 0 && sent.size() <= expected.size());
        FUZZ_CHECK(!completed || sent == expected);
        return 0;
    }
    FUZZ_CHECK(completed == ends);
    FUZZ_CHECK(sent == expected);
    return 0;
}

// Input: the bytes of a dump as dumaro stores them (the first 16 bits, little-endian,
// repeat the input to reach past the first block). What is held, and what the save
// writes, are exactly the bytes captured.
int fuzz_dump_writer(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto repeat = static_cast<size_t>(data[0] | (data[1] << 8)) % 64 + 1;
    std::string captured;
    for (size_t r = 0; r < repeat && captured.size() < dumaro::kMaxDump; ++r)
        captured.append(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (captured.size() > dumaro::kMaxDump) captured.resize(dumaro::kMaxDump);

    dumaro::state = {};
    dumaro::state.first_half = std::make_unique<unsigned char[]>(dumaro::kHalf);
    dumaro::state.second_half = std::make_unique<unsigned char[]>(dumaro::kHalf);
    for (const char byte : captured) dumaro::store(static_cast<int16_t>(static_cast<unsigned char>(byte)));
    FUZZ_CHECK(dumaro::state.sysex_bytes == static_cast<int32_t>(captured.size()));
    const std::string held = dumaro::stored_dump();
    FUZZ_CHECK(held == captured);

    const std::string folder = scratch_dir();
    const std::string path = folder + "/dump.SYX";
    std::string reason;
    FUZZ_CHECK(sysex_files::save_file(path, held, reason));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    std::string written(captured.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    std::filesystem::remove_all(folder);
    FUZZ_CHECK(written == captured);
    return 0;
}
