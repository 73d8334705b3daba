// Parses the command line of gantrybox-sim into board switches and simulator settings.
#include "sim/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// Turns argv into a filled SimOptions, driven by a table that gives each option its kind, its
// upper limit and a function storing its value. The caller starts from DefaultSimOptions, since
// the parser only changes what the command line names and resets nothing. Arguments are taken from
// left to right: each is split at an equals sign, looked up, given a value if its kind needs one,
// checked and applied, until a bare "--" hands the rest to the command. The help text is separate
// from that table, so a new option or a changed default has to be entered here as well.
constexpr char kUsage[] =
    "usage: gantrybox-sim [OPTIONS] [-- COMMAND [ARGS...]]\n"
    "\n"
    "Simulates a GANTRYBOX board behind a pseudo-terminal. The terminal's path is printed on\n"
    "standard output as one line. With a COMMAND, runs it in this terminal with TOLVANE_COM1 and\n"
    "TOLVANE_COM2 naming that path (or the --link) and ends with its exit status when it ends;\n"
    "the path then goes to standard error, so the command's standard output is its own;\n"
    "otherwise runs until SIGINT or SIGTERM. Nothing is sent before the line has been put into\n"
    "raw mode. SIGUSR1 unplugs the device for --unplug-ms.\n"
    "\n"
    "Board:\n"
    "  --reset             start in the chip's bootstrap loader, as after reset\n"
    "                      (default: the resident monitor Wardenflow already runs)\n"
    "  --no-auto-reset     a 0x00 never restarts the board; by default a 0x00 reaching a monitor\n"
    "                      at its prompt, a hung board, or any program after 1 s of quiet line is\n"
    "                      taken as reset pressed just before it, so F2 and F3 work at any time\n"
    "  --silent            the bootstrap loader never answers the zero byte\n"
    "  --echo-zero         the bootstrap loader echoes the zero byte before its identification\n"
    "  --id BYTE           identification byte (default 0xC5)\n"
    "  --reply-delay MS    delay from a byte received to the answer it causes (default 0)\n"
    "  --mute              the board takes everything but sends nothing\n"
    "EEPROM acknowledgements (counted from 1 at each burn command):\n"
    "  --withhold-ack K    never send the K-th '+'\n"
    "  --late-ack K        send the K-th '+' late\n"
    "  --late-ack-ms MS    how late (default 600)\n"
    "  --ack-noise         a noise byte '~' before every '+'\n"
    "Line:\n"
    "  --flood N           send N bytes of text once the line is configured\n"
    "  --flood-on-help N   end every monitor \"h\" command with N bytes of text\n"
    "  --real-speed        take ten bit times per byte in both directions at the line's rate\n"
    "  --vanish-after MS   MS after the line was configured, the device disappears\n"
    "Unplug and replug, as a USB adapter pulled out and put back:\n"
    "  --link PATH         keep a symbolic link at PATH pointing to the current device; it is\n"
    "                      removed while the device is away and when the simulator ends\n"
    "  --unplug-ms MS      how long the device stays away (default 2000); it comes back as a\n"
    "                      new pseudo-terminal that must be configured again, the board keeps\n"
    "                      its memory, EEPROM and monitor, and bytes in flight are lost\n"
    "  --unplug-at MS,...  unplug MS after the line was first configured; repeat the option or\n"
    "                      give a comma list for more; a time when the device is away is skipped\n"
    "Records:\n"
    "  --dump-memory FILE  write the board's 1 MiB of memory to FILE at the end\n"
    "  --dump-eeprom FILE  write the board's 64 KiB EEPROM to FILE at the end\n"
    "  --log FILE          log every byte on the line: \"MS in XX\" (to the board) or\n"
    "                      \"MS out XX\" (from it), MS counted from the simulator's start;\n"
    "                      also \"MS unplugged\" and \"MS replugged DEVICE\"\n"
    "  --help              this text\n";

// Stricter than strtoull alone, which skips leading spaces and accepts a sign. `value` is written
// only on success, so a refused text leaves the caller's number as it was.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  // Turns away empty text, " 5", "+5" and "-1"; strtoull would wrap the last to a huge value
  // instead of failing. A letter such as "a" passes here but fails below, where the decimal
  // conversion stops at once.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull reports overflow through errno and does not clear it on success, so an old error
  // would otherwise look like a failure of this call.
  errno = 0;
  char* end = nullptr;
  // Decimal, or hexadecimal after 0x; a leading zero does not mean octal.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
  // The prefix is skipped before the conversion, so the first digit after it needs the same check;
  // otherwise "0x-1" would get through to strtoull as "-1".
  if (hex && !std::isxdigit(static_cast<unsigned char>(text[2]))) return false;
  // "0xC5" is converted from "C5" in base 16 and gives 197. A bare "0x" is too short to count as
  // hexadecimal, so it is read as decimal, stops at the x and is refused.
  const unsigned long long parsed =
      std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // Text left over after the number, as in "12ms", is refused, and so is anything above the
  // option's own limit.
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

}  // namespace

// Sets the two switches that --reset and --no-auto-reset clear; those options have an effect only
// because parsing starts from here.
SimOptions DefaultSimOptions() {
  SimOptions options;
  options.switches.start_in_monitor = true;
  options.switches.reset_on_zero = true;
  return options;
}

// Stops at the first error, and whatever was applied before it stays in `options`, so the result
// is usable only after true. --help merely sets its flag and parsing goes on, so a mistake after
// it still fails.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error) {
  // kNumbers: a comma list of numbers, each applied in turn.
  enum class Kind { kFlag, kNumber, kNumbers, kFile };
  using Number = uint64_t;
  using Text = const std::string&;
  struct Option {
    const char* name;
    Kind kind;
    // Largest number accepted, inclusive; flags and files ignore it and carry 0.
    uint64_t max;
    // Gets both forms of the value and uses the one its kind calls for. The functions capture
    // nothing, which lets them convert to plain pointers in a constant table.
    void (*apply)(SimOptions&, Number, Text);
  };
  // The limits also protect the narrowing casts: 0xFF fits the uint8_t of --id, and INT32_MAX fits
  // the int of the acknowledgement counts. Raising a limit means checking its cast too.
  static constexpr Option kOptions[] = {
      {"--reset", Kind::kFlag, 0,
       [](SimOptions& o, Number, Text) { o.switches.start_in_monitor = false; }},
      {"--no-auto-reset", Kind::kFlag, 0,
       [](SimOptions& o, Number, Text) { o.switches.reset_on_zero = false; }},
      {"--silent", Kind::kFlag, 0, [](SimOptions& o, Number, Text) { o.switches.silent = true; }},
      {"--echo-zero", Kind::kFlag, 0,
       [](SimOptions& o, Number, Text) { o.switches.echo_zero = true; }},
      {"--id", Kind::kNumber, 0xFF,
       [](SimOptions& o, Number n, Text) { o.switches.identification = static_cast<uint8_t>(n); }},
      {"--reply-delay", Kind::kNumber, 3600000,
       [](SimOptions& o, Number n, Text) { o.switches.reply_delay_ms = n; }},
      {"--mute", Kind::kFlag, 0, [](SimOptions& o, Number, Text) { o.switches.mute = true; }},
      {"--withhold-ack", Kind::kNumber, INT32_MAX,
       [](SimOptions& o, Number n, Text) { o.switches.withhold_ack = static_cast<int>(n); }},
      {"--late-ack", Kind::kNumber, INT32_MAX,
       [](SimOptions& o, Number n, Text) { o.switches.late_ack = static_cast<int>(n); }},
      {"--late-ack-ms", Kind::kNumber, 3600000,
       [](SimOptions& o, Number n, Text) { o.switches.late_ack_ms = n; }},
      {"--ack-noise", Kind::kFlag, 0,
       [](SimOptions& o, Number, Text) { o.switches.ack_noise = true; }},
      {"--flood", Kind::kNumber, 1u << 30, [](SimOptions& o, Number n, Text) { o.flood = n; }},
      {"--flood-on-help", Kind::kNumber, 1u << 30,
       [](SimOptions& o, Number n, Text) { o.switches.flood_on_help = n; }},
      {"--real-speed", Kind::kFlag, 0, [](SimOptions& o, Number, Text) { o.real_speed = true; }},
      {"--vanish-after", Kind::kNumber, 86400000,
       [](SimOptions& o, Number n, Text) { o.vanish_after_ms = static_cast<int64_t>(n); }},
      {"--link", Kind::kFile, 0, [](SimOptions& o, Number, Text v) { o.link = v; }},
      {"--unplug-ms", Kind::kNumber, 86400000,
       [](SimOptions& o, Number n, Text) { o.unplug_ms = n; }},
      {"--unplug-at", Kind::kNumbers, 86400000,
       [](SimOptions& o, Number n, Text) { o.unplug_at_ms.push_back(n); }},
      {"--dump-memory", Kind::kFile, 0, [](SimOptions& o, Number, Text v) { o.dump_memory = v; }},
      {"--dump-eeprom", Kind::kFile, 0, [](SimOptions& o, Number, Text v) { o.dump_eeprom = v; }},
      {"--log", Kind::kFile, 0, [](SimOptions& o, Number, Text v) { o.log = v; }},
      {"--help", Kind::kFlag, 0, [](SimOptions& o, Number, Text) { o.help = true; }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      // Everything after "--" is copied untouched, so the command's own options are never looked
      // up here.
      for (++i; i < argc; ++i) options.command.push_back(argv[i]);
      if (options.command.empty()) {
        error = "no command after --";
        return false;
      }
      break;
    }
    std::string value;
    bool has_value = false;
    // Only the first equals sign splits, so "--log=a=b" names the file "a=b".
    if (const size_t equals = arg.find('=');
        arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      // The value is copied before the name is cut short, since the cut discards it.
      value = arg.substr(equals + 1);
      arg.resize(equals);
      has_value = true;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      // Names must match in full; abbreviations are unknown options, and so is a stray word before
      // "--".
      if (arg == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    // Even "--mute=" is refused, because the equals sign alone counts as giving a value.
    if (option->kind == Kind::kFlag && has_value) {
      error = arg + " takes no value";
      return false;
    }
    if (option->kind != Kind::kFlag && !has_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--log --mute" logs to a file named
      // "--mute".
      value = argv[++i];
    }
    if (option->kind == Kind::kNumbers) {
      for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        // For "100,250" the items are "100" from 0 and "250" from 4. At the last item `comma` is
        // npos, and substr cuts the oversized length at the end of the text. An empty item, as in
        // "100,", is refused by ParseNumber.
        const std::string item = value.substr(start, comma - start);
        uint64_t number = 0;
        if (!ParseNumber(item, option->max, number)) {
          error = arg + ": '" + item + "' is not a number from 0 to " + std::to_string(option->max);
          return false;
        }
        option->apply(options, number, item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // Each item has been applied already; falling through would add an extra unplug at 0.
      continue;
    }
    uint64_t number = 0;
    if (option->kind == Kind::kNumber && !ParseNumber(value, option->max, number)) {
      error = arg + ": '" + value + "' is not a number from 0 to " + std::to_string(option->max);
      return false;
    }
    if (option->kind == Kind::kFile && value.empty()) {
      error = arg + " needs a file name";
      return false;
    }
    // Repeating a single-valued option overwrites the earlier value, so the last one wins.
    option->apply(options, number, value);
  }
  return true;
}

// The text has static storage: it stays valid for the whole run and is not the caller's to free.
const char* SimUsage() {
  return kUsage;
}

}  // namespace sim
