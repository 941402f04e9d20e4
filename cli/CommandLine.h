// The command line of padwright-cli: which command, its options, and the help and version texts.
// Every option is defined once in a table (cli/CommandLine.cpp) that the parser, the checks of
// the values and the help texts all read; a new option or command is a new row there.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "text/Language.h"

namespace padwright::cli {

// The command line cannot be run as given; `command` is the command it names, if any. what() is
// the English text (for the JSON error), said() the same in the person's language.
class UsageError : public std::runtime_error {
 public:
  UsageError(std::string command, const std::string& english, std::string said)
      : std::runtime_error(english), command_(std::move(command)), said_(std::move(said)) {}
  const std::string& command() const { return command_; }
  const std::string& said() const { return said_; }

 private:
  std::string command_;
  std::string said_;
};

struct Invocation {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::string command;  // "update", "info", "list", "hex", "station"; empty for the overall help
  bool json = false;
  Verbosity verbosity = Verbosity::Normal;
  bool simulate = false;
  std::string scenario;  // with `simulate`
  UpdateOptions update;  // update and info (as SessionOptions); the edition and settle time of
                         // station
  HexOptions hex;
  // --firmware, --checksum, --enciphered (update, station): the file is loaded after parsing.
  FirmwareFileOptions firmware;
  // station
  std::string logPath;
  std::string csvPath;
  std::size_t count = 0;
  // The language of the human output: --lang, else the one ParseCommandLine was given.
  text::Language language;
};

// The names of the commands, in the order the help lists them.
const std::vector<std::string_view>& CommandNames();

// Parses argv[1..]; throws UsageError, said in `say` (the language the environment chose, or the
// one MentionedLanguage names).
Invocation ParseCommandLine(const std::vector<std::string>& arguments,
                            const text::Language& say = {});

// The tag of --lang (the last one given), looked up without parsing the arguments, so that even
// the refusal of a command line speaks the language asked for.
std::optional<std::string> MentionedLanguage(const std::vector<std::string>& arguments);

// Whether the arguments ask for JSON, looked up without parsing them (for the error object of a
// command line that does not parse).
bool MentionsJson(const std::vector<std::string>& arguments);
// The command the arguments name, if any, without parsing them.
std::string MentionedCommand(const std::vector<std::string>& arguments);

// The help of one command, or the overview for an empty name; lines of at most kHelpWidth.
inline constexpr std::size_t kHelpWidth = 100;
std::string HelpText(std::string_view command, const text::Language& say = {});

// The name, the version and what is built in: the editions with their expected checksums and
// the pad's identities.
std::string VersionText(std::string_view version);

}  // namespace padwright::cli
