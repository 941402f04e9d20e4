/*
 * Turns the argument words into an Invocation or throws a UsageError, and writes the help and
 * version texts. One table of options and one of commands drive both sides, so the parser and the
 * help work from the same entries. ParseCommandLine finds an option with Lookup and hands its
 * value to Apply, which checks and stores it; how --firmware goes with its companions is checked
 * after the last word. HelpText picks one command's entries and lays them out through Wrap, which
 * breaks lines between the pieces that Pieces cuts. The tables are built on first use and stay
 * constant.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "cli/Replay.h"
#include "cli/Reporting.h"
#include "cli/Simulation.h"
#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "text/DisplayWidth.h"
#include "text/LanguageChoice.h"
#include "text/Message.h"

namespace padwright::cli {

using text::Msg;

namespace {

// Nothing refuses --name=VALUE, Value takes --name=VALUE or the next word, and OptionalValue is
// read from --name=VALUE alone, so a word after such an option stays an argument of its own.
enum class Takes { Nothing, Value, OptionalValue };

// One option: its names, whether it takes a value, its help, and the commands that have it.
struct OptionSpec {
  // Also the key by which Apply picks its branch and by which ParseCommandLine notices a repeated
  // option, so the spelling here and in Apply must agree.
  std::string_view name;  // "--edition"
  char shortName = 0;     // 'q' for -q, or 0
  Takes takes = Takes::Nothing;
  // Shown in the help after the name and quoted when the value is missing; empty for options that
  // take none.
  std::string_view valueName;  // "NAME", "SECONDS", "FILE"
  text::Message help;
  // Decides who may use the option and whose help lists it. Its length matters too:
  // ParseCommandLine lets a valueless option stand before the command only when at least four
  // commands have it.
  std::vector<std::string_view> commands;
  // The help where the option means something else to a command: {command, help}.
  std::vector<std::pair<std::string_view, text::Message>> helpFor = {};
};

// The tables and the per-command checks share these constants; string_view compares the
// characters, so a name that comes from the arguments matches as well.
constexpr std::string_view kUpdate = "update";
constexpr std::string_view kInfo = "info";
constexpr std::string_view kList = "list";
constexpr std::string_view kHex = "hex";
constexpr std::string_view kStation = "station";

// One day, 24 * 60 * 60. The refusal text of --wait spells out the same 86400, so both must change
// together.
constexpr double kMaxSeconds = 86400.0;

// The option table, in the order the help prints it. A new entry also needs a branch in Apply: a
// name that has none there would be accepted and then ignored without a word.
const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> options = {
      {"--edition",
       0,
       Takes::Value,
       "NAME",
       Msg("The edition whose firmware is used: second (the default) or third. Not with "
           "--firmware."),
       {kUpdate, kInfo, kStation},
       {{kInfo,
         Msg("The edition whose image the connect sequence loads and checks, as update does before "
             "writing: second (the default) or third. Nothing is written.")}}},
      {"--firmware",
       0,
       Takes::Value,
       "FILE",
       Msg("Write the Intel HEX image in FILE instead of the edition's. The file is checked "
           "completely before the loader is touched: an image that does not load, gives one "
           "address "
           "two different bytes, does not start at 0 or does not fit the pad's 0x11000-byte "
           "application flash is refused with the reason. Gaps between records are written as "
           "0x00."),
       {kUpdate, kStation}},
      {"--checksum",
       0,
       Takes::Value,
       "0xNNNN",
       Msg("With --firmware: the checksum the loader must report after programming. Without it, a "
           "plain image's Sum16 is expected (printed before writing)."),
       {kUpdate, kStation}},
      {"--enciphered",
       0,
       Takes::Nothing,
       "",
       Msg("With --firmware: the file holds the bytes enciphered for a loader that deciphers them "
           "(as "
           "the third edition's); --checksum is then required, because the loader sums the "
           "deciphered bytes, which cannot be computed here."),
       {kUpdate, kStation}},
      {"--wait",
       0,
       Takes::OptionalValue,
       "SECONDS",
       Msg("If the loader is not there, wait for it to arrive (at most SECONDS when given) instead "
           "of "
           "exiting with 3. Plug the pad in while holding L3 pressed and the D-pad to the right."),
       {kUpdate, kInfo}},
      {"--device",
       0,
       Takes::Value,
       "PORT|NODE",
       Msg("Which loader, when several are plugged in: its USB port as list shows it (1-2.3) or "
           "its "
           "node (/dev/hidraw3). With two or more loaders and no --device the command refuses "
           "(exit "
           "2) and lists them."),
       {kUpdate, kInfo}},
      {"--settle",
       0,
       Takes::Value,
       "SECONDS",
       Msg("After programming, wait at most SECONDS for the loader to leave and the pad to come "
           "back "
           "(default 5)."),
       {kUpdate, kStation}},
      {"--log",
       0,
       Takes::Value,
       "FILE",
       Msg("Append one JSON line per finished pad to FILE: time, port, loader, edition or "
           "firmware, "
           "result, failure, reason and duration. A line that cannot be written is said at once; "
           "the station goes on and exits with 1."),
       {kStation}},
      {"--csv",
       0,
       Takes::Value,
       "FILE",
       Msg("Append one CSV row per finished pad to FILE, for a spreadsheet: time, port, result, "
           "reason, loader version, bytes written and seconds (a header row when FILE is new). A "
           "row "
           "that cannot be written is said at once; the station goes on and exits with 1."),
       {kStation}},
      {"--count",
       0,
       Takes::Value,
       "N",
       Msg("End after N pads have been through (default: run until Ctrl-C)."),
       {kStation}},
      {"--simulate",
       0,
       Takes::OptionalValue,
       "SCENARIO",
       Msg("Run on the simulated pad in real time instead of this machine's devices. SCENARIO is "
           "one "
           "of those below (success when only --simulate is given), or replay:FILE."),
       {kUpdate, kInfo, kList, kStation},
       {{kStation,
         Msg("Run on the simulated pad in real time instead of this machine's devices. SCENARIO is "
             "one of those below (bench when only --simulate is given).")}}},
      {"--trace",
       0,
       Takes::Value,
       "FILE",
       Msg("Write every request and reply as JSON lines to FILE. A line that cannot be written is "
           "said at once; the run goes on and then exits with 1."),
       {kUpdate, kInfo}},
      {"--json",
       0,
       Takes::Nothing,
       "",
       Msg("Print one JSON object on stdout, also for errors; everything else goes to stderr."),
       {kUpdate, kInfo, kList, kHex}},
      {"--quiet",
       'q',
       Takes::Nothing,
       "",
       Msg("Print only the result: no progress, notes or warnings."),
       {kUpdate, kInfo, kList, kHex}},
      {"--verbose",
       'v',
       Takes::Nothing,
       "",
       Msg("Also print each phase with its timing on stderr (the packets go to --trace)."),
       {kUpdate, kInfo, kList, kHex},
       {{kList, Msg("Also say on stderr why each interface that cannot be opened refuses.")},
        {kHex, Msg("Also list on stderr the address ranges the records give.")}}},
      {"--lang",
       0,
       Takes::Value,
       "LL",
       Msg("Speak the language LL (de, fr, pt_BR, ja, ...) instead of the environment's (LANGUAGE, "
           "LC_ALL, LC_MESSAGES, LANG); en is English. JSON output stays English."),
       {kUpdate, kInfo, kList, kHex, kStation},
       {{kStation,
         Msg("Speak the language LL (de, fr, pt_BR, ja, ...) instead of the environment's "
             "(LANGUAGE, LC_ALL, LC_MESSAGES, LANG); en is English. The log and the CSV summary "
             "stay English.")}}},
      {"--help",
       'h',
       Takes::Nothing,
       "",
       Msg("Show this help."),
       {kUpdate, kInfo, kList, kHex, kStation}},
  };
  return options;
}

// One command: how the help presents it and which exit codes the help explains. The names also
// serve as the list of words that ParseCommandLine accepts as a command.
struct CommandSpec {
  std::string_view name;
  std::string_view usage;  // after "padwright-cli "
  text::Message description;
  bool scenarios;  // --simulate's scenarios belong to its help
  // Printed in this order. A code for which ExitCodeMeaning has no text is left out of the help,
  // so a new code needs its text there.
  std::vector<int> exitCodes;
};

// The command table, a function static like the options, so it is complete whenever it is first
// asked for, whatever the order in which other statics are set up. Pointers and views into it stay
// valid until the program ends.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {kUpdate,
       "update [OPTIONS]",
       Msg("Find the loader, connect, program and verify the edition's firmware, start it, and "
           "check "
           "that the pad comes back."),
       true,
       {0, 1, 2, 3, 4, 5, 6, 130}},
      {kInfo,
       "info [OPTIONS]",
       Msg("Connect to the loader and show its version, device ID and configuration words; the "
           "loader stays in update mode."),
       true,
       {0, 1, 2, 3, 4, 130}},
      {kList,
       "list [OPTIONS]",
       Msg("List the HID interfaces present, marking the loader and the pad."),
       true,
       {0, 1, 2}},
      {kHex,
       "hex FILE [OPTIONS]",
       Msg("Load an Intel HEX file (- for standard input) as the updater does and show its start "
           "address, size, gaps (written as 0x00) and Sum16, with a warning when it does not suit "
           "the pad."),
       false,
       {0, 1, 2}},
      {kStation,
       "station [OPTIONS]",
       Msg("Repair bench: update every loader that arrives, several at once, until Ctrl-C. A table "
           "on the terminal (elsewhere one line per event) shows each port's state, progress, "
           "result "
           "and time with the tally; each finished pad appends a JSON line to --log. The first "
           "Ctrl-C finishes the running updates and takes no new ones; a second one stops them at "
           "the next chunk, leaving those pads in update mode."),
       true,
       {0, 1, 2, 5, 130}},
  };
  return commands;
}

// The station's codes say what they mean for a whole bench.
std::optional<text::Message> StationExitCodeMeaning(int code) {
  switch (code) {
    case kExitSuccess:
      return Msg("every pad that arrived was updated and came back");
    case kExitError:
      return Msg(
          "other error: the --firmware file cannot be read or is bad; the log or the CSV "
          "summary cannot be written (the pads are updated all the same)");
    case kExitUsage:
      return Msg(
          "bad usage: unknown option, a bad or missing value, a scenario the station does not "
          "run");
    case kExitProgramFailed:
      return Msg("one or more pads failed (their log lines say why)");
    case kExitInterrupted:
      return Msg(
          "a second Ctrl-C or SIGTERM stopped the running updates at the next chunk; those "
          "pads stay in update mode");
    default:
      // No wording special to the station: ExitCodeMeaning then falls back to the general text for
      // the code.
      return std::nullopt;
  }
}

// The text for one exit code in a command's help, or nothing for a code it does not know. The
// station's own wording is tried first, since a code there sums up many pads and not one run.
std::optional<text::Message> ExitCodeMeaning(std::string_view command, int code) {
  if (command == kStation) {
    if (const std::optional<text::Message> meaning = StationExitCodeMeaning(code)) return meaning;
  }
  switch (code) {
    case kExitSuccess:
      return Msg("success");
    case kExitError:
      return Msg(
          "other error: a file that cannot be read or is bad, the trace not writable, no "
          "device access, a replay that left its trace");
    case kExitUsage:
      return Msg(
          "bad usage: unknown command or option, a bad or missing value, several loaders "
          "and no --device");
    case kExitNoLoader:
      return Msg("no loader found");
    case kExitConnectFailed:
      return Msg("connecting to the loader failed (no answer, version refused, ...)");
    case kExitProgramFailed:
      return Msg("programming or checksum verification failed");
    case kExitPadNotBack:
      return Msg("programmed and verified, but the loader stayed or the pad did not come back");
    case kExitInterrupted:
      return Msg(
          "interrupted by Ctrl-C or SIGTERM (during programming the pad stays in update mode; "
          "run update again)");
    default:
      return std::nullopt;
  }
}

// Looks a command up by its exact name, case included. Null means no such command, which
// ParseCommandLine refuses and HelpText answers with the general help.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands())
    if (command.name == name) return &command;
  return nullptr;
}

// Whether the command has the option. ParseCommandLine uses it to refuse an option that exists but
// belongs elsewhere, such as --log with update, in the same way as an unknown one.
bool Has(const OptionSpec& option, std::string_view command) {
  for (std::string_view c : option.commands)
    if (c == command) return true;
  return false;
}

// The help of an option for one command: its special text if there is one, else the common text.
// For --verbose, list and hex get their own sentence while update and info share the general one.
text::Message HelpOf(const OptionSpec& option, std::string_view command) {
  for (const auto& [which, help] : option.helpFor)
    if (which == command) return help;
  return option.help;
}

// One piece of a help text that a line may end after: a word, or in a language written without
// spaces one wide character (with the marks that may not start or end a line held to it).
struct Piece {
  std::string_view text;
  bool spaced;  // a space stands before it
};

// The byte length of a UTF-8 character, told from its first byte: 0x41 gives 1, 0xC3 gives 2, 0xE3
// gives 3 and 0xF0 gives 4. A stray continuation byte counts as 1, so the walk in Pieces moves on
// over malformed text too.
std::size_t CodePointLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Marks that must stay with what follows them. Pieces asks this about the character before a
// possible break, so that no line ends with an opening bracket or quote.
bool OpensLine(std::string_view mark) {
  static constexpr std::string_view kOpening[] = {"（", "「", "『", "〈", "《", "【", "“", "‘"};
  for (std::string_view opening : kOpening)
    if (mark == opening) return true;
  return false;
}

// Marks that must stay with what stands before them: closing brackets, stops, and signs such as
// the long vowel mark. Pieces asks this about the character after a possible break, so that no
// line starts with one.
bool ClosesLine(std::string_view mark) {
  static constexpr std::string_view kClosing[] = {"、", "。", "，", "．", "）", "」",
                                                  "』", "〉", "》", "】", "！", "？",
                                                  "：", "；", "・", "ー", "”",  "’"};
  for (std::string_view closing : kClosing)
    if (mark == closing) return true;
  return false;
}

// Cuts a text into the pieces that Wrap may put on separate lines. It splits at each space first,
// then within a word beside wide characters. The views point into `text`, whose characters must
// outlive the result.
std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  // False for the first word, true from the first space on; it tells Wrap whether a space has to
  // be put back before the piece.
  bool spaced = false;
  for (;;) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // Within the word, a break may fall on either side of a wide character.
    std::size_t start = 0;
    // `start` is where the current piece begins and `at` the character being looked at; a piece is
    // pushed when a break falls just before `at`.
    std::size_t at = 0;
    bool wasWide = false;
    std::string_view previous;
    while (at < word.size()) {
      // Cut to what is left of the word, so a character with missing bytes at the end does not
      // reach beyond it.
      const std::size_t length =
          std::min(CodePointLength(static_cast<unsigned char>(word[at])), word.size() - at);
      const std::string_view point = word.substr(at, length);
      const bool wide = text::DisplayWidth(point) == 2;
      // For "更新。" a break falls before 新, which gives "更"; none falls before 。 because it may not
      // start a line, so the rest stays together as "新。". The test at > start prevents an empty
      // piece when the word itself begins with a wide character.
      if (at > start && (wide || wasWide) && !ClosesLine(point) && !OpensLine(previous)) {
        // Only the piece at the start of a word carries its space; the later ones join directly,
        // as they did in the text.
        pieces.push_back({word.substr(start, at - start), spaced && start == 0});
        start = at;
      }
      wasWide = wide;
      previous = point;
      at += length;
    }
    // What remains after the last break, or the whole word when there was none. An empty text or a
    // doubled space gives an empty piece here, so the result holds at least one piece.
    pieces.push_back({word.substr(start), spaced && start == 0});
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
    spaced = true;
  }
  return pieces;
}

// Appends `text` wrapped at kHelpWidth columns; continuation lines start `indent` columns in.
void Wrap(std::string& out, std::string_view first, std::string_view text, std::size_t indent) {
  // The head, such as an option's name, shares its line with the start of the text if at least one
  // blank column is left between them.
  std::string line(first);
  // With an indent of 26, a head of 25 columns still fits and one of 26 gets a line to itself.
  // With an indent of 0 the unsigned subtraction wraps to the largest value, so the test is false
  // and the text starts on the first line.
  if (text::DisplayWidth(line) > indent - 1 && !text.empty()) {
    out += line + "\n";
    line.assign(indent, ' ');
  } else {
    line = text::PadToWidth(line, indent);
  }
  // Counted in display columns and not in bytes, since a wide character takes two columns but
  // usually three bytes.
  std::size_t width = indent;
  bool lineHasWord = false;
  for (const Piece& piece : Pieces(text)) {
    const std::size_t pieceWidth = text::DisplayWidth(piece.text);
    // The space counts only between two pieces on the same line; at the start of a line it is
    // dropped.
    const std::size_t gap = lineHasWord && piece.spaced ? 1 : 0;
    // A piece that ends exactly at kHelpWidth still fits. One wider than the whole line is placed
    // anyway when the line is empty; without the lineHasWord test it would first put out a blank
    // line.
    if (lineHasWord && width + gap + pieceWidth > kHelpWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      width = indent;
      lineHasWord = false;
    }
    if (lineHasWord && piece.spaced) {
      line += ' ';
      ++width;
    }
    line += piece.text;
    width += pieceWidth;
    lineHasWord = true;
  }
  out += line + "\n";
}

// A command line that cannot run: the English text for the JSON error, the person's for stderr.
[[noreturn]] void Refuse(const std::string& command, const text::Language& say,
                         text::Message message, std::initializer_list<text::Arg> args = {}) {
  // Both texts come from the same message and arguments, so they cannot tell different stories.
  // Callers count on the throw: many of them go on to dereference the value they have just refused
  // when missing or bad.
  throw UsageError(command, text::Language()(message, args), say(message, args));
}

// The names as the refusals quote them: "update, info, list, hex, station".
std::string CommandList() {
  std::string list;
  for (const CommandSpec& command : Commands()) {
    if (!list.empty()) list += ", ";
    list += command.name;
  }
  return list;
}

// Reads a number of seconds from 0 to kMaxSeconds and returns whether the whole text was one.
// `seconds` is written even on failure, so callers must test the result before using it.
bool ParseSeconds(std::string_view text, double& seconds) {
  const std::string copy(text);
  char* end = nullptr;
  seconds = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end must be the end of the text:
  // "5s" is refused. An empty text would pass that comparison, hence its own test.
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(seconds) &&
         seconds >= 0.0 && seconds <= kMaxSeconds;
}

// Rounds to the nearest millisecond, so 2.5 gives 2500; a product that lands just below a whole
// number does not lose one, as it would by truncation. ParseSeconds has bounded the input before.
Milliseconds ToMilliseconds(double seconds) {
  return static_cast<Milliseconds>(std::llround(seconds * 1000.0));
}

// Whether --simulate accepts the value. Without a command the general rules hold, which is how
// ParseCommandLine recognises a scenario given as a separate word.
bool KnownScenario(std::string_view value, std::string_view command = {}) {
  if (command == kStation) {
    if (BenchLoaders(value)) return true;
    if (value.starts_with(kReplayPrefix)) return false;  // a trace holds one loader's run
  }
  // The prefix alone names no trace, so something must follow it. Whether that file exists is not
  // looked at here.
  if (value.starts_with(kReplayPrefix)) return value.size() > kReplayPrefix.size();
  for (const std::string& name : SimulationNames())
    if (value == name) return true;
  return false;
}

// The codes --lang takes: "en, de, es, …".
std::string LanguageList() {
  std::string list;
  for (const text::Language& language : text::AvailableLanguages()) {
    if (language.code() == "qps") continue;  // the pseudo-language is for tests, not offered
    if (!list.empty()) list += ", ";
    list += language.code();
  }
  return list;
}

// The names, each followed by a comma, so that the fixed ending reads on as "..., or replay:FILE".
std::string ScenarioList() {
  std::string list;
  for (const std::string& name : SimulationNames()) list += name + ", ";
  return list + "or replay:FILE";
}

// Applies one option's value to the invocation, checking it.
void Apply(Invocation& run, const OptionSpec& option, const std::optional<std::string>& value,
           const text::Language& say) {
  // Options before the command are applied while this is still empty, so their refusals name no
  // command.
  const std::string& command = run.command;
  // Refuses with the option's name and the value as given; it does not return, and the branches
  // below rely on that. They also dereference `value` freely for options of Takes::Value, because
  // the parser supplies one before it calls Apply.
  const auto bad = [&](text::Message message) {
    Refuse(command, say, message,
           {{"option", std::string(option.name)}, {"value", value.value_or("")}});
  };
  const std::string_view name = option.name;
  double seconds = 0;
  if (name == "--edition") {
    if (value != SecondEdition().name && value != ThirdEdition().name)
      bad(Msg("{option} wants an edition: second or third, not '{value}'"));
    run.update.edition = *value;
  } else if (name == "--wait") {
    // Waiting is switched on with or without a time; waitLimit is set only when a time was given,
    // so --wait alone leaves it as it was.
    run.update.wait = true;
    if (value) {
      if (!ParseSeconds(*value, seconds))
        bad(Msg("{option} wants a number of seconds (0 to 86400), not '{value}'"));
      run.update.waitLimit = ToMilliseconds(seconds);
    }
  } else if (name == "--device") {
    if (value->empty()) bad(Msg("{option} wants a USB port or a node, not '{value}'"));
    run.update.device = *value;
  } else if (name == "--settle") {
    // ParseSeconds allows a whole day, so the tighter limit of one hour is tested here: 3600
    // passes and 3601 is refused.
    if (!ParseSeconds(*value, seconds) || seconds > 3600)
      bad(Msg("{option} wants a number of seconds (0 to 3600), not '{value}'"));
    run.update.settleMs = ToMilliseconds(seconds);
  } else if (name == "--simulate") {
    run.simulate = true;
    // The station's default is its bench and not a single loader, in line with the help text it
    // has of its own for --simulate.
    run.scenario = value.value_or(command == kStation ? std::string(kBenchScenario) : "success");
    if (!KnownScenario(run.scenario, command)) {
      const std::initializer_list<text::Arg> args = {{"option", std::string(name)},
                                                     {"value", value.value_or("")},
                                                     {"scenarios", ScenarioList()}};
      if (command == kStation) {
        // Translators: {scenarios} lists the scenarios' names, "success, v34, …, or replay:FILE".
        Refuse(command, say,
               Msg("{option} wants a scenario: bench[:N], {scenarios}, not '{value}'"), args);
      }
      // Translators: {scenarios} lists the scenarios' names, "success, v34, …, or replay:FILE".
      Refuse(command, say, Msg("{option} wants a scenario: {scenarios}, not '{value}'"), args);
    }
  } else if (name == "--firmware" || name == "--log" || name == "--csv" || name == "--trace") {
    // An empty name must not get through: after parsing, an empty firmware path means that
    // --firmware was not given.
    if (value->empty()) bad(Msg("{option} wants a file name, not '{value}'"));
    if (name == "--firmware") run.firmware.path = *value;
    if (name == "--log") run.logPath = *value;
    if (name == "--csv") run.csvPath = *value;
    if (name == "--trace") run.update.tracePath = *value;
  } else if (name == "--checksum") {
    run.firmware.checksum = ParseChecksum(*value);
    // The empty optional of a failed parse must be caught here, as it would later look the same as
    // no --checksum at all.
    if (!run.firmware.checksum)
      bad(Msg("{option} wants a 16-bit checksum (0xNNNN or decimal), not '{value}'"));
  } else if (name == "--enciphered") {
    run.firmware.enciphered = true;
  } else if (name == "--count") {
    std::size_t count = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), count);
    // For an unsigned count from_chars takes neither sign nor blanks and reports overflow, so "-1"
    // and a number too large are refused through `ec`, and "8x" because the end is not reached.
    // Zero is read without error and needs its own test.
    if (ec != std::errc{} || end != value->data() + value->size() || count == 0) {
      bad(Msg("{option} wants a number of pads (1 or more), not '{value}'"));
    }
    run.count = count;
  } else if (name == "--lang") {
    const std::optional<text::Language> language = text::FindLanguage(*value);
    if (!language) {
      Refuse(command, say, Msg("{option} wants a language: {languages}, not '{value}'"),
             {{"option", std::string(name)}, {"value", *value}, {"languages", LanguageList()}});
    }
    // Set once the language is known to exist. Refusals later in the same command line are still
    // spoken in `say`, the language the caller passed in.
    run.language = *language;
  } else if (name == "--json") {
    run.json = true;
  } else if (name == "--quiet" || name == "--verbose") {
    const Verbosity wanted = name == "--quiet" ? Verbosity::Quiet : Verbosity::Verbose;
    // Normal means neither was given yet. The same level asked for again, once before the command
    // and once after it, is accepted; only the opposite one is refused.
    if (run.verbosity != Verbosity::Normal && run.verbosity != wanted)
      Refuse(command, say, Msg("--quiet and --verbose exclude each other"));
    run.verbosity = wanted;
  } else if (name == "--help") {
    run.action = Invocation::Action::Help;
  }
}

// Finds an option by its exact long name or by a dash and its letter; null if there is none.
// Letters cannot be joined: -qv is three characters long and matches nothing.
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

// The names in table order, collected once. The views refer to string literals, so callers may
// keep them.
const std::vector<std::string_view>& CommandNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const CommandSpec& command : Commands()) list.push_back(command.name);
    return list;
  }();
  return names;
}

// Looks at the bare words without parsing, so it also answers for a command line that
// ParseCommandLine refuses. The word must match whole; --json=x does not count.
bool MentionsJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--json") return true;
  return false;
}

// The first word that is a command's name, or an empty text. It does not tell values from
// commands: in "--log list station" it finds list.
std::string MentionedCommand(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (FindCommand(argument) != nullptr) return argument;
  return {};
}

// The language asked for, read without parsing the rest; the last mention wins. The tag is not
// checked here, so it may name a language that does not exist, which Apply refuses when the line
// is parsed.
std::optional<std::string> MentionedLanguage(const std::vector<std::string>& arguments) {
  std::optional<std::string> tag;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (std::optional<std::string> given = text::LangOption(arguments[i])) {
      tag = std::move(given);
    } else if (arguments[i] == "--lang" && i + 1 < arguments.size()) {
      tag = arguments[i + 1];
    }
  }
  return tag;
}

// Works in stages: options before the command, the command, a look for --help, the options and
// arguments after it, and at last the rules that need the whole line. The first problem met ends
// it with a UsageError spoken in `say`.
Invocation ParseCommandLine(const std::vector<std::string>& arguments, const text::Language& say) {
  Invocation run;
  run.language = say;
  std::size_t i = 0;
  // Before the command: --help, --version and the options every command has.
  for (; i < arguments.size() && arguments[i].starts_with("-") && arguments[i] != "-"; ++i) {
    const std::string& token = arguments[i];
    // Ends the parsing at once, so whatever follows --version is not checked. --help before the
    // command only sets the action, and the options after it are still looked at.
    if (token == "--version") {
      run.action = Invocation::Action::Version;
      return run;
    }
    // Taken before the general test below, which would refuse --lang because it needs a value.
    if (const std::optional<std::string> tag = text::LangOption(token)) {
      Apply(run, *Lookup("--lang"), tag, say);
      continue;
    }
    const OptionSpec* option = Lookup(token);
    // Lets through --json, --quiet, --verbose and --help. --simulate has four commands as well but
    // is stopped by its optional value, and --enciphered by belonging to two commands only.
    if (option == nullptr || option->takes != Takes::Nothing || option->commands.size() < 4)
      Refuse({}, say, Msg("unknown option '{option}' before the command"), {{"option", token}});
    Apply(run, *option, std::nullopt, say);
  }
  // Must come before the test for a missing command, or --help alone would be refused.
  if (run.action == Invocation::Action::Help) return run;
  if (i == arguments.size()) {
    Refuse({}, say, Msg("a command is required: one of {commands}"), {{"commands", CommandList()}});
  }
  run.command = arguments[i++];
  const CommandSpec* command = FindCommand(run.command);
  if (command == nullptr) {
    const std::string name = run.command;
    run.command.clear();
    Refuse({}, say, Msg("unknown command '{command}' (the commands are {commands}; see --help)"),
           {{"command", name}, {"commands", CommandList()}});
  }
  // --help anywhere after the command shows the command's help, whatever else is there.
  for (std::size_t k = i; k < arguments.size(); ++k) {
    // This runs before the options are checked, so a mistake elsewhere does not keep the help
    // away. It knows nothing of values: "--log -h" shows the help too.
    if (arguments[k] == "--help" || arguments[k] == "-h") {
      run.action = Invocation::Action::Help;
      return run;
    }
  }

  // Keyed by the long name from the table, so -q followed by --quiet counts as a repetition.
  // Options given before the command are not recorded.
  std::map<std::string_view, bool> seen;
  std::vector<std::string> positionals;
  for (; i < arguments.size(); ++i) {
    const std::string& token = arguments[i];
    // A lone dash is an argument, as hex takes it for standard input. There is no "--" to end the
    // options; it is refused as unknown.
    if (!token.starts_with("-") || token == "-") {
      positionals.push_back(token);
      continue;
    }
    // Split at the first equals sign, so a value may contain more: --firmware=a=b.hex names the
    // file a=b.hex. "--log=" gives an empty value, which is not the same as none.
    const std::size_t equals = token.find('=');
    const std::string key = token.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = token.substr(equals + 1);
    const OptionSpec* option = Lookup(key);
    if (option == nullptr || !Has(*option, run.command)) {
      Refuse(run.command, say,
             Msg("unknown option '{option}' for {command} (see padwright-cli {command} --help)"),
             {{"option", key}, {"command", run.command}});
    }
    const std::initializer_list<text::Arg> named = {{"option", std::string(option->name)}};
    if (seen[option->name])
      Refuse(run.command, say, Msg("{option} is given more than once"), named);
    seen[option->name] = true;
    switch (option->takes) {
      case Takes::Nothing:
        if (value) {
          Refuse(run.command, say, Msg("{option} takes no value (given '{value}')"),
                 {{"option", std::string(option->name)}, {"value", *value}});
        }
        break;
      case Takes::Value:
        if (!value) {
          // The next word is the value unless it is another option (--name=VALUE takes any).
          if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--")) {
            // Translators: {value} is the value's name as the help shows it ("SECONDS", "FILE").
            Refuse(
                run.command, say, Msg("{option} needs a value ({value})"),
                {{"option", std::string(option->name)}, {"value", std::string(option->valueName)}});
          }
          // Steps over the word so that the loop does not meet it again as an argument. A word
          // with a single dash is taken as well: "--count -5" reaches Apply, which refuses -5 as a
          // number of pads.
          value = arguments[++i];
        }
        break;
      case Takes::OptionalValue:
        // A following word is not looked at: in "--wait 30" the 30 becomes an argument and is
        // refused below with the hint to write --wait=30.
        break;
    }
    Apply(run, *option, value, say);
  }

  // Only hex takes an argument, its file. The first one beyond the wanted number is the one the
  // refusal names.
  const std::size_t wanted = run.command == kHex ? 1 : 0;
  if (positionals.size() > wanted) {
    const std::string& extra = positionals[wanted];
    const std::initializer_list<text::Arg> args = {{"argument", extra}};
    // A hint is given only when the option it speaks of is on the line; otherwise the plain
    // refusal below applies.
    if (KnownScenario(extra) && run.simulate) {
      Refuse(run.command, say,
             Msg("unexpected argument '{argument}' (a scenario is given as --simulate={argument})"),
             args);
    }
    if (double seconds = 0; ParseSeconds(extra, seconds) && run.update.wait) {
      Refuse(run.command, say,
             Msg("unexpected argument '{argument}' (a time limit is given as --wait={argument})"),
             args);
    }
    Refuse(run.command, say, Msg("unexpected argument '{argument}'"), args);
  }
  if (positionals.size() < wanted) {
    Refuse(run.command, say, Msg("hex needs the FILE to read (- for standard input)"));
  }
  if (wanted == 1) run.hex.path = positionals[0];
  // `seen` tells that --edition was given, even with the default's name. These checks stand after
  // the loop so that the order of the options does not matter.
  if (seen["--edition"] && !run.firmware.path.empty()) {
    Refuse(run.command, say,
           Msg("--edition and --firmware exclude each other: --firmware writes the image in FILE "
               "instead of an edition's"));
  }
  if (run.firmware.path.empty() && run.firmware.checksum) {
    Refuse(run.command, say, Msg("--checksum goes with --firmware FILE"));
  }
  if (run.firmware.path.empty() && run.firmware.enciphered) {
    Refuse(run.command, say, Msg("--enciphered goes with --firmware FILE"));
  }
  // Copied at the end because --json may stand anywhere, even before the command.
  run.hex.json = run.json;
  run.update.json = run.json;
  return run;
}

// The help of one command, or the general help when the name is empty or unknown. Texts pass
// through `say`, while command names, options and value names stay as they must be typed.
std::string HelpText(std::string_view name, const text::Language& say) {
  std::string text;
  const CommandSpec* command = FindCommand(name);
  const std::string usage = say(Msg("Usage:"));
  if (command == nullptr) {
    Wrap(text, "",
         say(Msg("padwright-cli - updates the firmware of the Halvern USB gamepad through its "
                 "loader")),
         0);
    // The second line is indented by the translated word's display width, so both command lines
    // begin in the same column in any language.
    text += "\n" + usage + " padwright-cli COMMAND [OPTIONS]\n" +
            std::string(text::DisplayWidth(usage), ' ') + " padwright-cli --help | --version\n";
    text += "\n" + say(Msg("Commands:")) + "\n";
    // "  station" takes 9 columns and so just fits before the indent of 10; a longer command name
    // would stand on a line of its own.
    for (const CommandSpec& c : Commands())
      Wrap(text, "  " + std::string(c.name), say(c.description), 10);
    text += "\n";
    Wrap(text, "",
         say(Msg("padwright-cli COMMAND --help shows the command's options and exit codes. Results "
                 "go to stdout; progress, notes and the reasons of failures to stderr.")),
         0);
    return text;
  }
  text += usage + " padwright-cli " + std::string(command->usage) + "\n\n";
  Wrap(text, "", say(command->description), 0);
  text += "\n" + say(Msg("Options:")) + "\n";
  for (const OptionSpec& option : Options()) {
    if (!Has(option, command->name)) continue;
    std::string head = "  ";
    if (option.shortName != 0) head += std::string("-") + option.shortName + ", ";
    head += option.name;
    if (option.takes == Takes::Value) head += " " + std::string(option.valueName);
    // The brackets show that the value is optional and that it must be joined with an equals sign,
    // as the parser demands: --wait[=SECONDS].
    if (option.takes == Takes::OptionalValue) head += "[=" + std::string(option.valueName) + "]";
    Wrap(text, head, say(HelpOf(option, command->name)), 26);
  }
  if (command->scenarios) {
    text += "\n" + say(Msg("Scenarios of --simulate:")) + "\n";
    // The bench scenario is not among the simulation's descriptions printed below, so it is added
    // here for the one command that runs it.
    if (command->name == kStation) Wrap(text, "  bench[:N]", BenchDescription(say), 26);
    for (const auto& [scenario, description] : SimulationDescriptions(say)) {
      // A trace holds one loader's run: no station replays it.
      if (command->name == kStation && scenario.starts_with(kReplayPrefix)) continue;
      Wrap(text, "  " + scenario, description, 26);
    }
  }
  text += "\n" + say(Msg("Exit codes:")) + "\n";
  for (int code : command->exitCodes) {
    if (const std::optional<text::Message> meaning = ExitCodeMeaning(command->name, code))
      Wrap(text, "  " + std::to_string(code), say(*meaning), 8);
  }
  return text;
}

// Names each edition with the checksum expected for it, then the USB identities of the loader and
// of the pad after an update. The figures come from the profiles and constants in use, so this
// text follows them when they change.
std::string VersionText(std::string_view version) {
  const UsbIdentity pad = GamepadIdentity();
  std::string text = "padwright-cli " + std::string(version) + "\n";
  text += "Editions: ";
  bool first = true;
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
