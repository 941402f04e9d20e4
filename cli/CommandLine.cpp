/*
 * Turns the words of a command line into one Invocation, or throws UsageError with the reason, and
 * prints help from the same tables that drive the parsing. Options() and Commands() hold those
 * tables, so an option's spelling, its value, the commands that take it and its help stay
 * together. ParseCommandLine reads the options before the command, the command, then the rest;
 * each option goes through Lookup and Apply, and rules that join several options are checked last.
 * HelpText walks the tables again and lays the text out with Wrap.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "cli/Replay.h"
#include "cli/Reporting.h"
#include "cli/Simulation.h"
#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

// How an option gets its value. Value accepts --name=X or the next word, while OptionalValue
// accepts only --name=X: a word after a bare --wait or --simulate could not be told from a
// positional argument. Nothing refuses even an empty value, as in --json=.
enum class Takes { Nothing, Value, OptionalValue };

// One option: its names, whether it takes a value, its help, and the commands that have it.
struct OptionSpec {
  std::string_view name;  // "--edition"
  char shortName = 0;     // 'q' for -q, or 0
  Takes takes = Takes::Nothing;
  std::string_view valueName;  // "NAME", "SECONDS", "FILE"
  std::string_view help;
  // Besides naming who accepts the option, the length of this list counts: ParseCommandLine lets a
  // valueless option stand before the command only when four or more commands have it. Adding or
  // removing a command here can therefore change where the option may be written.
  std::vector<std::string_view> commands;
  // The help where the option means something else to a command: {command, help}.
  std::vector<std::pair<std::string_view, std::string_view>> helpFor = {};
};

constexpr std::string_view kUpdate = "update";
constexpr std::string_view kInfo = "info";
constexpr std::string_view kList = "list";
constexpr std::string_view kHex = "hex";
constexpr std::string_view kStation = "station";

// The upper bound in ParseSeconds, one day. In milliseconds that is at most 86,400,000. --settle
// narrows it further to 3600 in Apply.
constexpr double kMaxSeconds = 86400.0;

// The table is built on the first call and then lives to the end of the program, so the pointers
// Lookup returns and the names kept as keys while parsing stay valid. Its order is the order of
// the options in the help. A new entry also needs its branch in Apply, which ignores a name it
// does not know.
const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> options = {
      {"--edition",
       0,
       Takes::Value,
       "NAME",
       "The edition whose firmware is used: second (the default) or third. Not with --firmware.",
       {kUpdate, kInfo, kStation},
       {{kInfo,
         "The edition whose image the connect sequence loads and checks, as update does before "
         "writing: second (the default) or third. Nothing is written."}}},
      {"--firmware",
       0,
       Takes::Value,
       "FILE",
       "Write the Intel HEX image in FILE instead of the edition's. The file is checked "
       "completely before the loader is touched: an image that does not load, gives one address "
       "two different bytes, does not start at 0 or does not fit the pad's 0x11000-byte "
       "application flash is refused with the reason. Gaps between records are written as 0x00.",
       {kUpdate, kStation}},
      {"--checksum",
       0,
       Takes::Value,
       "0xNNNN",
       "With --firmware: the checksum the loader must report after programming. Without it, a "
       "plain image's Sum16 is expected (printed before writing).",
       {kUpdate, kStation}},
      {"--enciphered",
       0,
       Takes::Nothing,
       "",
       "With --firmware: the file holds the bytes enciphered for a loader that deciphers them (as "
       "the third edition's); --checksum is then required, because the loader sums the "
       "deciphered bytes, which cannot be computed here.",
       {kUpdate, kStation}},
      {"--wait",
       0,
       Takes::OptionalValue,
       "SECONDS",
       "If the loader is not there, wait for it to arrive (at most SECONDS when given) instead of "
       "exiting with 3. Plug the pad in while holding L3 pressed and the D-pad to the right.",
       {kUpdate, kInfo}},
      {"--device",
       0,
       Takes::Value,
       "PORT|NODE",
       "Which loader, when several are plugged in: its USB port as list shows it (1-2.3) or its "
       "node (/dev/hidraw3). With two or more loaders and no --device the command refuses (exit "
       "2) and lists them.",
       {kUpdate, kInfo}},
      {"--settle",
       0,
       Takes::Value,
       "SECONDS",
       "After programming, wait at most SECONDS for the loader to leave and the pad to come back "
       "(default 5).",
       {kUpdate, kStation}},
      {"--log",
       0,
       Takes::Value,
       "FILE",
       "Append one JSON line per finished pad to FILE: time, port, loader, edition or firmware, "
       "result, failure, reason and duration. A line that cannot be written is said at once; "
       "the station goes on and exits with 1.",
       {kStation}},
      {"--csv",
       0,
       Takes::Value,
       "FILE",
       "Append one CSV row per finished pad to FILE, for a spreadsheet: time, port, result, "
       "reason, loader version, bytes written and seconds (a header row when FILE is new). A row "
       "that cannot be written is said at once; the station goes on and exits with 1.",
       {kStation}},
      {"--count",
       0,
       Takes::Value,
       "N",
       "End after N pads have been through (default: run until Ctrl-C).",
       {kStation}},
      {"--simulate",
       0,
       Takes::OptionalValue,
       "SCENARIO",
       "Run on the simulated pad in real time instead of this machine's devices. SCENARIO is one "
       "of those below (success when only --simulate is given), or replay:FILE.",
       {kUpdate, kInfo, kList, kStation},
       {{kStation,
         "Run on the simulated pad in real time instead of this machine's devices. SCENARIO is "
         "one of those below (bench when only --simulate is given)."}}},
      {"--trace",
       0,
       Takes::Value,
       "FILE",
       "Write every request and reply as JSON lines to FILE. A line that cannot be written is "
       "said at once; the run goes on and then exits with 1.",
       {kUpdate, kInfo}},
      {"--json",
       0,
       Takes::Nothing,
       "",
       "Print one JSON object on stdout, also for errors; everything else goes to stderr.",
       {kUpdate, kInfo, kList, kHex}},
      {"--quiet",
       'q',
       Takes::Nothing,
       "",
       "Print only the result: no progress, notes or warnings.",
       {kUpdate, kInfo, kList, kHex}},
      {"--verbose",
       'v',
       Takes::Nothing,
       "",
       "Also print each phase with its timing on stderr (the packets go to --trace).",
       {kUpdate, kInfo, kList, kHex},
       {{kList, "Also say on stderr why each interface that cannot be opened refuses."},
        {kHex, "Also list on stderr the address ranges the records give."}}},
      {"--help",
       'h',
       Takes::Nothing,
       "",
       "Show this help.",
       {kUpdate, kInfo, kList, kHex, kStation}},
  };
  return options;
}

struct CommandSpec {
  std::string_view name;
  std::string_view usage;  // after "padwright-cli "
  std::string_view description;
  bool scenarios;  // --simulate's scenarios belong to its help
  // The codes the command's help lists, in this order; each gets its text from ExitCodeMeaning.
  std::vector<int> exitCodes;
};

// Its order is the order of the commands in the general help, in CommandNames and in the list that
// error messages show. FindCommand returns pointers into it, valid until the program ends.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {kUpdate,
       "update [OPTIONS]",
       "Find the loader, connect, program and verify the edition's firmware, start it, and check "
       "that the pad comes back.",
       true,
       {0, 1, 2, 3, 4, 5, 6, 130}},
      {kInfo,
       "info [OPTIONS]",
       "Connect to the loader and show its version, device ID and configuration words; the "
       "loader stays in ISP mode.",
       true,
       {0, 1, 2, 3, 4, 130}},
      {kList,
       "list [OPTIONS]",
       "List the HID interfaces present, marking the loader and the pad.",
       true,
       {0, 1, 2}},
      {kHex,
       "hex FILE [OPTIONS]",
       "Load an Intel HEX file (- for standard input) as the updater does and show its start "
       "address, size, gaps (written as 0x00) and Sum16, with a warning when it does not suit "
       "the pad.",
       false,
       {0, 1, 2}},
      {kStation,
       "station [OPTIONS]",
       "Repair bench: update every loader that arrives, several at once, until Ctrl-C. A table "
       "on the terminal (elsewhere one line per event) shows each port's state, progress, result "
       "and time with the tally; each finished pad appends a JSON line to --log. The first "
       "Ctrl-C finishes the running updates and takes no new ones; a second one stops them at "
       "the next chunk, leaving those pads in ISP mode.",
       true,
       {0, 1, 2, 5, 130}},
  };
  return commands;
}

// The station's codes say what they mean for a whole bench.
std::string_view StationExitCodeMeaning(int code) {
  switch (code) {
    case kExitSuccess:
      return "every pad that arrived was updated and came back";
    case kExitError:
      return "other error: the --firmware file cannot be read or is bad; the log or the CSV "
             "summary cannot be written (the pads are updated all the same)";
    case kExitUsage:
      return "bad usage: unknown option, a bad or missing value, a scenario the station does not "
             "run";
    case kExitProgramFailed:
      return "one or more pads failed (their log lines say why)";
    case kExitInterrupted:
      return "a second Ctrl-C or SIGTERM stopped the running updates at the next chunk; those "
             "pads stay in ISP mode";
    default:
      // The empty text tells ExitCodeMeaning that the station has no wording of its own for this
      // code, so the general one is used.
      return "";
  }
}

// The station's wording goes first, as one run covers many pads; a code it leaves out falls
// through to the general switch.
std::string_view ExitCodeMeaning(std::string_view command, int code) {
  if (command == kStation && !StationExitCodeMeaning(code).empty()) {
    return StationExitCodeMeaning(code);
  }
  switch (code) {
    case kExitSuccess:
      return "success";
    case kExitError:
      return "other error: a file that cannot be read or is bad, the trace not writable, no "
             "device access, a replay that left its trace";
    case kExitUsage:
      return "bad usage: unknown command or option, a bad or missing value, several loaders "
             "and no --device";
    case kExitNoLoader:
      return "no loader found";
    case kExitConnectFailed:
      return "connecting to the loader failed (no answer, version refused, ...)";
    case kExitProgramFailed:
      return "programming or checksum verification failed";
    case kExitPadNotBack:
      return "programmed and verified, but the loader stayed or the pad did not come back";
    case kExitInterrupted:
      return "interrupted by Ctrl-C or SIGTERM (during programming the pad stays in ISP mode; "
             "run update again)";
    default:
      return "";
  }
}

// Null for a name that is no command. HelpText relies on this: an empty name finds nothing and so
// leads to the general help.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands())
    if (command.name == name) return &command;
  return nullptr;
}

bool Has(const OptionSpec& option, std::string_view command) {
  for (std::string_view c : option.commands)
    if (c == command) return true;
  return false;
}

// A command's own wording wins over the general one. The help of hex, for example, explains
// --verbose by address ranges, while that of update shows the text about phases.
std::string_view HelpOf(const OptionSpec& option, std::string_view command) {
  for (const auto& [which, help] : option.helpFor)
    if (which == command) return help;
  return option.help;
}

// Appends `text` wrapped at kHelpWidth; continuation lines start `indent` columns in.
void Wrap(std::string& out, std::string_view first, std::string_view text, std::size_t indent) {
  std::string line(first);
  // The head needs at least one space before the text. With an indent of 26, a head of 25
  // characters still shares the line, and one of 26 gets a line to itself. With an indent of 0 the
  // subtraction wraps to the largest size_t, so the test is false and the else branch runs.
  if (line.size() > indent - 1 && !text.empty()) {
    out += line + "\n";
    line.assign(indent, ' ');
  } else {
    // Pads the head with spaces up to the text column. With an indent of 0 this would cut the head
    // away, so such callers pass an empty one.
    line.resize(indent, ' ');
  }
  // Tells a line holding only its head or indent from one with text. A word too long for the width
  // is then put on its line anyway and sticks out, instead of leaving an empty line before it.
  bool lineHasWord = false;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space that would go before the word, so a line of several words may fill
    // kHelpWidth exactly but not pass it.
    if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  out += line + "\n";
}

std::string CommandList() {
  std::string list;
  for (const CommandSpec& command : Commands()) {
    if (!list.empty()) list += ", ";
    list += command.name;
  }
  return list;
}

// True only for a whole number or fraction from 0 to kMaxSeconds with nothing after it: "2.5"
// passes, while "5s", "-1", "inf", "nan" and an empty text do not. `seconds` is overwritten even
// when the result is false, so callers must look at the result first.
bool ParseSeconds(std::string_view text, double& seconds) {
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  seconds = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(seconds) &&
         seconds >= 0.0 && seconds <= kMaxSeconds;
}

Milliseconds ToMilliseconds(double seconds) {
  // Rounds to the nearest millisecond, where a plain cast would cut off: 0.0006 s gives 1 ms, not
  // 0. ParseSeconds has already bounded the value, so the product cannot overflow llround.
  return static_cast<Milliseconds>(std::llround(seconds * 1000.0));
}

// Without a command the general rules apply, which ParseCommandLine uses for its hint about a
// stray word. For the station, BenchLoaders is asked first, then replays are refused, and what is
// left must be one of the names every simulation shares.
bool KnownScenario(std::string_view value, std::string_view command = {}) {
  if (command == kStation) {
    if (BenchLoaders(value)) return true;
    if (value.starts_with(kReplayPrefix)) return false;  // a trace holds one loader's run
  }
  // A bare "replay:" is refused because at least one character of a file name must follow. The
  // file itself is not looked at here.
  if (value.starts_with(kReplayPrefix)) return value.size() > kReplayPrefix.size();
  for (const std::string& name : SimulationNames())
    if (value == name) return true;
  return false;
}

// Each name brings its own comma, so the closing "or replay:FILE" reads on without a special case
// for the last one.
std::string ScenarioList() {
  std::string list;
  for (const std::string& name : SimulationNames()) list += name + ", ";
  return list + "or replay:FILE";
}

// Applies one option's value to the invocation, checking it.
void Apply(Invocation& run, const OptionSpec& option, const std::optional<std::string>& value) {
  const std::string& command = run.command;
  // Throws every time, so the lines after a call to it can count on a good value. value_or covers
  // options that came without one.
  const auto bad = [&](const std::string& wants) {
    throw UsageError(command, std::string(option.name) + " wants " + wants + ", not '" +
                                  value.value_or("") + "'");
  };
  const std::string_view name = option.name;
  double seconds = 0;
  if (name == "--edition") {
    // An optional without a value differs from both names, so it is refused as well and the
    // dereference below has something to read. The other branches that dereference `value` rely on
    // ParseCommandLine, which hands a Takes::Value option on only with a value.
    if (value != SecondEdition().name && value != ThirdEdition().name)
      bad("an edition: second or third");
    run.update.edition = *value;
  } else if (name == "--wait") {
    run.update.wait = true;
    // A bare --wait leaves waitLimit as it was; only a given number sets it.
    if (value) {
      if (!ParseSeconds(*value, seconds)) bad("a number of seconds (0 to 86400)");
      run.update.waitLimit = ToMilliseconds(seconds);
    }
  } else if (name == "--device") {
    // The parser takes "--device=" as a value that is present but empty, so emptiness has to be
    // refused here. The file options do the same, which lets ParseCommandLine read an empty
    // firmware path as "--firmware was not given".
    if (value->empty()) bad("a USB port or a node");
    run.update.device = *value;
  } else if (name == "--settle") {
    if (!ParseSeconds(*value, seconds) || seconds > 3600) bad("a number of seconds (0 to 3600)");
    run.update.settleMs = ToMilliseconds(seconds);
  } else if (name == "--simulate") {
    run.simulate = true;
    // The default scenario depends on the command, so run.command must be set before this option
    // is applied.
    run.scenario = value.value_or(command == kStation ? std::string(kBenchScenario) : "success");
    if (!KnownScenario(run.scenario, command)) {
      bad("a scenario: " + std::string(command == kStation ? "bench[:N], " : "") + ScenarioList());
    }
  } else if (name == "--firmware") {
    if (value->empty()) bad("a file name");
    run.firmware.path = *value;
  } else if (name == "--checksum") {
    run.firmware.checksum = ParseChecksum(*value);
    if (!run.firmware.checksum) bad("a 16-bit checksum (0xNNNN or decimal)");
  } else if (name == "--enciphered") {
    run.firmware.enciphered = true;
  } else if (name == "--log") {
    if (value->empty()) bad("a file name");
    run.logPath = *value;
  } else if (name == "--csv") {
    if (value->empty()) bad("a file name");
    run.csvPath = *value;
  } else if (name == "--count") {
    std::size_t count = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), count);
    // from_chars stops at the first character that is no digit, so "3x" is caught by the end
    // pointer, while "-1", an empty text and a number too large for size_t are caught by the error
    // code. Zero parses well and needs its own test.
    if (ec != std::errc{} || end != value->data() + value->size() || count == 0) {
      bad("a number of pads (1 or more)");
    }
    run.count = count;
  } else if (name == "--trace") {
    if (value->empty()) bad("a file name");
    run.update.tracePath = *value;
  } else if (name == "--json") {
    run.json = true;
  } else if (name == "--quiet" || name == "--verbose") {
    const Verbosity wanted = name == "--quiet" ? Verbosity::Quiet : Verbosity::Verbose;
    // The same wish twice is let through: in "--quiet hex --quiet" the first one comes before the
    // command, where repeats are not counted, and both ask for the same thing.
    if (run.verbosity != Verbosity::Normal && run.verbosity != wanted)
      throw UsageError(command, "--quiet and --verbose exclude each other");
    run.verbosity = wanted;
  } else if (name == "--help") {
    // Reached only for a help option before the command; after the command, ParseCommandLine looks
    // for it before it applies anything.
    run.action = Invocation::Action::Help;
  }
}

// Matches whole names only: a shortened "--verb" or a bundle such as "-qv" gives null. A value
// must be split off first, as "--edition=third" would not match either.
const OptionSpec* Lookup(std::string_view token) {
  for (const OptionSpec& option : Options()) {
    if (token == option.name) return &option;
    if (option.shortName != 0 && token.size() == 2 && token[0] == '-' &&
        token[1] == option.shortName)
      return &option;
  }
  return nullptr;
}

}  // namespace

// Collected once from Commands(), so a command added there appears here by itself. The views point
// at string literals and stay valid.
const std::vector<std::string_view>& CommandNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const CommandSpec& command : Commands()) list.push_back(command.name);
    return list;
  }();
  return names;
}

// Looks at the raw words without parsing, so it has an answer even for a line that
// ParseCommandLine refuses. Only the exact word counts, wherever it stands, even as another
// option's value.
bool MentionsJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--json") return true;
  return false;
}

// The first word that names a command, also when the line as a whole is wrong: "--bogus list"
// gives "list". It does not know option values, so a file called "hex" after --firmware counts too
// if no command came earlier. Empty when there is none.
std::string MentionedCommand(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (FindCommand(argument) != nullptr) return argument;
  return {};
}

// Expects the arguments without the program's name. The UsageError carries the command once it is
// known and an empty name before that.
Invocation ParseCommandLine(const std::vector<std::string>& arguments) {
  Invocation run;
  std::size_t i = 0;
  // Before the command: --help, --version and the options every command has.
  for (; i < arguments.size() && arguments[i].starts_with("-") && arguments[i] != "-"; ++i) {
    const std::string& token = arguments[i];
    if (token == "--version") {
      // Ends the parsing at once, so words after --version are not checked; a bad option before it
      // has already thrown.
      run.action = Invocation::Action::Version;
      return run;
    }
    const OptionSpec* option = Lookup(token);
    // Lets --json, --quiet, --verbose and --help through. --enciphered has too few commands, and
    // --simulate has four but can take a value.
    if (option == nullptr || option->takes != Takes::Nothing || option->commands.size() < 4)
      throw UsageError({}, "unknown option '" + token + "' before the command");
    Apply(run, *option, std::nullopt);
  }
  // The command is not read in this case: "--help update" returns with run.command empty.
  if (run.action == Invocation::Action::Help) return run;
  if (i == arguments.size()) throw UsageError({}, "a command is required: one of " + CommandList());
  run.command = arguments[i++];
  const CommandSpec* command = FindCommand(run.command);
  if (command == nullptr) {
    const std::string name = run.command;
    run.command.clear();
    throw UsageError(
        {}, "unknown command '" + name + "' (the commands are " + CommandList() + "; see --help)");
  }
  // --help anywhere after the command shows the command's help, whatever else is there.
  for (std::size_t k = i; k < arguments.size(); ++k) {
    if (arguments[k] == "--help" || arguments[k] == "-h") {
      run.action = Invocation::Action::Help;
      return run;
    }
  }

  // Keyed by the long name from the table, so -q and --quiet count as the same option. It covers
  // only what follows the command.
  std::map<std::string_view, bool> seen;
  std::vector<std::string> positionals;
  for (; i < arguments.size(); ++i) {
    const std::string& token = arguments[i];
    // A lone "-" is an argument, not an option: hex reads standard input for it.
    if (!token.starts_with("-") || token == "-") {
      positionals.push_back(token);
      continue;
    }
    const std::size_t equals = token.find('=');
    // Only the first equals sign splits, so "--firmware=a=b.hex" gives the value "a=b.hex".
    // Without one, substr takes the whole token.
    const std::string key = token.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = token.substr(equals + 1);
    const OptionSpec* option = Lookup(key);
    // Apply does not check whether the command has the option, so this must come before it.
    if (option == nullptr || !Has(*option, run.command)) {
      throw UsageError(run.command, "unknown option '" + key + "' for " + run.command +
                                        " (see padwright-cli " + run.command + " --help)");
    }
    if (seen[option->name]) {
      throw UsageError(run.command, std::string(option->name) + " is given more than once");
    }
    seen[option->name] = true;
    switch (option->takes) {
      case Takes::Nothing:
        if (value) {
          throw UsageError(run.command,
                           std::string(option->name) + " takes no value (given '" + *value + "')");
        }
        break;
      case Takes::Value:
        if (!value) {
          // The next word is the value unless it is another option (--name=VALUE takes any).
          if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--")) {
            throw UsageError(run.command, std::string(option->name) + " needs a value (" +
                                              std::string(option->valueName) + ")");
          }
          // Stepping over the word keeps it from being read again as a positional argument. A
          // single dash is accepted as the start of a value, so "--settle -5" gets this far and is
          // then refused by its range.
          value = arguments[++i];
        }
        break;
      // The next word is left alone: "--wait 30" waits without a limit here, and the 30 becomes a
      // positional that is refused below with a hint.
      case Takes::OptionalValue:
        break;
    }
    Apply(run, *option, value);
  }

  const std::size_t wanted = run.command == kHex ? 1 : 0;
  if (positionals.size() > wanted) {
    // The first word too many: for "hex a b" that is b, for the other commands the first
    // positional.
    const std::string& extra = positionals[wanted];
    std::string message = "unexpected argument '" + extra + "'";
    if (KnownScenario(extra) && run.simulate) {
      message += " (a scenario is given as --simulate=" + extra + ")";
    } else if (double seconds = 0; ParseSeconds(extra, seconds) && run.update.wait) {
      // The usual slip is a space for the equals sign. The hint appears only when --wait was
      // really given, since a number could be a mistake of another kind.
      message += " (a time limit is given as --wait=" + extra + ")";
    }
    throw UsageError(run.command, message);
  }
  if (positionals.size() < wanted) {
    throw UsageError(run.command, "hex needs the FILE to read (- for standard input)");
  }
  if (wanted == 1) run.hex.path = positionals[0];
  // `seen` is asked because it knows whether the user wrote --edition, whatever value the field
  // holds. These joint checks wait until all words are read, so the order of the options does not
  // matter.
  if (seen["--edition"] && !run.firmware.path.empty()) {
    throw UsageError(run.command,
                     "--edition and --firmware exclude each other: --firmware writes the image in "
                     "FILE instead of an edition's");
  }
  // "--checksum 0x1234 --firmware a.hex" passes, because by now the path is set. When both options
  // stand without a file, the message names --checksum.
  if (run.firmware.path.empty() && (run.firmware.checksum || run.firmware.enciphered)) {
    throw UsageError(run.command,
                     std::string(run.firmware.checksum ? "--checksum" : "--enciphered") +
                         " goes with --firmware FILE");
  }
  // Copied at the end because --json may come before the command or anywhere after it.
  run.hex.json = run.json;
  run.update.json = run.json;
  return run;
}

// An empty or unknown name gives the general help, a known one that command's options, scenarios
// and exit codes.
std::string HelpText(std::string_view name) {
  std::string text;
  const CommandSpec* command = FindCommand(name);
  if (command == nullptr) {
    Wrap(text, "",
         "padwright-cli - updates the firmware of the Halvern USB gamepad through its ISP loader",
         0);
    text += "\nUsage: padwright-cli COMMAND [OPTIONS]\n       padwright-cli --help | --version\n";
    text += "\nCommands:\n";
    // The column is 10 wide: "  station" takes 9 and leaves one space. A command name of 8 letters
    // or more would push its description to the next line.
    for (const CommandSpec& c : Commands())
      Wrap(text, "  " + std::string(c.name), c.description, 10);
    text += "\n";
    Wrap(text, "",
         "padwright-cli COMMAND --help shows the command's options and exit codes. Results go to "
         "stdout; progress, notes and the reasons of failures to stderr.",
         0);
    return text;
  }
  text += "Usage: padwright-cli " + std::string(command->usage) + "\n\n";
  Wrap(text, "", command->description, 0);
  text += "\nOptions:\n";
  for (const OptionSpec& option : Options()) {
    if (!Has(option, command->name)) continue;
    std::string head = "  ";
    if (option.shortName != 0) head += std::string("-") + option.shortName + ", ";
    head += option.name;
    // The two forms show how the value must be written: after a space for a required one, only
    // with an equals sign for an optional one.
    if (option.takes == Takes::Value) head += " " + std::string(option.valueName);
    if (option.takes == Takes::OptionalValue) head += "[=" + std::string(option.valueName) + "]";
    Wrap(text, head, HelpOf(option, command->name), 26);
  }
  if (command->scenarios) {
    text += "\nScenarios of --simulate:\n";
    // The bench scenario has its own description and is added only for the station; the shared
    // scenarios follow.
    if (command->name == kStation) Wrap(text, "  bench[:N]", BenchDescription(), 26);
    for (const auto& [scenario, description] : SimulationDescriptions()) {
      // A trace holds one loader's run: no station replays it.
      if (command->name == kStation && scenario.starts_with(kReplayPrefix)) continue;
      Wrap(text, "  " + scenario, description, 26);
    }
  }
  text += "\nExit codes:\n";
  for (int code : command->exitCodes)
    Wrap(text, "  " + std::to_string(code), ExitCodeMeaning(command->name, code), 8);
  return text;
}

std::string VersionText(std::string_view version) {
  const UsbIdentity pad = GamepadIdentity();
  std::string text = "padwright-cli " + std::string(version) + "\n";
  text += "Editions: ";
  bool first = true;
  // Pointers, because a braced list cannot hold references. The order here is the order printed.
  for (const EditionProfile* edition : {&SecondEdition(), &ThirdEdition()}) {
    if (!first) text += ", ";
    first = false;
    text += std::string(edition->name) + " (expected checksum " + Hex16(edition->expectedChecksum) +
            ")";
  }
  text += "\nLoader: USB " + UsbId(LoaderVid, LoaderPid) + "; pad after the update: USB " +
          UsbId(pad.vendorId, pad.productId) + "\n";
  return text;
}

}  // namespace padwright::cli
