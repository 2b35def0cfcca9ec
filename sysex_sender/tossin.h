// TOSSIN: sends a dump file to an instrument in paced packets of 128 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi_driver/vapi.h"
#include "platform/progress.h"

namespace tossin {

constexpr int kPacket = 128;
constexpr int16_t kTxEntries = 5000;
constexpr std::size_t kSeekBlock = std::size_t{64} * 1024;
// The pause before each packet, in milliseconds: the default and the least, and the most.
constexpr int16_t kMinDelay = 10;
constexpr int16_t kMaxDelay = 10000;

struct State {
    int16_t out_port = 0;
    bool dump_open = false;  // the dump file was opened (file_flag)
    // Sizes and positions in 64 bits: a dump file may be larger than 2 GiB.
    int64_t bytes_left = 0;  // of the dump file, not read yet (whats_left)
    int64_t file_size = 0;   // the dump file's: from the directory, else from the open file (ff_fsize)
    bool sized = true;       // false for a stream whose size cannot be told: read to its end
    VXPI_STATS driver_stats{};
    unsigned char vapi_stack[256] = {};
    int16_t buf[kTxEntries] = {};
    unsigned char sbuf[kPacket] = {};
    unsigned char seek_buf[kSeekBlock] = {};  // the bytes looked through for the first F0
    int64_t sysex_bytes = 0;
    bool failed = false;  // the send could not be done (an early end of the file, a transmission error): exit code 1
    platform::ProgressLine progress;  // on a terminal only
};
extern State state;

int16_t set_filter(const std::string& word);
// The pause asked by a delay argument: its leading digits, kept within 10 to 10,000 ms.
int16_t delay_from(std::string_view delay_time);
// Times of the packet before the pause: its deadline, and when it really went.
struct PacketTime {
    int64_t deadline_us;
    int64_t sent_us;
};
// When the pause before the next packet ends: one delay after the last deadline, so a
// late wake-up does not carry over and a thousand packets take a thousand delays; but
// never less than a delay, less the slack, after the last packet really went. The slack
// is small enough that the pause after a late wake-up still ends within half a
// millisecond of the delay: one late wake-up makes one uneven pause, not two.
int64_t next_deadline(PacketTime last, int16_t delay_value);
constexpr int64_t kSlackUs = 400;
// The send step's reading of the dump, apart from the sending. Seeking the start: reads
// up to and with the first F0, each byte taken from bytes_left; false when the file
// ends first or a quit signal came. Within the size a file was found to have it reads
// blocks and leaves the file just after the F0; beyond it (a stream, a file that grew)
// a byte at a time, so it never waits for bytes it does not need.
bool find_start(std::FILE* file);
// The next packet into sbuf: answers how many of its bytes go (push), at most kPacket,
// and sets message_ended when the first F7 ends it; 0 when the file ended before a whole
// packet could be read.
int16_t read_packet(std::FILE* file, bool& message_ended);
// The progress line: bytes sent of total (total < 0: size unknown), the share, and the
// time the pauses before the remaining packets take.
struct Progress {
    int64_t sent;
    int64_t total;
    int16_t delay_value;
};
std::string progress_text(const Progress& progress);
int16_t send_sysex(std::FILE* file, int16_t delay_value);
// The program: banner, driver check, arguments, send. Returns the exit code.
int main(int argc, char** argv);

}  // namespace tossin
