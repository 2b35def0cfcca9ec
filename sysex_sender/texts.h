// Every text tossin prints, as the printf formats they are. Their wording, spelling
// mistakes included, is the system's own and must not be corrected; only the texts
// marked "ours" were added here.
#pragma once

namespace tossin::texts {

// Fills the first %s of kBanner; kMark fills the second, so the order of the arguments matters.
inline constexpr char kVersion[] = "1.1";
inline constexpr char kMark[] = "(c) 1992";

// Banner and usage.
// Also the line of --version, without its blank line.
inline constexpr char kBanner[] = "\nMIDI SYSEX Sender - MSDOS version %s - %s\n";
// rule() builds a string of this many dashes and prints it through kRule, which adds the line end.
inline constexpr int kRuleLength = 75;
inline constexpr char kRule[] = "%s\n";
// Has no line end: usage() prints kAppropriate straight after it to finish the line.
inline constexpr char kSupports[] = "* Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with ";
inline constexpr char kAppropriate[] = "appropriate\n";
inline constexpr char kDriverNeeded[] = "  driver installed - Default: MIDI Output Port 1 - No byte maximum\n\n";
// Shared by usage(), which adds a blank line after it, and order_error(), which does not.
inline constexpr char kUsage[] = "   Usage:     TOSSIN [filename] [d] [-options]\n";
inline constexpr char kUsageFilename1[] = "   filename:  File extension used is '.SYX' -> 'FILE1.SYX'\n";
inline constexpr char kUsageFilename2[] = "              Do not supply a file extension.\n";
// The 10 and 128 here are plain text; the send itself uses kMinDelay and kPacket, so changing
// those leaves this wording behind.
inline constexpr char kUsageDelay1[] = "   d:         Delay between sends. Default is 10 msec every\n";
inline constexpr char kUsageDelay2[] = "              128 bytes. If you need a slower transfer, choose\n";
inline constexpr char kUsageDelay3[] = "              a number higher than this (in msec); You cannot\n";
inline constexpr char kUsageDelay4[] = "              set the value less than 10 msec. Some MIDI devices\n";
inline constexpr char kUsageDelay5[] = "              cannot manage MASSIVE SYSEX data fast enough.\n";
inline constexpr char kUsageOptions[] = "   options:   x  =  Use MIDI Port # 2 (if available).\n\n";
inline constexpr char kExamples1[] = "   Examples:  C:SYSEX>tossin b:mmt8dmp1      %s\n";
inline constexpr char kExamples1Argument[] = "D:STUDIO>tossin mx8_def -x";
inline constexpr char kExamples2[] = "              F:SEQDUMPS>tossin esq1_05 30  %s\n\n";
inline constexpr char kExamples2Argument[] = "D:STUDIO>tossin waldorf 100 -x";
// Bytes before the first F0 and after the first F7 that follows are not sent: with F0 at offset 10
// and F7 at offset 209, a 300-byte file sends 200 bytes.
inline constexpr char kNote1[] = "   NOTE:      Transmitted file size may be less than total size.\n";
inline constexpr char kNote2[] = "              ESC aborts SYSEX transmission.\n";
// --help (ours).
inline constexpr char kDriverHelp[] =
    "\n   MIDI ports: tossin writes MIDI output 1 (2 with -x) of the driver that VAPI_DRIVER\n"
    "              chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n";

// Driver check and arguments.
inline constexpr char kNoDriver[] = "Error: no Vapi driver found\n";
inline constexpr char kRunCom[] = "Please run the appropriate .COM file for your interface, then ";
inline constexpr char kRestart[] = "restart\n";
// Takes out_port + 1, because the state counts ports from 0 and the user from 1.
inline constexpr char kBadOutput[] = "Error: Output port %d is not valid for device.\n";
inline constexpr char kOutOfOrder[] = "++ Error: Filename/Delay/Options out of order\n\n";
inline constexpr char kTotalSize[] = "   SYSEX File Total Size = %lld bytes\n";
inline constexpr char kCannotOpen[] = "+++ Cannot open requested file: %s\n";
// Shows the delay after delay_from has limited it: an argument of 5 prints 10.
inline constexpr char kDelay[] = "** Delay between 128 byte packets set to: %d msec\n";
inline constexpr char kUsingPort[] = "** Using MIDI output port %d.\n";

// The send.
inline constexpr char kOpenError[] = "vapi v1_open Error-> %d\n";
inline constexpr char kTxOpenError[] = "vapi Tx open Error -> %d\n";
inline constexpr char kTxClearError[] = "vapi Tx clear Error -> %d\n";
// The (1) marks a failed search for the F0; the (2) in kEndOfFile2 marks a packet that could not
// be read after it.
inline constexpr char kEndOfFile1[] = "   +++ Unexpected End Of File Encountered (1)";
inline constexpr char kStartDetected[] = "   >> SYSEX start detected; Transfer initiated\n";
inline constexpr char kTransmissionError[] = "    +++ Vapi MIDI transmission error -> %d\n";
inline constexpr char kEndOfFile2[] = "    +++ Unexpected End Of File Encountered (2)\n";
// The count includes the F0 sent on its own; kTransmitted ends the line.
inline constexpr char kCompleted[] = "   >> MIDI SYSEX transmission completed: %lld bytes ";
inline constexpr char kTransmitted[] = "transmitted.\n";
inline constexpr char kAborted[] = "    SYSEX data send aborted by user\n";
// The progress line on a terminal: bytes sent, of how many, and the time left (ours).
inline constexpr char kProgressSent[] = "   >> %lld bytes sent";
// Needs five long long values in this order: sent, total, percent, whole seconds, tenths. With
// 1281 of 12801 bytes sent and a delay of 30 ms, 90 packets remain, so it shows 10% and 2.7 s
// left.
inline constexpr char kProgressOf[] = "   >> %lld of %lld bytes sent (%lld%%), %lld.%lld s left";

}  // namespace tossin::texts
