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

namespace padwright::cli {

// The command line cannot be run as given; `command` is the command it names, if any.
class UsageError : public std::runtime_error {
 public:
  UsageError(std::string command, const std::string& message)
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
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
};

// The names of the commands, in the order the help lists them.
const std::vector<std::string_view>& CommandNames();

// Parses argv[1..]; throws UsageError.
Invocation ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments ask for JSON, looked up without parsing them (for the error object of a
// command line that does not parse).
bool MentionsJson(const std::vector<std::string>& arguments);
// The command the arguments name, if any, without parsing them.
std::string MentionedCommand(const std::vector<std::string>& arguments);

// The help of one command, or the overview for an empty name; lines of at most kHelpWidth.
inline constexpr std::size_t kHelpWidth = 100;
std::string HelpText(std::string_view command);

// The name, the version and what is built in: the editions with their expected checksums and
// the pad's identities.
std::string VersionText(std::string_view version);

}  // namespace padwright::cli
