// Every text korval prints, as the printf formats they are. Their wording, spelling
// mistakes included, is the system's own and must not be corrected; only the texts
// marked "ours" were added here.
#pragma once

namespace korval::texts {

// Being inline, these arrays are one object shared by all sources that include the header. This
// one is text, not a number, to fit the %s in kBanner.
inline constexpr char kVersion[] = "1.0";
// The second argument of kBanner, after the version.
inline constexpr char kMark[] = "(c) 1992";

// Banner and usage.
// Also the line of --version, without its blank line.
inline constexpr char kBanner[] = "\nMIDI Korval - MSDOS version %s - %s\n";
// The %s takes kInterfacesWith, and kDriverNeeded carries the sentence on to the next line, so the
// three belong together and in this order.
inline constexpr char kSupports[] = "*  Supports V22/V24/MPU401/PAIA/Sound-Blaster MIDI %s\n";
inline constexpr char kInterfacesWith[] = "interfaces with";
// Ends with two line ends, which leaves a blank line before the usage or the first message.
inline constexpr char kDriverNeeded[] = "   appropriate VAPI/SAPI/TAPI driver installed\n\n";
inline constexpr char kUsage[] = "   Usage:     KORVAL [filename] [-options]\n\n";
inline constexpr char kUsageFilename[] = "   filename:  A definition file - extension = .KVF\n";
// The four numbers must agree with velocity_letter(), where 1 sets 80, 2 sets 100, 3 sets 115 and
// 4 sets 127.
inline constexpr char kUsageVelocity[] = "   options:   1,2,3,4  = Center Velocity at 80, 100, 115 or 127\n";
// This and the next two widths follow from the spans in random_letter(): (9 - 1) / 2 is 4, (17 -
// 1) / 2 is 8 and (33 - 1) / 2 is 16. A changed span needs a changed text here.
inline constexpr char kUsageSmall[] = "              s  = small  random velocity variation +-  4\n";
inline constexpr char kUsageMedium[] = "              m  = medium random velocity variation +-  8\n";
inline constexpr char kUsageLarge[] = "              l  = large  random velocity variation +- 16\n";
inline constexpr char kUsageActive[] = "              a  = Active Sense filtered out completely\n";
inline constexpr char kUsageClock[] = "              c  = MIDI CLOCK filtered out completely\n";
inline constexpr char kUsageDisplay[] = "              d  = display actions - use only for debugging\n";
inline constexpr char kUsageThru[] = "              t  = thru mode - use any selected options\n";
inline constexpr char kExamples[] = "\n   Examples of use:\n\n";
inline constexpr char kExample1[] = "   C> KORVAL  -3m          E:PERF> KORVAL mods_kx5\n";
// The letters of -1sca combine: centre 80, small variation, no clock and no Active Sense.
inline constexpr char kExample2[] = "   B> KORVAL  -1sca        E:STUDIO> KORVAL rec_drum -c\n\n";
// kNote takes kNoteArgument and kNoteEnd takes kNoteEndArgument; printed in turn, they form one
// sentence over two lines.
inline constexpr char kNote[] = "   NOTE:  Please see documentation for other options, such %s\n";
inline constexpr char kNoteArgument[] = "as Channel";
inline constexpr char kNoteEnd[] = "          Bump, Splits, Velocity Mods and %s\n";
inline constexpr char kNoteEndArgument[] = "Alter Controller Messages.";
// --help (ours).
inline constexpr char kDriverHelp[] =
    "\n   MIDI ports: korval reads MIDI input 1 and writes MIDI output 1 of the driver that\n"
    "   VAPI_DRIVER chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n";

// Driver and port checks.
inline constexpr char kNoDriver[] = "Error: no Vapi driver found\n";
// Has no line end: kRestart must follow to finish the sentence.
inline constexpr char kRunCom[] = "Please run the appropriate .COM file for your interface, then ";
inline constexpr char kRestart[] = "restart\n";
// The number is the port as the user counts it, so callers add 1 to the stored port; port 0 is
// reported as 1.
inline constexpr char kBadInput[] = "++ Error: Input port %d is not valid for device.\n";
inline constexpr char kBadOutput[] = "++ Error: Output port %d is not valid for device.\n";
// The second line for a bad input port as well as for a bad output port.
inline constexpr char kOnePort[] = "   This MIDI device does not support more than 1 port.\n";

// Definition files named on the command line.
inline constexpr char kExtension[] = ".KVF";
inline constexpr char kHasExtension[] = "\n++ Fatal Error: Filename has an extension; %s\n";
// Starts with a line end although kHasExtension already finished its line, so a blank line
// separates them. It ends without one, and the screen line stays open.
inline constexpr char kRestartWithoutDot[] = "\n   Please restart without a '.' in the filename";
inline constexpr char kCannotOpen[] = "++ Fatal Error: Cannot open requested file: %s\n";
// Points back to the error text printed before it, so it must come after the detailed message and
// not in front of it.
inline constexpr char kAboveError[] = "\n++ Above Error in .KVF file at Line # %d";
inline constexpr char kFinishedParsing[] = "\nFinished Parsing File : %s\n";

// Definition-file lines.
inline constexpr char kMissingFunction[] = "\n++ Error, Missing function description 'xy:'";
inline constexpr char kUnknownType[] = "\n++ Error - Unknown type of data; '%s'";
// Takes the count as an int first, then the text it was read from; swapped arguments would make %s
// read a number as an address.
inline constexpr char kExpectedTwo[] = "\n++ Error: Expected 2 numbers, got %d (%s)\n";
// Takes both numbers of the pair, not only the one out of range, so that the user can find the
// line.
inline constexpr char kGreaterThan127[] = "\n++ Error: Value Greater than 127 supplied; %d->%d";
inline constexpr char kLessThan0[] = "\n++ Error: Value less than 0 supplied; %d->%d";
inline constexpr char kBadCbFirst[] = "\n++ Error, Invalid CB: First Channel Argument; %s";
inline constexpr char kTooManyBumps[] = "\n++ Error, More than %d Channel Bumps defined";
inline constexpr char kBadCbSecond[] = "\n++ Error, Invalid CB: Second Channel Argument; %s";
inline constexpr char kBadNrChannel[] = "\n++ Error, Invalid NR: Channel Argument; %s";
inline constexpr char kTooManyRemaps[] = "\n++ Error, More than %d Note Remaps defined";
inline constexpr char kBadNrNotes[] = "\n++ Error, Invalid NR: Note # Arguments; %s";
// The %s takes kPastTheFirst and the %d the limit, which reads as "Ignoring all past the first"
// and the number.
inline constexpr char kTooManyCr[] = "\n++ Error: Too many CR: values defined, Ignoring all %s %d";
inline constexpr char kPastTheFirst[] = "past the first";
// Six hexadecimal values in two groups of three. In a scanf each %2x takes at most two digits and
// stores into an unsigned int, so smaller variables would be overrun; in a printf it pads to two
// columns.
inline constexpr char kCrFormat[] = "%2x %2x %2x  %2x %2x %2x";
inline constexpr char kCrNotB[] = "\n++ Error: CR: Must start off with a 'B'";
inline constexpr char kCrCount[] = "/n++ Error: CR: Too Many/Too Few Arguments - Must have 6;";
// Continues the line kCrCount leaves open, adding a space and the text in question.
inline constexpr char kCrCountText[] = " %s";
// A replacement value above 7F (ours).
inline constexpr char kCrAbove7f[] = "\n++ Error: CR: value above 7F hex; %s";
inline constexpr char kBadScChannel[] = "\n++ Error, Invalid SC: Channel Argument; %s";
inline constexpr char kBadSpChannel[] = "\n++ Error, Invalid SP: Channel Argument; %s";
// Takes text, since there may be no number to show, while the two range messages after it take an
// int. Together those two state a range of 1 to 63.
inline constexpr char kVrBad[] = "\n++ Error: 'VR:' value bad: %s";
inline constexpr char kVrAbove63[] = "\n++ Error: 'VR:' value > 63: %d";
inline constexpr char kVrBelow1[] = "\n++ Error: 'VR:' value < 1: %d";
// Also the message of a bad "VC:" channel.
inline constexpr char kVsBad[] = "\n++ Error: 'VS:' value bad: %s";
// With the next message it states a range of 1 to 127, which leaves out 0: a NOTE ON with velocity
// 0 counts as a note-off in MIDI.
inline constexpr char kVsAbove127[] = "\n++ Error: 'VS:' value > 127: %d";
inline constexpr char kVsBelow1[] = "\n++ Error: 'VS:' value < 1: %d";
inline constexpr char kTrBad[] = "\n++ Error: 'TR:' value bad: %s";
// The bounds are worded as exclusive: 23 and -23 are the furthest values the two messages describe
// as allowed.
inline constexpr char kTrTooHigh[] = "\n++ Error: 'TR:' value too high (< 24) : %d";
inline constexpr char kTrTooLow[] = "\n++ Error: 'TR:' value too low (> -24) : %d";
inline constexpr char kFlBad[] = "\n++ Error: 'FL:' value bad: %s";

// Start of processing and the summary of declared options.
inline constexpr char kStarting[] = "%s Starting KORVAL Processor.... Enter ESC to quit %s";
inline constexpr char kStartingBefore[] = "---------------";
inline constexpr char kStartingAfter[] = "--------------";
inline constexpr char kDeclared[] = "\n** Options declared (manually or from .KVF file):";
inline constexpr char kThruMode[] = "\n* Thru Mode";
inline constexpr char kDisplayMode[] = "\n* Display mode (Debug option) enabled %s";
inline constexpr char kSlowThroughput[] = " -> Slow throughput.";
// Both channels are printed from 1, and %2d keeps 1 to 16 in one column.
inline constexpr char kChannelBump[] = "\n* Channel Bump: # %2d -> # %2d";
inline constexpr char kActiveRemoved[] = "\n* Active Sense has been totally removed from the stream.";
inline constexpr char kClockRemoved[] = "\n* MIDI CLOCK has been totally removed from the stream.";
inline constexpr char kNotesRemapped[] = "\n* MIDI Notes have been remapped.";
// Takes a count. The summary holds the index of the last entry, so it passes that plus 1.
inline constexpr char kControllersRemapped[] = "\n* %d MIDI Controller value(s) remapped.";
inline constexpr char kSplits[] = "\n* %d MIDI Keyboard Split(s) defined against MIDI channel %d";
// Opens a line that the next three complete, each bringing its own colon. With both filters it
// reads: Filter out : All After Touch Data : All Pitch Bend Data : MIDI Channel 3.
inline constexpr char kFilterOut[] = "\n* Filter out ";
inline constexpr char kFilterAfter[] = ": All After Touch Data ";
inline constexpr char kFilterPitch[] = ": All Pitch Bend Data ";
inline constexpr char kFilterChannel[] = ": MIDI Channel %d";
inline constexpr char kTranspose[] = "\n* Transpose Notes by %d semi-tones on MIDI channel %d";
inline constexpr char kVelocityChannel[] = "\n* NOTE ON Velocity Scaling only on MIDI channel %d";
inline constexpr char kVelocityCentre[] = "\n* NOTE ON velocity centered around: %d";
// Has no leading line end because it continues kVelocityCentre: centered around: 115, with random
// velocity +- 8.
inline constexpr char kVelocityRandom[] = ", with random velocity +- %d";
inline constexpr char kProcessing[] = "\n%s Starting MIDI data processing %s\n";
inline constexpr char kProcessingBefore[] = "-----------------------<";
inline constexpr char kProcessingAfter[] = ">-----------------------";

// The processing loop.
inline constexpr char kOpenError[] = "++ VAPI v1_open -> %d\n";
inline constexpr char kRxOpenError[] = "++ VAPI Rx open Error -> %d\n";
inline constexpr char kTxOpenError[] = "++ VAPI Tx open Error -> %d\n";
inline constexpr char kInputError[] = "++ Fatal MIDI Input Error : %d\n";
// Received bytes were lost before korval could process them (ours).
inline constexpr char kOverrun[] = "++ MIDI Input Overrun -> %d\n";
inline constexpr char kFinished[] = "\n%s Finished Korvaling MIDI port data %s\n";
inline constexpr char kFinishedBefore[] = "-----------------------";
inline constexpr char kFinishedAfter[] = "----------------------";
// Each byte of a message has its own text, so the line tells how far the message got.
// release_notes() hands them to put_checked() in the order status, note, velocity, and stops at
// the first that fails.
inline constexpr char kOutput3_1[] = "++ (3byte:1) MIDI Output Error : %d\n";
inline constexpr char kOutput3_2[] = "++ (3byte:2) MIDI Output Error : %d\n";
inline constexpr char kOutput3_3[] = "++ (3byte:3) MIDI Output Error : %d\n";
inline constexpr char kOutput2_1[] = "++ (2byte:1) MIDI Output Error : %d\n";
inline constexpr char kOutput2_2[] = "++ (2byte:2) MIDI Output Error : %d\n";
inline constexpr char kOutput1_1[] = "++ (1byte:1) MIDI Output Error : %d\n";
inline constexpr char kOutputSystem[] = "++ (system_send) MIDI Output Error : %d\n";
// Bytes held for the output that could not be written at the end of the run (ours).
inline constexpr char kOutputFlush[] = "++ (flush) MIDI Output Error : %d\n";
// Output errors of the driver's thread beyond what its mailbox could hold (ours).
inline constexpr char kMoreOutputErrors[] = "++ %llu more MIDI Output Errors\n";
// What an input loss made korval drop, on standard error (ours). A SysEx's size counts
// the bytes of it that arrived: those passed on before the loss and those after it.
inline constexpr char kSysexCut[] = "korval: a SysEx of %llu bytes was cut after %llu bytes: input lost\n";
// The same where nothing of it came after the loss (ours).
inline constexpr char kSysexCutShort[] = "korval: a SysEx was cut after %llu bytes: input lost\n";
// The %llu needs an unsigned long long; a narrower argument must be cast. kCutTexts lists the four
// loss texts by position, so their order there matters as much as the formats here.
inline constexpr char kBytesDropped[] =
    "korval: %llu bytes after an input loss were dropped: the message they belonged to was not whole\n";
// Takes the number of messages first and the bytes second, both as unsigned long long.
inline constexpr char kMoreCuts[] = "korval: %llu more messages were cut by input losses, %llu bytes dropped\n";

// Message names and data labels of the trace.
inline constexpr char kProgChange[] = "PROG CHANGE";
inline constexpr char kPatch[] = "Patch #";
inline constexpr char kChanAfter[] = "CHAN AFTER";
inline constexpr char kPressure[] = "Pressure";
inline constexpr char kController[] = "CONTROLLER";
inline constexpr char kRemappedController[] = "Remapped CONTROLLER";
inline constexpr char kContNumber[] = "Cont #";
inline constexpr char kValue[] = "Value";
inline constexpr char kPolyAfter[] = "POLY AFTER";
inline constexpr char kNoteNumber[] = "Note #";
inline constexpr char kPitchBend[] = "PITCH BEND";
// A pitch bend sends its low seven bits first. LSB 0 with MSB 64 is 64 * 128 = 8192, the centre
// position.
inline constexpr char kLsb[] = "LSB";
inline constexpr char kMsb[] = "MSB";

// The trace.
inline constexpr char kReceived[] = "\n->> ";
// As wide as kReceived, so the text after either mark starts in the same column.
inline constexpr char kReceivedRunning[] = "\n-S> ";
// The value is printed in hexadecimal by %x, which expects an unsigned int, and the text follows
// it.
inline constexpr char kMajor[] = "\n(%x) %s ";
inline constexpr char kNoTranslation[] = "No Translation";
inline constexpr char kSeqStart[] = "\n** Sequencer Start";
inline constexpr char kSeqContinue[] = "\n** Sequencer Continue";
inline constexpr char kSeqStop[] = "\n** Sequencer Stop";
inline constexpr char kSysexStarted[] = "\n** SYSEX Message Started";
inline constexpr char kSysexEnded[] = "\n** SYSEX Message Ended";
inline constexpr char kSystemReset[] = "\n** System Reset";
// The name, the channel from 1, then a label and its value; %3d holds the 0 to 127 of a data byte
// in a fixed width. kPart1_3 adds a second label and value.
inline constexpr char kPart1_2[] = "%s : Channel %2d, %s : %3d";
inline constexpr char kPart1_3[] = "%s : Channel %2d, %s : %3d, %s : %3d";
// Ends after the comma: kPart2_2 or kPart2_3 must follow with one or two values, and each brings
// the space that separates it.
inline constexpr char kPart2[] = "\n<<- %s : Channel %2d,";
inline constexpr char kPart2_2[] = " %s : %3d";
inline constexpr char kPart2_3[] = " %s : %3d, %s : %3d";
// Leaves the line open for a name from kSystemNames and then kValueSent, as in "Remapped
// CONTROLLER : MIDI Clock; Value Sent : f8 (hex)".
inline constexpr char kRemappedToSystem[] = "\n<<- Remapped CONTROLLER : ";
inline constexpr char kValueSent[] = "Value Sent : %x (hex)";
// The names of the system bytes a controller may be remapped to.
struct SystemName {
    int byte;
    const char* name;
};
// The table has no end marker, so a search must stop at its size. F1 to F6, F9 and FD are not in
// it, and a search for one of them finds nothing.
inline constexpr SystemName kSystemNames[] = {
    {0xF0, "SYSEX Start; "},     {0xF7, "SYSEX End; "},     {0xF8, "MIDI Clock; "},
    {0xFA, "Sequencer Start; "}, {0xFB, "Sequnecer Continue; "}, {0xFC, "Sequencer Stop; "},
    {0xFE, "Active Sense; "},    {0xFF, "System Reset; "},
};
// A received note is printed in one go, with channel, note and velocity in this order; a sent note
// is split into a heading and kNoteSent.
inline constexpr char kNoteOffReceived[] = "NOTE OFF : Channel %2d, Note # : %3d, Velocity : %3d";
inline constexpr char kNoteOnReceived[] = "NOTE ON  : Channel %2d, Note # : %3d, Velocity : %3d";
// release_notes() prints this with the channel plus 1 and then kNoteSent: note 60 on stored
// channel 0 gives "<<- NOTE OFF : Channel  1, Note # :  60, Velocity :  64".
inline constexpr char kNoteOffSent[] = "\n<<- NOTE OFF : Channel %2d,";
inline constexpr char kNoteOnSent[] = "\n<<- NOTE ON  : Channel %2d,";
inline constexpr char kNoteSent[] = " Note # : %3d, Velocity : %3d";
// Starts with a space and a colon and has no line end of its own, so it can be added to a note
// line that is still open.
inline constexpr char kRandVelocity[] = " : Rand Velocity # %2d";

}  // namespace korval::texts
