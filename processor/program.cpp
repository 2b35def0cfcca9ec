// The frame of korval: banner, usage, driver check, arguments, summary, loop.
#include <cstdio>
#include <string>

#include "korval.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/wait.h"

using platform::screen_printf;

namespace korval {
namespace {

// Kept as text because both places that print it, the banner and --version, use %s.
constexpr const char* kVersion = "1.0";
// run() prints it after usage() when --help was given; a start without arguments shows the usage
// alone.
constexpr const char* kDriverHelp =
    "\n   MIDI ports: korval reads MIDI input 1 and writes MIDI output 1 of the driver that\n"
    "   VAPI_DRIVER chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n";

// The first call leaves its line open, so the second finishes it; the last one ends with a blank
// line that sets off what follows.
void banner() {
    screen_printf("\nMIDI Korval - MSDOS version %s", kVersion);
    screen_printf(" - (c) 1992\n");
    screen_printf("*  Supports V22/V24/MPU401/PAIA/Sound-Blaster MIDI %s\n", "interfaces with");
    screen_printf("   appropriate VAPI/SAPI/TAPI driver installed\n\n");
}

// The letters are those set_filter() reads, and several may share one dash: -3m centres at 115 and
// gives a random span of 17, which is the +- 8 shown here.
void usage() {
    screen_printf("   Usage:     KORVAL [filename] [-options]\n\n");
    screen_printf("   filename:  A definition file - extension = .KVF\n");
    screen_printf("   options:   1,2,3,4  = Center Velocity at 80, 100, 115 or 127\n");
    screen_printf("              s  = small  random velocity variation +-  4\n");
    screen_printf("              m  = medium random velocity variation +-  8\n");
    screen_printf("              l  = large  random velocity variation +- 16\n");
    screen_printf("              a  = Active Sense filtered out completely\n");
    screen_printf("              c  = MIDI CLOCK filtered out completely\n");
    screen_printf("              d  = display actions - use only for debugging\n");
    screen_printf("              t  = thru mode - use any selected options\n");
    screen_printf("\n   Examples of use:\n\n");
    screen_printf("   C> KORVAL  -3m          E:PERF> KORVAL mods_kx5\n");
    screen_printf("   B> KORVAL  -1sca        E:STUDIO> KORVAL rec_drum -c\n\n");
    screen_printf("   NOTE:  Please see documentation for other options, such %s\n", "as Channel");
    screen_printf("          Bump, Splits, Velocity Mods and %s\n", "Alter Controller Messages.");
}

}  // namespace

// Lines of at most 131 characters, line end included; a longer line comes in pieces.
// A CR just before the line end belongs to the line end, so DOS files read alike.
constexpr std::size_t kLinePiece = 131;

// Collects bytes into a piece and hands it to parse_line() at a line end or at kLinePiece
// characters. A line of 200 characters plus its line end thus arrives as two pieces, of 131 and
// 70. A bad line is reported and reading goes on. The file stays open; the caller closes it.
void read_definition_file(std::FILE* file) {
    std::string piece;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\r') {
            // One byte of look-ahead decides what the CR means. CR LF is stored as a single '\n';
            // otherwise the byte is pushed back, to be read again by the next turn, and the CR
            // stays in the text as an ordinary character.
            const int next = std::fgetc(file);
            if (next == '\n') {
                piece += '\n';
            } else {
                if (next != EOF) std::ungetc(next, file);
                piece += '\r';
                // A lone CR does not end a line, but it counts towards the length, so a piece it
                // fills is still handed over.
                if (piece.size() < kLinePiece) continue;
            }
        } else {
            piece += static_cast<char>(c);
            if (c != '\n' && piece.size() < kLinePiece) continue;
        }
        if (parse_line(piece) == -1) screen_printf("\n++ Above Error in .KVF file at Line # %d", state.file_line);
        piece.clear();
        platform::screen_sync(false);
        // A file that never ends (a device, a pipe) must not hold the program.
        if (platform::interrupted()) return;
    }
    if (platform::interrupted()) return;  // the read was broken off: not a last line
    // A last line without a line end is still in piece when the loop stops, and is parsed here.
    if (!piece.empty() && parse_line(piece) == -1)
        screen_printf("\n++ Above Error in .KVF file at Line # %d", state.file_line);
}

namespace {

// False after the fatal message.
bool take_file_word(const std::string& xinfo, std::string& filename) {
    // Only the last part of the path is tested, so a dot in a directory name, as in ../mods, is
    // accepted.
    if (platform::base_name(xinfo).find('.') != std::string_view::npos) {
        screen_printf("\n++ Fatal Error: Filename has an extension; %s\n", xinfo.c_str());
        screen_printf("\n   Please restart without a '.' in the filename");
        return false;
    }
    filename = platform::with_extension(xinfo, ".KVF");
    std::FILE* ptr = platform::open_input(filename);
    if (ptr == nullptr) {
        screen_printf("++ Fatal Error: Cannot open requested file: %s\n", filename.c_str());
        return false;
    }
    // Set once the file is open, whatever its lines hold: definition errors are reported, yet the
    // function returns true and the start goes on.
    state.file_flag = 1;
    read_definition_file(ptr);
    std::fclose(ptr);
    return true;
}

// Port numbers are stored from 0 and shown from 1, so port 0 needs a count of at least 1. The
// statistics must be fetched before either comparison.
bool ports_usable() {
    vxpi_stats(&state.driver_stats);
    if (!(state.driver_stats.inputs > state.in_port)) {
        screen_printf("++ Error: Input port %d is not valid for device.\n", state.in_port + 1);
        screen_printf("   This MIDI device does not support more than 1 port.\n");
        return false;
    }
    // An output port beyond the count is still accepted when vxpi_sound_enquire() returns
    // something for it; the call is made only in that case.
    if (!(state.driver_stats.outputs > state.out_port) && vxpi_sound_enquire(state.out_port) == nullptr) {
        screen_printf("++ Error: Output port %d is not valid for device.\n", state.out_port + 1);
        screen_printf("   This MIDI device does not support more than 1 port.\n");
        return false;
    }
    return true;
}

// Gives the exit code: 0 for information, a quit or a normal end, 1 for a failed start or a run
// that set state.failed. It leaves by many returns, so the screen and terminal are put back by
// korval_main() and not here.
int run(int argc, char** argv) {
    // Long options are looked for first, so "--help" is not read as the option letters l, p.
    if (platform::word_given(argc, argv, "--version")) {
        screen_printf("MIDI Korval - MSDOS version %s - (c) 1992\n", kVersion);
        return 0;
    }
    banner();
    if (argc < 2 || platform::word_given(argc, argv, "--help")) {
        usage();
        if (argc >= 2) screen_printf("%s", kDriverHelp);
        return 0;
    }
    const char* drv_str = vapi_id();
    if (drv_str == nullptr) {
        screen_printf("Error: no Vapi driver found\n");
        screen_printf("Please run the appropriate .COM file for your interface, then ");
        screen_printf("restart\n");
        return 1;
    }
    // The defaults must be in place before the arguments are read, since letters and definition
    // files write over them; called later, it would wipe out the note maps and bumps they set.
    init_globals();
    std::string filename;
    for (int i = 1; i < argc; ++i) {
        const std::string xinfo = argv[i];
        if (xinfo.empty() || xinfo[0] != '-') {
            if (!take_file_word(xinfo, filename)) return 1;
        } else {
            // Arguments are taken from left to right, and for velocity and random letters the
            // first given counts: after -1, a later -3 leaves the centre at 80.
            set_filter(xinfo);
        }
        if (platform::interrupted()) {
            // Asked to quit while reading the definitions: as the quit key does later.
            quit_message();
            return 0;
        }
    }
    // With several files named, filename holds the last one.
    if (state.file_flag == 1) screen_printf("\nFinished Parsing File : %s\n", filename.c_str());
    if (!ports_usable()) return 1;
    // Waits until all arguments are read, because the offsets are drawn from the final random
    // span; without a span it does nothing.
    set_random();
    screen_printf("%s Starting KORVAL Processor.... Enter ESC to quit %s", "---------------", "--------------");
    print_summary();
    screen_printf("\n%s Starting MIDI data processing %s\n", "-----------------------<", ">-----------------------");
    loop_function();
    return state.failed ? 1 : 0;
}

}  // namespace

// Reports the settings after all arguments are read. Channels are stored from 0 and printed from
// 1, and -1 marks a channel or value that was not given.
void print_summary() {
    screen_printf("\n** Options declared (manually or from .KVF file):");
    if (state.thru_flag == 1) screen_printf("\n* Thru Mode");
    if (state.xdebug == 1) screen_printf("\n* Display mode (Debug option) enabled %s", " -> Slow throughput.");
    // cb_cnt is the index of the last bump, not their number, hence the <=; at -1 nothing is
    // printed. The controller and split counters below are also last indexes, so 1 is added to
    // print a count.
    for (int i = 0; i <= state.cb_cnt; ++i)
        screen_printf("\n* Channel Bump: # %2d -> # %2d", state.cb[i].ichan + 1, state.cb[i].ochan + 1);
    if (state.show_active == 0) screen_printf("\n* Active Sense has been totally removed from the stream.");
    if (state.show_clock == 0) screen_printf("\n* MIDI CLOCK has been totally removed from the stream.");
    if (state.remap_flag == 1) screen_printf("\n* MIDI Notes have been remapped.");
    if (state.cremap_flag == 1) screen_printf("\n* %d MIDI Controller value(s) remapped.", state.cr_cnt + 1);
    if (state.split_flag == 1)
        screen_printf("\n* %d MIDI Keyboard Split(s) defined against MIDI channel %d", state.sp_cnt + 1,
                      state.sp_chan + 1);
    // Both filters share one channel, and the line is built in pieces: the heading, one or both
    // kinds of data, then the channel.
    if (state.filt_chan != -1 && (state.filt_after == 1 || state.filt_pitch == 1)) {
        screen_printf("\n* Filter out ");
        if (state.filt_after == 1) screen_printf(": All After Touch Data ");
        if (state.filt_pitch == 1) screen_printf(": All Pitch Bend Data ");
        screen_printf(": MIDI Channel %d", state.filt_chan + 1);
    }
    if (state.trans_flag == 1)
        screen_printf("\n* Transpose Notes by %d semi-tones on MIDI channel %d", state.tr_val, state.tr_chan + 1);
    if (state.vel_chan != -1) screen_printf("\n* NOTE ON Velocity Scaling only on MIDI channel %d", state.vel_chan + 1);
    if (state.velocity != -1) {
        screen_printf("\n* NOTE ON velocity centered around: %d", state.velocity);
        // The span counts the offsets from lowest to highest with zero among them, so half of what
        // remains is the reach: 9 gives 4, 17 gives 8 and 33 gives 16. It is shown only along with
        // a velocity centre.
        if (state.xrandom != -1) screen_printf(", with random velocity +- %d", (state.xrandom - 1) / 2);
    }
}

// Signals and keys are set up before run(), and the flush and terminal restore follow it, so each
// return path in run() gets the same ending. The screen is flushed first, so that held text is out
// before the terminal changes back.
int korval_main(int argc, char** argv) {
    platform::install_quit_signals();
    // Raw keys from the start: a quit key also ends a wait for a definition file.
    platform::open_keys(kQuitKeys);
    const int code = run(argc, argv);
    platform::screen_flush();
    platform::restore_terminal();
    return code;
}

}  // namespace korval
