// Every text pellix shows or logs, as the printf formats they are. Their wording,
// spelling mistakes included, is the system's own and must not be corrected; only the
// texts marked "ours" were added here.
#pragma once

namespace pellix::texts {

inline constexpr char kVersion[] = "1.2";
inline constexpr char kMark[] = "(c) 1992";

// Banner and usage.
// Also the line of --version, without its blank line.
inline constexpr char kBanner[] = "\nMIDI PELLIX - MSDOS version %s - %s\n";
inline constexpr char kSupports[] = "*  Supports V22/V24/MPU401/PAIA/Sound-Blaster MIDI %s\n";
inline constexpr char kInterfacesWith[] = "interfaces with";
inline constexpr char kDriverNeeded[] = "   appropriate VAPI/SAPI/TAPI driver installed\n\n";
inline constexpr char kUsage[] = "   Usage: PELLIX [filename] [-options]\n\n";
inline constexpr char kOptionsAre[] = "          Options are:\n\n";
inline constexpr char kOptionA[] = "   a    = Don't display Active Sense\n";
inline constexpr char kOptionC[] = "   c    = Don't display Midi Clocks\n";
inline constexpr char kOptionR[] = "   r    = Don't interpret anything - show raw data only in hex\n";
inline constexpr char kOptionX[] = "   x    = Use 2nd MIDI Port (if available) - default is port 1\n";
inline constexpr char kExamples[] = "\n   Examples of use:\n\n";
inline constexpr char kExample1[] = "   C> PELLIX                 E:LOGS> PELLIX sess1.dat\n";
inline constexpr char kExample2[] = "   A> PELLIX -acr             F:MIDI> PELLIX my_log.dat -c\n";
inline constexpr char kNote[] = "   NOTE: Interpreted MIDI Values are displayed as";
inline constexpr char kNoteEnd[] = " '(Hex : Decimal)'.\n";
inline constexpr char kOverflow[] = "         Streams larger than 10,000 bytes may overflow PELLIX.\n\n";

// Driver check.
inline constexpr char kNoDriver[] = "Error: no Vapi driver found\n";
inline constexpr char kRunCom[] = "Please run the appropriate .COM file for your interface, then ";
inline constexpr char kRestart[] = "restart\n";

// Log file.
inline constexpr char kCannotOpen[] = "+++ Cannot open requested file: %s\n";
// A log that could not be written in full (ours); the system's reason follows on
// standard error ("pellix: cannot write 'NAME': REASON", platform/reasons.h).
inline constexpr char kWriteError[] = "+++ Error writing log file: %s\n";
// A file name given before the last one, which alone becomes the log, on standard error (ours).
inline constexpr char kLeftAlone[] = "pellix: '%s' was left alone: only the last file name given, '%s', is the log\n";
inline constexpr char kLogTitle[] = "======< MIDI PELLIX monitor file; PELLIX v %s -";
inline constexpr char kLogTitleMark[] = " %s%s";
inline constexpr char kLogTitleEnd[] = " >======\n";
inline constexpr char kLogFile[] = "-------------------------< PELLIX file : %s >-------------------%s\n";
inline constexpr char kLogFileDashes[] = "--------";
inline constexpr char kSeeFile[] = ">> See PELLIX file '%s' for results of this session\n";

// Option summary: screen, then log.
inline constexpr char kClockScreen[] = "   ** All MIDI Clocks will be filtered (not displayed)\n";
inline constexpr char kClockLog[] = "** All MIDI Clocks have been filtered out (not displayed)\n";
inline constexpr char kRawScreen1[] = "   ** RAW MODE enabled - No transalation of MIDI data\n";
inline constexpr char kRawScreen2[] = "      Output format = Byte Offset : hex dump of 20 bytes per line\n";
inline constexpr char kRawLogFormat[] = "%s\n%s\n";
inline constexpr char kRawLog1[] = "** RAW MODE enabled - No transalation of MIDI data";
inline constexpr char kRawLog2[] = "   Output format = Byte Offset : hex dump of 20 bytes per line";
inline constexpr char kPort2Screen[] = "   ** MIDI port # 2 Selected\n";
inline constexpr char kPort2Log[] = "** MIDI port # 2 Selected\n";
inline constexpr char kPort1Log[] = "** MIDI port # 1 Selected\n";

// Port checks.
inline constexpr char kBadInput[] = "++ Error: Input port %d is not valid for device.\n";
inline constexpr char kBadOutput[] = "++ Error: Output port %d is not valid for device.\n";
inline constexpr char kOnePort[] = "   This MIDI device does not support more than 1 port.\n";
inline constexpr char kLogBadInput[] = "++ Error in MIDI port input";
inline constexpr char kLogBadOutput[] = "++ Error in MIDI port output";

// Monitoring.
inline constexpr char kStarting[] = "%s Starting PELLIX monitor.... Enter 'Q'or ESC to quit %s\n";
inline constexpr char kStartingBefore[] = "------------";
inline constexpr char kStartingAfter[] = "-----------";
inline constexpr char kFinished[] = "\n\n%s Finished Monitoring MIDI port %s\n";
inline constexpr char kFinishedDashes[] = "-----------------------";
inline constexpr char kOpenError[] = "++ VAPI v1_open -> %d\n";
inline constexpr char kRxOpenError[] = "++ VAPI Rx open Error -> %d\n";
inline constexpr char kTxOpenError[] = "++ VAPI Tx open Error -> %d\n";
inline constexpr char kInputError[] = "++ Fatal MIDI Input Error : %d\n";
inline constexpr char kOutputError[] = "++ MIDI Output Error : %d\n";
// Received bytes were lost before pellix could show them; the thru passed them on (ours).
inline constexpr char kOverrun[] = "++ MIDI Input Overrun -> %d\n";
// Thru errors beyond what the driver thread's mailbox could hold (ours).
inline constexpr char kMoreOutputErrors[] = "++ %llu more MIDI Output Errors\n";
// What an input loss made the thru drop, on standard error (ours). A SysEx's size counts
// the bytes of it that arrived: those passed on before the loss and those after it.
inline constexpr char kSysexCut[] = "pellix: a SysEx of %llu bytes was cut after %llu bytes: input lost\n";
// The same where nothing of it came after the loss (ours).
inline constexpr char kSysexCutShort[] = "pellix: a SysEx was cut after %llu bytes: input lost\n";
inline constexpr char kBytesDropped[] =
    "pellix: %llu bytes after an input loss were not passed on: the message they belonged to was not whole\n";
inline constexpr char kMoreCuts[] = "pellix: %llu more messages were cut by input losses, %llu bytes not passed on\n";
// --help (ours).
inline constexpr char kDriverHelp[] =
    "   MIDI ports: pellix reads MIDI input 1 (2 with x) and passes it to MIDI output 1 (2)\n"
    "   of the driver that VAPI_DRIVER chooses (see 'man 7 vapi'); 'vapi ports' lists them.\n";
inline constexpr char kSysexStart1[] = "\n**** SYSEX Message Started **** - ";
inline constexpr char kSysexStart2[] = " 20 columns per line (hex data):\n";
inline constexpr char kSysexEnd[] = "\n**** SYSEX Finished ***** %ld bytes\n";

// Display layouts.
inline constexpr char kMajor[] = "\n(%x : %d) %s ";
inline constexpr char kMinor[] = "(%x : %d)";
inline constexpr char kContinuation[] = "\n ... ";
inline constexpr char kTrans[] = " = %s ";
inline constexpr char kSeparator[] = "/ ";
inline constexpr char kSysexOffset[] = "\n%6ld: ";
inline constexpr char kSysexByte[] = "%2x ";
inline constexpr char kRawOffset[] = "\n %6ld0 :";
inline constexpr char kRawByte[] = " %2x";

// Message texts.
inline constexpr char kClock[] = "Midi Clock";
inline constexpr char kActive[] = "Active Sense";
inline constexpr char kChannelText[] = "%s%s ->";
inline constexpr char kNoteOn[] = "Note On, Chan # ";
inline constexpr char kNoteOff[] = "Note Off, Chan # ";
inline constexpr char kPolyAfter[] = "Poly Aftertouch, Chan # ";
inline constexpr char kController[] = "Controller, Chan # ";
inline constexpr char kProgram[] = "Program Change, Chan # ";
inline constexpr char kChanAfter[] = "Chan Aftertouch, Chan # ";
inline constexpr char kPitchBend[] = "Pitch Bend, Chan # ";
inline constexpr char kStart[] = "Sequence / System Real Time Start";
inline constexpr char kContinue[] = "Sequence / System Real Time Continue";
inline constexpr char kStop[] = "Sequence / System Real Time Stop";
inline constexpr char kReset[] = "System Reset";
inline constexpr char kNoTranslation[] = "No Translation";

// Labels.
inline constexpr char kVelocity[] = "Velocity";
inline constexpr char kNoteNumber[] = "Note #";
inline constexpr char kPressure[] = "Pressure";
inline constexpr char kMsb[] = "MSB";
inline constexpr char kLsb[] = "LSB";
inline constexpr char kProgramNumber[] = "Program #";
inline constexpr char kValue[] = "Value";
inline constexpr char kOff[] = "Off";
inline constexpr char kOn[] = "On";

// Controller names by controller number; numbers not listed have none.
struct ControllerName {
    int number;
    const char* name;
};
inline constexpr ControllerName kControllerNames[] = {
    {1, "Mod Wheel"},       {2, "Breath Control"},  {4, "Foot Controler"},   {5, "Portamento Time"},
    {6, "Data Entry"},      {7, "Main Volume"},     {33, "Mod Wheel"},       {34, "Breath Control"},
    {36, "Foot Controler"}, {37, "Portamento Time"}, {38, "Data Entry"},     {39, "Main Volume"},
    {64, "Damper Pedal"},   {65, "Portamento"},     {66, "Sustenuto"},       {67, "Soft Petal"},
    {122, "Local Control"}, {123, "All Notes Off"}, {124, "Omni Mode Off"},  {125, "Omni Mode On"},
    {126, "Poly On/Off"},   {127, "Poly On"},
};

}  // namespace pellix::texts
