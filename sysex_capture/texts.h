// Every text dumaro prints, and the lines of the description file, as the printf formats
// they are. Their wording, spelling mistakes included, is the system's own and
// must not be corrected; only the texts marked "ours" were added here.
#pragma once

namespace dumaro::texts {

inline constexpr char kVersion[] = "1.1";
inline constexpr char kMark[] = "(c) 1992";

// Banner and usage.
// Also the line of --version.
inline constexpr char kBanner[] = "MIDI SYSEX Dumper - MSDOS version %s - %s\n";
inline constexpr int kRuleLength = 73;
inline constexpr char kRule[] = "%s\n";
inline constexpr char kSupports[] = " * Supports V22/V24/MPU401/PAIA/Sound Blaster MIDI interfaces with\n";
inline constexpr char kDriverNeeded[] = "   appropriate VAPI/SAPI/TAPI driver installed. %s\n\n";
inline constexpr char kDefaultPort[] = "Default = MIDI port 1";
inline constexpr char kUsage[] = "   Usage:      DUMARO [filename] [-options]\n\n";
inline constexpr char kUsageFilename1[] = "   filename:   Do not supply a file extension. DUMARO will\n";
inline constexpr char kUsageFilename2[] = "               append file extensions to files\n";
inline constexpr char kUsageOptions[] = "   options:    x   =  Select MIDI port 2 (if available).\n\n";
inline constexpr char kExamples1[] = "   Examples:   C:/SYSEX>dumaro b:mmt8dmp1      %s\n";
inline constexpr char kExamples1Argument[] = "F:/SEQ/DUMPS>dumaro esq1_05";
inline constexpr char kExamples2[] = "               D:/STUDIO>dumaro mx8_norm -x\n\n";
inline constexpr char kCreates1[] = "   This utility creates 2 files. a SYSEX and a description (SDATA)\n";
inline constexpr char kCreates2[] = "   file. The SDATA file (Text) is used by the BRAVIK utility.\n";
inline constexpr char kSyxExtension[] = "   File extension '.SYX' is used for SYSEX files -> 'FILE1.SYX'\n";
inline constexpr char kSdtExtension[] = "   File extension '.SDT' is used for SDATA files -> 'FILE1.SDT'\n\n";
inline constexpr char kNote1[] = "   NOTE: This ultility may require a 286 or faster processor.\n";
inline constexpr char kNote2[] = "         User must initiate the SYSEX dump from the MIDI device.\n";
inline constexpr char kNote3[] = "         128K byte total maximum dump size.\n";
inline constexpr char kNote4[] = "         Any major MIDI event can be used to abort DUMARO.\n";
// --help (ours).
inline constexpr char kDriverHelp[] =
    "\n   MIDI ports: dumaro reads MIDI input 1 (2 with -x) of the driver that VAPI_DRIVER\n"
    "   chooses (see 'man 7 vapi'); 'vapi ports' lists the ports there are.\n";

// Driver check and arguments.
inline constexpr char kNoDriver[] = "Error: no VAPI driver found\n";
inline constexpr char kRunCom[] = "Please run the appropriate .COM file for your interface, then ";
inline constexpr char kRestart[] = "restart\n";
inline constexpr char kBadInput[] = "Error: Input port %d is not valid for device.\n";
inline constexpr char kOutOfOrder[] = "++ Error: File name missing, or options out of order.\n\n";
inline constexpr char kUsingPort[] = "** Using INPUT Port %d. Any MAJOR MIDI event will abort action.\n";
inline constexpr char kExtensionRemoved[] = "\n++ Supplied File Extension Removed ++\n";
inline constexpr char kCannotOpenDump[] = "+++ Cannot open SYSEX output file: %s\n";
inline constexpr char kInitiate[] = "** Please Initiate SYSEX Dump on the remote MIDI hardware\n";

// The capture.
inline constexpr char kNoMemoryMain[] = "Fatal Error: Not Enough Memory Main MIDI buffer\n\n";
inline constexpr char kNoMemory1[] = "Fatal Error: Not Enough Memory for SYSEX buffer 1\n\n";
inline constexpr char kNoMemory2[] = "Fatal Error: Not Enough Memory for SYSEX buffer 2\n\n";
inline constexpr char kOpenError[] = "vapi v1_open Error-> %d\n";
inline constexpr char kRxOpenError[] = "vapi Rx open Error -> %d\n";
inline constexpr char kGetError[] = "v1_get Error -> %d\n";
inline constexpr char kNoData[] = "** Aborting DUMARO - No data recieved.\n";
// Input was lost while waiting and the rest of a dump followed: its start is gone (ours).
inline constexpr char kLostStart[] = "++ Bytes were lost before the dump began; send it again\n";
inline constexpr char kStarted[] = ">> SYSEX started... \n";
inline constexpr char kAddingEnd[] = "** Aborting DUMARO - Adding SYSEX END (f7) to file\n";
inline constexpr char kNothingRetained[] = "SYSEX Get aborted - no data retained\n";
// A dump longer than the buffers hold (ours).
inline constexpr char kTooLong[] = "** Aborting DUMARO - SYSEX dump larger than 128000 bytes, no data retained\n";
// The bytes received so far, on a terminal (ours).
inline constexpr char kProgress[] = "   >> %ld bytes received";
inline constexpr char kCompleted[] = ">> SYSEX completed - Number of Bytes : %ld\n";
inline constexpr char kPressKey[] = "   Press either F (file write) or ESC (abort) to finish\n";
inline constexpr char kNotSaved[] = "Exiting - No file saved\n";
inline constexpr char kWriting[] = "   >> Please Wait, Writing File.... ";
// A save that could not be completed (ours); the system's reason follows on standard
// error, where the driver's reasons go too ("dumaro: cannot save 'NAME': REASON",
// platform/reasons.h).
inline constexpr char kWriteError[] = "+++ Error writing file: %s\n";
inline constexpr char kSaved[] = "Exiting - File saved\n";

// The description file.
inline constexpr char kAskSdt[] = "\n>> Do you want to create a .SDT file ? (Y/N) : ";
inline constexpr char kCannotOpenSdt[] = "+++ Cannot open additional info file: %s\n";
inline constexpr char kRequested[] = "\nThe following information is requested about your SYSEX file:";
inline constexpr char kAskDevice[] = "\nDevice Type (MMT-8, ESQ-1, etc.): ";
inline constexpr char kAskWhat[] = "\nWhat is this a SYSEX dump of (no more than 80 characters)? :\n";
inline constexpr char kAskComment[] = "\nComment (no more than 80 characters) :\n";
inline constexpr char kMayEdit[] = "\n*** Please note, you may edit this file at a later date to";
inline constexpr char kMayEditEnd[] = " change the text\n";
// A quit signal after the dump was saved and before its description was (ours).
inline constexpr char kNotWritten[] = "\nExiting - %s saved, %s not written\n";
inline constexpr char kFilesCreated[] = "\n>> Files created are: %s, %s\n";
inline constexpr char kFinished[] = "DUMARO finished\n";

// The lines of the description file.
inline constexpr char kFileName[] = "SYSEX-FILE-NAME: %s\n";
inline constexpr char kDeviceType[] = "DEVICE-TYPE: %s\n";
inline constexpr char kWhat[] = "WHAT: %s\n";
inline constexpr char kComment[] = "COMMENT: %s\n";
inline constexpr char kEndOfData[] = "END-OF-DATA::\n";

}  // namespace dumaro::texts
