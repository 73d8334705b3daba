// Start-up options: parsing, report, line parameter byte and help screen.
#include "frame/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/main_loop.h"
#include "frame/session.h"
#include "line/port_names.h"
#include "logging/session_log.h"
#include "pc/file_calls.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "run/script.h"
#include "run/steps.h"
#include "screen/screen.h"
#include "text/cp437.h"

namespace frame {

using program::kMakerNotice;
using program::kProgramName;
using program::kVersionName;
using program::Settings;
using run::ParseSteps;

// main prints this with fputs, so a percent sign in it would need no doubling. The #ifdef blocks
// sit between adjacent string literals, which the compiler joins; each platform's text must
// therefore be a complete literal, and the "\n" that ends the --port line stays outside the block
// so that both builds get it.
const char kUsage[] =
    "Usage: tolvane [/c=n] [/b=nnnn] [/d=n] [/s=n] [/p=n] [/l] [/v] [--port=NAME]\n"
    "               [--dir=DIR] [--log=FILE] [--timestamps]\n"
    "       tolvane [/c=n] [/b=nnnn] ... [--port=NAME] [--dir=DIR] [--report=FILE]\n"
    "               [--name=LABEL] [--timestamps] [--replug-wait=SECONDS]\n"
    "               --run STEP [STEP ...]\n"
    "       tolvane --help | --version | --list-ports\n"
    "\n"
    "Without --run TOLVANE is the full-screen terminal; its help screen lists the options.\n"
    "With --run it runs the steps in order without a screen: the board's and the commands'\n"
    "text on standard output, the start-up report and one line per step on standard error.\n"
    "--report=FILE writes what the run came to into FILE at its end: JSON, or JUnit XML\n"
    "for a name ending in .xml. --timestamps starts every line of the session log or of\n"
    "the run's standard output with the local time, [hh:mm:ss.mmm]. --list-ports prints\n"
    "the serial ports this machine has, one a line, and opens none of them.\n"
    "\n"
    "--port=NAME opens NAME instead of /c='s port: a device path,"
#ifdef _WIN32
    " COMn or \\\\.\\COMn,"
#endif
    "\n"
    "rfc2217://host:port or tcp://host:port. --dir=DIR works in DIR as if started there:\n"
    "the loader images, wardengx.hex, btl.log, the files named and relative --log and\n"
    "--report names. --name=LABEL names the board in the report (JSON name, JUnit suite\n"
    "and class name); without it the report's suite is named after the port.\n"
    "\n"
    "Steps:\n"
    "  boot                    F2: the bootstrap into the minimal monitor\n"
    "  bootmon                 F3: bootstrap, wardengx.hex, start of the resident monitor\n"
    "  download=FILE           F4 with FILE as the typed name\n"
    "  burn=FILE               Alt+F3 with FILE\n"
    "  erase                   Alt+F4 answered y\n"
    "  byte=HH                 Alt+F5 with HH\n"
    "  send=TEXT               TEXT to the board as typed; \\r \\n \\t \\\\ \\xHH escapes\n"
    "  expect=TEXT[,SECONDS]   wait for TEXT from the board since the previous step began\n"
    "                          (10 seconds unless given)\n"
    "  wait=MS                 a pause of MS milliseconds\n"
    "  reset=dtr|rts[,MS]      DTR or RTS on for MS milliseconds (100 unless given), then off\n"
#ifdef _WIN32
    "  exec=COMMAND            COMMAND run by cmd.exe /c with the port held (status 0: ok)\n"
#else
    "  exec=COMMAND            COMMAND run by /bin/sh -c with the port held (status 0: ok)\n"
#endif
    "                          a device lost meanwhile has 10 seconds to come back before\n"
    "                          the next step (--replug-wait=SECONDS)\n"
    "\n"
    "Exit status: 0 every step succeeded, 1 a step failed (the later ones are not run),\n"
    "2 a usage error (nothing opened).\n";

namespace {

// ParseOptions prints these in order, each as it stands, so the line breaks and blank lines are
// part of the strings. The last one has no newline: the cursor stays behind the prompt while the
// key is awaited.
constexpr const char* kHelp[] = {
    "To configure TOLVANE, use the following command line options\n\n",
    "Parameter  Description                 Choices                Default\n",
    "---------  -------------------         -----------------      -------\n",
    "/c=n       Com Port                    n=1 or n=2                 2\n",
    "/b=nnnn    Baud Rate                                           9600\n",
    "/d=n       Number of Data Bits         n=7 or n=8;                8\n",
    "/s=n       Number of Stop Bits         n=1 or n=2;                1\n",
    "/p=n       Parity                      n=0 (  No Parity)           \n",
    "                                       n=1 ( Odd Parity)           \n",
    "                                       n=2 (Even Parity)          0\n",
    "/l         Monochrome Display Mode                             Color\n",
    "/v         CGA 25 lines                                        43/50 Lines\n\n",
    "For example, to select color display at 4800 BAUD on COM1, type\n",
    "   TOLVANE  /b=4800 /c=1\n\n",
    "Press any key to continue...",
};

struct BaudLine {
  int16_t rate;
  const char* text;
};
// The position in the table is the rate's code: Report adds k * 0x20 to the line parameter byte,
// so 110 is code 0 and 9600 code 7. Keep the order. Only three bits are left for the code, and a
// ninth entry would wrap to 0 (8 * 0x20 = 256).
constexpr BaudLine kBauds[] = {
    {110, " 110 Baud\n"},   {150, " 150 Baud\n"},   {300, " 300 Baud\n "},  {600, " 600 Baud\n "},
    {1200, " 1200 Baud\n"}, {2400, " 2400 Baud\n"}, {4800, " 4800 Baud\n"}, {9600, " 9600 Baud\n"},
};

// The text goes in as an argument, never as the format, so a percent sign in it is printed as it
// is.
void Print(const char* text) {
  pc::StdoutPrintf("%s", text);
}

// The number in an argument: the first run of decimal digits from the letter on, modulo 65536 and
// read as a signed 16-bit value; 0 when there is no digit.
int16_t ArgumentValue(const char* from) {
  while (*from != '\0' && !(*from >= '0' && *from <= '9')) ++from;
  uint16_t value = 0;
  // Reading stops at the first character that is not a digit: "/c=1x2" gives 1.
  for (; *from >= '0' && *from <= '9'; ++from) {
    // The product is worked out in unsigned arithmetic and cut to 16 bits after each digit, so a
    // long number wraps instead of overflowing: "70000" ends as 70000 - 65536 = 4464.
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*from - '0'));
  }
  // Values from 32768 up come out negative: "40000" gives -25536, which ParseDosArgument ignores
  // because it takes only values above 0.
  return static_cast<int16_t>(value);
}

// Long options: "--" and one of these names, then the end of the word or, for an option that takes
// a value, '=' and the value. Every other word is read the DOS way, "--logx" included.
// Which long option a word is: those that pick the mode are read before anything else is done.
enum class LongKind {
  kNone,
  kLog,
  kReport,
  kTimestamps,
  kPort,
  kDir,
  kName,
  kReplugWait,
  kRun,
  kHelpText,
  kVersionLine,
  kPortList
};

// takes_value decides whether '=' may follow the name; without it only the bare name matches.
struct LongOption {
  const char* name;
  bool takes_value;
  LongKind kind;
};

// The order is free: a name counts only when the word ends behind it or '=' follows, so one name
// that begins another could not hide it.
constexpr LongOption kLongOptions[] = {
    {"log", true, LongKind::kLog},
    {"report", true, LongKind::kReport},
    {"timestamps", false, LongKind::kTimestamps},
    {"port", true, LongKind::kPort},
    {"dir", true, LongKind::kDir},
    {"name", true, LongKind::kName},
    {"replug-wait", true, LongKind::kReplugWait},
    {"run", false, LongKind::kRun},
    {"help", false, LongKind::kHelpText},
    {"version", false, LongKind::kVersionLine},
    {"list-ports", false, LongKind::kPortList},
};

// The long option `arg` is, with its value (after '='; "" for "--log" alone, which names no
// file), or kNone.
LongKind MatchLongOption(const char* arg, const char** value) {
  // The second character is looked at only when the first is '-', so an empty word is not read
  // past its end.
  if (arg[0] != '-' || arg[1] != '-') return LongKind::kNone;
  const char* word = arg + 2;
  for (const LongOption& option : kLongOptions) {
    const size_t n = std::strlen(option.name);
    if (std::strncmp(word, option.name, n) != 0) continue;
    const char after = word[n];
    // "" and nullptr differ for the caller: an option that takes a value but was given none yields
    // "", which the checks in ReadCommandLine report or pass on, while a plain switch such as
    // --timestamps yields nullptr.
    if (after == '\0') {
      *value = option.takes_value ? "" : nullptr;
      return option.kind;
    }
    // The value is a pointer into the argument itself, not a copy, so the argument words must
    // outlive whatever keeps it. A switch with a value, such as "--run=x", matches nothing here;
    // it is then read the DOS way, where R is no option, and ends up among the unrecognized words.
    if (after == '=' && option.takes_value) {
      *value = word + n + 1;
      return option.kind;
    }
  }
  return LongKind::kNone;
}

// An option of the DOS kind ("/b=4800", "-l", "c2") into `settings`; false when it is none.
bool ParseDosArgument(const char* arg, Settings& settings) {
  const char* p = arg;
  while (*p == ' ' || *p == '/' || *p == '-') ++p;
  // Clearing bit 0x20 turns a small letter into its capital, 'b' (0x62) into 'B' (0x42), so both
  // cases work. A word of nothing but spaces, slashes and dashes gives 0 and falls to the default
  // case.
  const char letter = static_cast<char>(*p == '\0' ? 0 : (*p & ~0x20));
  // The search for digits starts at the letter, so "/b=4800", "b4800" and "-b:4800" all give 4800.
  const int16_t value = *p == '\0' ? 0 : ArgumentValue(p);
  // The byte-sized settings keep the low 8 bits, while the tests below look at the whole value.
  // Whether the result is a valid choice is left to Report.
  const auto low8 = static_cast<uint8_t>(value & 0xFF);
  switch (letter) {
    case 'B':
      // A missing, zero or wrapped negative number leaves the rate as it was, yet the word still
      // counts as recognized.
      if (value > 0) settings.baud = value;
      return true;
    case 'C':
      if (value > 0) settings.port = low8;
      return true;
    case 'D':
      if (value > 0) settings.data_bits = low8;
      return true;
    case 'S':
      if (value > 0) settings.stop_bits = low8;
      return true;
    case 'P':
      if (value > 0) settings.parity = low8;
      return true;
    // For L and V the first letter alone decides; whatever follows it is not looked at.
    case 'L':
      settings.color = false;
      return true;
    case 'V':
      settings.tall = false;
      return true;
    // The caller collects such a word, and ParseOptions names it on the start-up screen; it does
    // not stop the program.
    default:
      return false;
  }
}

// The port --port's value names, read once: what it means and, when it cannot be opened as given,
// what is wrong with it in the words of the usage error.
line::PortName PortGiven(const char* value) {
  std::string bad;
  line::PortName port = line::NamePort(value, &bad);
  port.named = true;
  // Both "--port" and "--port=" arrive here as an empty value and get a message of their own in
  // place of the one from NamePort.
  if (value[0] == '\0') {
    port.problem = "--port needs a port name: --port=NAME";
  } else if (!port.problem.empty()) {
    port.problem = "--port=" + ShownText(value) + ": " + bad;
  }
  return port;
}

// Prints each choice and builds the line parameter byte along the way. A bad port number is
// corrected in `settings` itself; a bad data length, stop bit count, parity or rate falls back
// only in LineParamByte, and its own field keeps the value given.
void Report(Settings& settings) {
  Print("Currently Selected Options: \n ");
  if (settings.port_name != nullptr) {
    // The port named on the command line stands in for /c='s, whatever its number.
    pc::StdoutPrintf("Serial Port %s ", ShownText(settings.port_name).c_str());
    // No error is printed here, since the named port is the one that counts; the number is only
    // brought into the range 1 to 2.
    if (settings.port != 1 && settings.port != 2) settings.port = 1;
  } else if (settings.port == 1) {
    Print("Serial Port 1 ");
  } else if (settings.port == 2) {
    Print("Serial Port 2 ");
  } else {
    Print("Error: Serial Port Must be 1 or 2 - default 1 will be used\n");
    settings.port = 1;
  }
  Print(settings.color ? " Color display, " : " Monocrome display, ");
  Print(settings.tall ? " EGA43/VGA50 line mode\n" : " 25 lines by 80 characters\n");

  // Bits 0-1 hold the data length, bit 2 the second stop bit, bits 3-4 the parity and bits 5-7 the
  // rate's position in kBauds. 8 data bits, 1 stop bit, no parity and 9600 give 0x03 + 7 * 0x20 =
  // 0xE3; 7 data bits, 2 stop bits, even parity and 4800 give 0x1E + 6 * 0x20 = 0xDE.
  uint8_t line_param;
  if (settings.data_bits == 7) {
    line_param = 0x02;
    Print(" 7 Data Bits, ");
  } else if (settings.data_bits == 8) {
    line_param = 0x03;
    Print(" 8 Data Bits, ");
  } else {
    line_param = 0x03;
    Print("Error: Data length must be 7 or 8 - default 8 will be used\n");
  }
  if (settings.stop_bits == 1) {
    Print(" 1 Stop Bit, ");
  } else if (settings.stop_bits == 2) {
    line_param |= 0x04;
    Print(" 2 Stop Bits, ");
  } else {
    // Nothing to set for the default: a clear bit 2 already means one stop bit.
    Print("Error: Stop bits must be 1 or 2 - default 1 will be used\n");
  }
  if (settings.parity == 0) {
    Print(" No Parity, ");
  } else if (settings.parity == 1) {
    line_param |= 0x08;
    Print(" Odd Parity, ");
  } else if (settings.parity == 2) {
    line_param |= 0x18;
    Print(" Even Parity, ");
  } else {
    // As with the stop bits, the default is what the clear parity bits already say.
    Print("Error: Parity must be 0 (no parity), 1 (odd parity) or 2 (even parity)\n");
    Print("       default 0 (no parity) will be used\n");
  }
  bool known = false;
  for (size_t k = 0; k < std::size(kBauds); ++k) {
    if (kBauds[k].rate == settings.baud) {
      // The byte is at most 0x1F up to here, so adding the code cannot disturb the lower fields.
      line_param = static_cast<uint8_t>(line_param + k * 0x20);
      Print(kBauds[k].text);
      known = true;
      break;
    }
  }
  if (!known) {
    // 0xE0 is 7 * 0x20, the code of 9600; it has to change with the table if 9600 moves.
    line_param = static_cast<uint8_t>(line_param + 0xE0);
    Print("Error: Baud Rate must be 110, 150, 300, 600, 1200, 2400, 4800, or 9600\n");
    Print("       default 9600 will be used\n");
  }
  settings.LineParamByte = line_param;
  Print("\n\n");
}

}  // namespace

// Words from the command line pass through here before they are shown. The result is a new string,
// so a caller that writes ShownText(x).c_str() may use the pointer only within that same
// expression.
std::string ShownText(const char* text) {
  std::string shown;
  text::AppendControlPictures(text, shown);
  return shown;
}

// Changes the directory of the whole process, so it has to come before any relative file name is
// opened. `message` is written only on failure, and cut to `message_size`.
bool EnterWorkDirectory(const char* dir, char* message, size_t message_size) {
  if (pc::EnterDirectory(dir)) return true;
  // Taken at once, because the calls that build the message may change errno.
  const int error = errno;
  const char* why = error == ENOENT    ? "it does not exist"
                    : error == ENOTDIR ? "it is not a directory"
                    : error == EACCES  ? "permission denied"
                                       : std::strerror(error);
  std::snprintf(message, message_size, "cannot work in --dir=%s: %s", ShownText(dir).c_str(), why);
  return false;
}

// Reads the words from left to right and only records what they ask for. Help, version and port
// list return at the first such word, even after a bad value; a bad value is remembered and
// reported once all words are seen. The result keeps pointers into argv, which must therefore
// outlive it.
CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool log_named = false;
  const char* report = nullptr;
  const char* replug_wait = nullptr;
  // A bad value of an option that names where to work; --help or --version later still wins.
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    switch (MatchLongOption(argv[i], &value)) {
      case LongKind::kHelpText:
        line.mode = Mode::kHelp;
        return line;
      case LongKind::kVersionLine:
        line.mode = Mode::kVersion;
        return line;
      case LongKind::kPortList:
        line.mode = Mode::kListPorts;
        return line;
      case LongKind::kRun:
        // The words after --run are steps, not options.
        if (!problem.empty()) i = argc;
        // This break leaves only the switch; the loop ends because `i` was set to argc. The steps
        // stay unparsed and the remembered problem is reported below.
        if (!problem.empty()) break;
        // The count leaves out the program name and everything up to --run: for "tolvane --run
        // boot wait=100", argc is 4 and i is 1, so 2 words are parsed, starting at argv[2].
        line.mode =
            ParseSteps(argc - i - 1, argv + i + 1, line.steps, line.message, sizeof line.message)
                ? Mode::kRun
                : Mode::kUsageError;
        // Tested only when the steps were good, so a message from ParseSteps is not overwritten;
        // the next check holds back in the same way after this one.
        if (line.mode == Mode::kRun && log_named) {
          std::snprintf(line.message, sizeof line.message,
                        "--log and --run do not go together: the run's standard output is the "
                        "transcript");
          line.mode = Mode::kUsageError;
        }
        if (line.mode == Mode::kRun && report != nullptr && report[0] == '\0') {
          std::snprintf(line.message, sizeof line.message,
                        "--report needs a file name: --report=FILE");
          line.mode = Mode::kUsageError;
        }
        // Returning here means the checks behind the loop meet --report and --replug-wait only
        // when there was no --run.
        return line;
      case LongKind::kLog:
        log_named = true;
        line.settings.log_path = value;
        break;
      case LongKind::kReport:
        // Null means --report was not given; "" means it was given without a file name.
        report = value;
        line.settings.report_path = value;
        break;
      case LongKind::kPort:
        line.port = PortGiven(value);
        line.settings.port_name = value;
        // The first problem found is the one reported. A later --port replaces the port but does
        // not clear an earlier complaint.
        if (problem.empty()) problem = line.port->problem;
        break;
      case LongKind::kDir:
        line.dir = value;
        if (problem.empty() && value[0] == '\0') problem = "--dir needs a directory: --dir=DIR";
        break;
      case LongKind::kName:
        line.settings.board_name = value;
        if (problem.empty() && value[0] == '\0') problem = "--name needs a label: --name=LABEL";
        break;
      case LongKind::kReplugWait:
        replug_wait = value;
        // ReadSeconds both checks the value and stores it as the wait. It is skipped after an
        // earlier problem, when the command line is refused anyway.
        if (problem.empty() && !run::ReadSeconds(value, line.settings.replug_wait_ms)) {
          problem = "--replug-wait takes a number of seconds, at most a day: --replug-wait=SECONDS";
        }
        break;
      case LongKind::kTimestamps:
        line.settings.timestamps = true;
        break;
      case LongKind::kNone:
        // --dir is entered before the start-up; every other word is read the DOS way.
        if (!ParseDosArgument(argv[i], line.settings)) line.unrecognized.push_back(argv[i]);
        break;
    }
  }
  // Done behind the loop, not at the bad word, so that a --help further along is still reached.
  if (!problem.empty()) {
    std::snprintf(line.message, sizeof line.message, "%s", problem.c_str());
    line.mode = Mode::kUsageError;
    return line;
  }
  // Only a scripted run has steps to report on, and exec= steps to wait after.
  if (report != nullptr) {
    std::snprintf(line.message, sizeof line.message,
                  "--report goes with --run: --report=FILE --run STEP ...");
    line.mode = Mode::kUsageError;
  } else if (replug_wait != nullptr) {
    std::snprintf(line.message, sizeof line.message,
                  "--replug-wait goes with --run: --replug-wait=SECONDS --run STEP ...");
    line.mode = Mode::kUsageError;
  }
  return line;
}

// Shows the start-up report, settles the settings in the session and opens the log, in that order.
// False means the log could not be opened and the reason has been written; the port is not open
// yet, so the caller has none to close.
bool ParseOptions(Session& session, bool with_help) {
  const CommandLine& line = session.Line();
  pc::ClrScr();
  pc::StdoutPrintf("%s %s\n", kVersionName, kMakerNotice);
  Print("For Hardware-Specific Applications\n");
  for (const char* word : line.unrecognized) {
    pc::StdoutPrintf("Unrecognized Parameter: %s\n", ShownText(word).c_str());
  }
  // A copy, because the command line is const here and Report corrects the port and fills in
  // LineParamByte.
  Settings settled = line.settings;
  Report(settled);
  // Has to come before the log is opened, which reads the settings back from the session.
  session.Settle(settled);
  // The log is opened now that the port is settled, before the help's key wait: a log that
  // cannot be kept ends the program before its screen.
  char message[512];
  if (!session.Log().Open(session.Settings(), message, sizeof message)) {
    // The terminal is put back first, so the message that follows is not lost with the program's
    // screen.
    screen::RestoreScreen();
    // Room for the whole 512-byte message with the program's name and the separators around it.
    char said[600];
    std::snprintf(said, sizeof said, "%s: %s\n", kProgramName, message);
    pc::StderrWrite(said);
    return false;
  }
  // A scripted run stops here: it has nobody to press the key that the help waits for.
  if (!with_help) return true;
  for (const char* text : kHelp) Print(text);
  screen::WaitKey();
  return true;
}

// Nothing happens until the returned function is called. It holds the session by reference and
// hands out a pointer to the session's own settings, so the session must outlive both; null tells
// the run that start-up failed.
run::StartUp StartUpForRun(Session& session) {
  return [&session]() -> const program::Settings* {
    return ParseOptions(session, false) ? &session.Settings() : nullptr;
  };
}

}  // namespace frame
