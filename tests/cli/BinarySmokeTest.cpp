// The real padwright-cli binary: a full update on the simulated pad in real time, the HEX report
// of the second edition, the version; every error path as a script meets it (stdout empty or one
// JSON object with the true exit code, the reason on stderr); closed output pipes, Ctrl-C and
// SIGTERM during a run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ScopedTempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Ran {
  int code = -1;   // the exit code, or -1 when a signal ended the process
  int signal = 0;  // the signal that ended it
  std::string out;
  std::string err;
  double secondsAfterSignal = -1;  // from the (first) signal sent to the exit
};

struct Launch {
  std::vector<std::string> arguments;
  std::string input;          // standard input
  bool closeOutputs = false;  // stdout and stderr are pipes nobody reads: closed at once
  int signal = 0;             // sent once stdout or stderr holds `signalWhen`
  std::string signalWhen;
  int secondSignal = 0;  // sent right after the first, when set
};

std::string Tail(const std::string& text) {
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// The files of this test process, removed with their directory when the process ends.
std::string TempPath(const std::string& name) {
  static const padwright::testsupport::ScopedTempDir scratch("smoke");
  return scratch.File(name);
}

// Runs the binary with its own pipes for stdout and stderr; stdin is a file holding the input
// (so a binary that never reads it cannot block the test).
Ran RunCli(const Launch& launch) {
  const std::string inputPath = TempPath("stdin");
  { std::ofstream(inputPath, std::ios::binary) << launch.input; }
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (int fd : {in, out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PADWRIGHT_CLI_BINARY));
    for (const std::string& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (launch.closeOutputs) {
    ::close(out[0]);
    ::close(err[0]);
  }

  Ran ran;
  Clock::time_point signalled{};
  bool sent = false;
  if (!launch.closeOutputs) {
    std::vector<pollfd> fds = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds.data(), fds.size(), 20000) <= 0) break;  // a hung binary fails the test
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
      }
      if (launch.signal != 0 && !sent &&
          (ran.err.find(launch.signalWhen) != std::string::npos ||
           ran.out.find(launch.signalWhen) != std::string::npos)) {
        ::kill(pid, launch.signal);
        if (launch.secondSignal != 0) ::kill(pid, launch.secondSignal);
        signalled = Clock::now();
        sent = true;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (sent)
    ran.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalled).count();
  if (WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
  std::remove(inputPath.c_str());
  return ran;
}

Ran RunCli(std::vector<std::string> arguments) {
  Launch launch;
  launch.arguments = std::move(arguments);
  return RunCli(launch);
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The command byte of each request line of a trace ("hex" bytes 1-4, little-endian; the
// commands are below 0x100).
std::vector<int> RequestCommands(const std::string& path) {
  std::vector<int> commands;
  for (const std::string& line : Lines(path)) {
    const nlohmann::json json = nlohmann::json::parse(line);
    if (json["dir"] != "request") continue;
    commands.push_back(std::stoi(json["hex"].get<std::string>().substr(2, 2), nullptr, 16));
  }
  return commands;
}

constexpr int kRunAprom = 0xAB;
constexpr int kContinue = 0x00;

TEST(BinarySmokeTest, UpdateOnTheSimulatedBusInRealTime) {
  const Ran ran = RunCli({"update", "--simulate", "--json"});
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  const nlohmann::json json = nlohmann::json::parse(ran.out);
  EXPECT_EQ(json["result"], "success");
  EXPECT_EQ(json["simulation"], "success");
  EXPECT_EQ(json["checksum"]["reported"], 0x838B);
  EXPECT_EQ(json["message"], "Update successful (simulated).");
  // Judged when the pad came back (1.5 s after the run), not after the 5 s settle time.
  EXPECT_LT(json["settleMs"].get<int>(), 4000);
}

TEST(BinarySmokeTest, HexOfTheSecondEditionFromAFileAndFromStandardInput) {
  const std::string path = std::string(PADWRIGHT_SOURCE_DIR) + "/editions/second/firmware.hex";
  Ran ran = RunCli({"hex", path});
  ASSERT_EQ(ran.code, 0) << ran.out;
  EXPECT_NE(ran.out.find("Sum16          0x838B\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Size           69504 bytes"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err, "");

  std::ifstream file(path, std::ios::binary);
  Launch piped;
  piped.arguments = {"hex", "-"};
  piped.input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  ran = RunCli(piped);
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find("File           (standard input)\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Sum16          0x838B\n"), std::string::npos) << ran.out;
}

TEST(BinarySmokeTest, VersionAndHelp) {
  const Ran version = RunCli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind(std::string("padwright-cli ") + PADWRIGHT_VERSION + "\n", 0), 0u)
      << version.out;
  EXPECT_NE(version.out.find("second (expected checksum 0x838B)"), std::string::npos)
      << version.out;

  // Each command's help: its own options, scenarios and exit codes, no line past 100 columns.
  struct HelpCase {
    const char* command;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  const HelpCase cases[] = {
      {"update", {"--settle SECONDS", "--wait[=SECONDS]", "no-return", "\n  130 "}, {}},
      {"info", {"--wait[=SECONDS]", "replay:FILE", "\n  4 "}, {"--settle", "\n  5 "}},
      {"list", {"--simulate[=SCENARIO]", "\n  2 "}, {"--edition", "--trace FILE", "\n  3 "}},
      {"hex", {"hex FILE", "--json", "\n  1 "}, {"--simulate", "Scenarios", "\n  3 "}},
      {"station",
       {"--firmware FILE", "--checksum 0xNNNN", "--log FILE", "--csv FILE", "--count N",
        "bench[:N]", "\n  130 "},
       {"--json", "--trace FILE", "--wait", "replay:FILE", "--device", "\n  3 "}},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.command);
    const Ran help = RunCli({c.command, "--help"});
    EXPECT_EQ(help.code, 0);
    for (const std::string& part : c.has)
      EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    for (const std::string& part : c.hasNot)
      EXPECT_EQ(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    std::size_t start = 0;
    for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      EXPECT_LE(end - start, 100u) << help.out.substr(start, end - start);
    }
    // The default scenario is said to apply to --simulate given alone, not to every run.
    EXPECT_EQ(help.out.find("[success]"), std::string::npos);
    // Every command takes the language; a person reads "update mode", not the protocol's name.
    EXPECT_NE(help.out.find("\n  --lang LL "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("ISP mode"), std::string::npos) << help.out;
  }
}

// ---- every error path, as a script meets it ---------------------------------------------------

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  int code;
  std::string reason;      // on stderr, and in the JSON object's reason
  std::string resultLine;  // the human result line on stdout ("": stdout stays empty)
};

TEST(BinarySmokeTest, EveryErrorPathGivesItsReasonOnStderrAndOneResultOnStdout) {
  const std::string directory = TempPath("a_directory");
  std::filesystem::create_directories(directory);

  // A file the process may not read. chmod 000 does not stop root; a write-only sysctl file
  // does (its mode is checked for root too).
  std::string unreadable = TempPath("unreadable.hex");
  { std::ofstream(unreadable) << ":00000001FF\n"; }
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  if (::access(unreadable.c_str(), R_OK) == 0) unreadable = "/proc/sys/vm/drop_caches";
  const bool haveUnreadable = ::access(unreadable.c_str(), R_OK) != 0 && errno == EACCES;

  // A recorded trace with one image byte changed in request 600.
  const std::string tampered = TempPath("tampered.jsonl");
  {
    std::vector<std::string> lines =
        Lines(std::string(PADWRIGHT_SOURCE_DIR) + "/tests/replay/traces/success.jsonl");
    std::size_t requests = 0;
    for (std::string& line : lines) {
      if (line.find("\"dir\":\"request\"") == std::string::npos || requests++ != 600) continue;
      const std::size_t at = line.find("\"hex\":\"") + 7 + 40;
      line[at] = line[at] == '0' ? '1' : '0';
    }
    std::ofstream out(tampered);
    for (const std::string& line : lines) out << line << '\n';
  }

  const std::string secondHex = std::string(PADWRIGHT_SOURCE_DIR) + "/editions/second/firmware.hex";
  // One byte past the pad's application flash: 0x11001 bytes of 0x00 from address 0.
  const std::string tooBig = TempPath("too_big.hex");
  {
    std::ofstream out(tooBig);
    out << ":020000040001F9\n:0110000000EF\n:00000001FF\n";
  }
  const std::string notAtZero = TempPath("not_at_zero.hex");
  { std::ofstream(notAtZero) << ":0400100001020304E2\n:00000001FF\n"; }
  const std::string emptyTrace = TempPath("empty.jsonl");
  { std::ofstream{emptyTrace}; }
  const std::string badRecord = TempPath("bad_record.hex");
  { std::ofstream(badRecord) << ":0400000001020304F2\n:0400040001020304ED\n:00000001FF\n"; }

  std::vector<ErrorCase> cases = {
      {"unknown_command", {"frobnicate"}, 2, "unknown command 'frobnicate'", ""},
      {"no_command", {}, 2, "a command is required", ""},
      {"unknown_option",
       {"update", "--no-such-option"},
       2,
       "unknown option '--no-such-option' for update",
       ""},
      {"settle_not_a_number",
       {"update", "--settle", "abc"},
       2,
       "--settle wants a number of seconds (0 to 3600), not 'abc'",
       ""},
      {"settle_missing", {"update", "--settle"}, 2, "--settle needs a value (SECONDS)", ""},
      {"settle_twice",
       {"update", "--settle", "3", "--settle", "4"},
       2,
       "--settle is given more than once",
       ""},
      {"stray_argument", {"update", "--settle", "3", "4"}, 2, "unexpected argument '4'", ""},
      {"unknown_scenario", {"update", "--simulate=frob"}, 2, "--simulate wants a scenario", ""},
      {"unknown_edition", {"info", "--edition", "fourth"}, 2, "--edition wants an edition", ""},
      {"quiet_and_verbose",
       {"list", "-q", "-v"},
       2,
       "--quiet and --verbose exclude each other",
       ""},
      {"hex_without_file", {"hex"}, 2, "hex needs the FILE", ""},
      {"missing_file",
       {"hex", "/no/such/file.hex"},
       1,
       "cannot be read: No such file or directory",
       ""},
      {"directory", {"hex", directory}, 1, "cannot be read: Is a directory", ""},
      {"replay_missing",
       {"update", "--simulate=replay:/no/such/trace.jsonl"},
       1,
       "cannot read the trace /no/such/trace.jsonl: No such file or directory",
       ""},
      {"replay_mismatch", {"update", "--simulate=replay:" + tampered}, 1, "replay: line ", ""},
      {"trace_not_writable",
       {"update", "--simulate", "--trace", "/no/such/dir/t.jsonl"},
       1,
       "cannot write the trace file /no/such/dir/t.jsonl: No such file or directory",
       ""},
      {"firmware_enciphered_without_checksum",
       {"update", "--simulate", "--enciphered", "--firmware", secondHex},
       1,
       "an enciphered image needs --checksum",
       ""},
      // Checked before the loader is looked for: the refusal, not "no loader".
      {"firmware_too_big",
       {"update", "--simulate=no-loader", "--firmware", tooBig},
       1,
       "the image ends at 0x00011001, beyond the pad's 69632-byte (0x00011000) application flash",
       ""},
      {"firmware_not_at_zero",
       {"update", "--simulate=no-loader", "--firmware", notAtZero},
       1,
       "the image starts at 0x00000010, not at 0",
       ""},
      {"firmware_and_edition",
       {"update", "--simulate", "--edition", "third", "--firmware", secondHex},
       2,
       "--edition and --firmware exclude each other",
       ""},
      {"replay_empty",
       {"update", "--simulate=replay:" + emptyTrace},
       1,
       "the trace " + emptyTrace + " is empty",
       ""},
      {"firmware_bad_record",
       {"update", "--simulate=no-loader", "--firmware", badRecord},
       1,
       "checksum mismatch: the record says 0xED",
       ""},
      {"firmware_missing",
       {"update", "--simulate", "--firmware", "/no/such/image.hex"},
       1,
       "cannot be read: No such file or directory",
       ""},
      {"checksum_without_firmware",
       {"update", "--simulate", "--checksum", "0x1234"},
       2,
       "--checksum goes with --firmware FILE",
       ""},
      {"checksum_not_16_bits",
       {"update", "--firmware", secondHex, "--checksum", "0x10000"},
       2,
       "--checksum wants a 16-bit checksum",
       ""},
      {"unknown_language",
       {"list", "--simulate", "--lang=xx"},
       2,
       "--lang wants a language: en, de, es, fr, it, ja, ko, pl, pt_BR, ru, zh_CN, not 'xx'",
       ""},
      {"no_loader",
       {"update", "--simulate=no-loader"},
       3,
       "no ISP loader found",
       "Update failed (simulated): no ISP loader found"},
      {"no_loader_info",
       {"info", "--simulate=no-loader"},
       3,
       "no ISP loader found",
       "Info failed (simulated): no ISP loader found"},
  };
  if (haveUnreadable) {
    cases.push_back(
        {"unreadable", {"hex", unreadable}, 1, "cannot be read: Permission denied", ""});
  } else {
    std::printf("[ NOTE     ] no unreadable file to try: root reads everything here\n");
  }

  for (const ErrorCase& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      std::vector<std::string> arguments = c.arguments;
      if (json) arguments.push_back("--json");
      const Ran ran = RunCli(arguments);
      EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
      EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
      if (json) {
        const nlohmann::json object = nlohmann::json::parse(ran.out, nullptr, false);
        ASSERT_TRUE(object.is_object()) << "stdout: " << ran.out;
        EXPECT_EQ(object["exitCode"], ran.code);
        EXPECT_NE(object["reason"].get<std::string>().find(c.reason), std::string::npos)
            << object["reason"];
        EXPECT_NE(object["result"], "success");
      } else if (c.resultLine.empty()) {
        EXPECT_EQ(ran.out, "");
      } else {
        EXPECT_EQ(ran.out.rfind(c.resultLine, 0), 0u) << ran.out;
        EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1) << "one line: " << ran.out;
      }
      EXPECT_EQ(ran.err.find("basic_filebuf"), std::string::npos) << ran.err;
    }
  }
  std::filesystem::remove(directory);
  std::filesystem::remove(tampered);
  std::filesystem::permissions(TempPath("unreadable.hex"), std::filesystem::perms::owner_all);
  std::filesystem::remove(TempPath("unreadable.hex"));
}

// --lang, before or after the command: the person reads the language asked for (the reason, the
// advice, a usage error, the help), while the JSON keeps English and the exit code is the same.
TEST(BinarySmokeTest, TheLanguageOptionChangesWhatAPersonReadsOnly) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* out;  // what stdout starts with
    const char* err;  // what stderr holds
  };
  const Case cases[] = {
      {{"update", "--simulate=v39", "--lang=de"},
       4,
       "Update fehlgeschlagen (simuliert): Bootloader-Version 39 abgelehnt (dieser Updater kennt "
       "die Versionen 1 bis 38). ",
       "padwright-cli: Bootloader-Version 39 abgelehnt"},
      {{"--lang=de", "update", "--simulate=v39", "--json"},
       4,
       "{",
       "padwright-cli: Bootloader-Version 39 abgelehnt"},
      {{"--lang=de", "update", "--bogus"}, 2, "", "unbekannte Option „--bogus“ für update"},
      {{"--lang=ja", "station", "--help"}, 0, "使い方： padwright-cli station [OPTIONS]", ""},
      {{"hex", "-", "--lang", "fr"}, 0, "Fichier           (entrée standard)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    Launch launch;
    launch.arguments = c.arguments;
    launch.input = ":0400000001020304F2\n:00000001FF\n";
    const Ran ran = RunCli(launch);
    EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
    EXPECT_EQ(ran.out.rfind(c.out, 0), 0u) << ran.out;
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
    if (ran.out.starts_with("{")) {
      const nlohmann::json object = nlohmann::json::parse(ran.out);
      EXPECT_EQ(object["message"].get<std::string>().rfind(
                    "Update failed (simulated): loader version 39 refused", 0),
                0u)
          << object["message"];
      EXPECT_EQ(object["reason"],
                "loader version 39 refused (this updater knows versions 1 to 38)");
    }
  }
}

// --firmware as the command line wires it: the file reaches the engine and the simulated
// loader, with the checksum from the image (said before writing) or from --checksum.
TEST(BinarySmokeTest, UpdateWritesAnImageFromAFile) {
  const std::string second = std::string(PADWRIGHT_SOURCE_DIR) + "/editions/second/firmware.hex";
  const Ran plain = RunCli({"update", "--simulate", "--json", "--firmware", second});
  ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
  nlohmann::json json = nlohmann::json::parse(plain.out);
  EXPECT_EQ(json["firmware"]["path"], second);
  EXPECT_EQ(json["firmware"]["checksumFrom"], "image");
  EXPECT_EQ(json["firmware"]["sum16"], 0x838B);
  EXPECT_EQ(json["checksum"]["reported"], 0x838B);
  EXPECT_FALSE(json.contains("edition"));
  const std::size_t said = plain.err.find("Sum16 0x838B; expected checksum 0x838B (the image's");
  ASSERT_NE(said, std::string::npos) << plain.err;
  EXPECT_LT(said, plain.err.find("Loader found")) << "said before the loader is touched";

  // The third edition's image is enciphered: its checksum is the loader's, given by hand.
  const std::string third = std::string(PADWRIGHT_SOURCE_DIR) + "/editions/third/firmware.hex";
  const Ran enciphered = RunCli({"update", "--simulate", "--json", "--firmware", third,
                                 "--enciphered", "--checksum", "0xD532"});
  ASSERT_EQ(enciphered.code, 0) << enciphered.out << enciphered.err;
  json = nlohmann::json::parse(enciphered.out);
  EXPECT_EQ(json["firmware"]["checksumFrom"], "command-line");
  EXPECT_EQ(json["checksum"]["reported"], 0xD532);
}

// The station as the command line runs it: bench:N on the simulated pad, one log line per pad,
// one output line per event off a terminal, and its own usage errors.
TEST(BinarySmokeTest, StationOnTheSimulatedBench) {
  const std::string log = TempPath("station.jsonl");
  const Ran ran = RunCli({"station", "--simulate=bench:2", "--count", "2", "--log", log});
  EXPECT_EQ(ran.code, 5) << ran.out << ran.err;  // the bench pulls its second loader
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> results;
  for (const std::string& line : lines) results.push_back(nlohmann::json::parse(line)["result"]);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"programming-failed", "success"}));
  EXPECT_NE(ran.out.find("station: stopped [done 1, failed 1, running 0]\n"), std::string::npos)
      << ran.out;

  struct UsageCase {
    std::vector<std::string> arguments;
    int code;
    std::string reason;
  };
  const UsageCase usage[] = {
      {{"station", "--simulate=bench:0"}, 2, "--simulate wants a scenario: bench[:N]"},
      {{"station", "--simulate=replay:x.jsonl"}, 2, "--simulate wants a scenario"},
      {{"station", "--count", "0"}, 2, "--count wants a number of pads"},
      {{"station", "--enciphered"}, 2, "--enciphered goes with --firmware FILE"},
      {{"station", "--simulate", "--log", "/no/such/dir/log.jsonl"},
       1,
       "cannot open the station log /no/such/dir/log.jsonl: No such file or directory"},
  };
  for (const UsageCase& c : usage) {
    SCOPED_TRACE(c.arguments.back());
    const Ran refused = RunCli(c.arguments);
    EXPECT_EQ(refused.code, c.code) << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
  }
}

// The station takes Ctrl-C and SIGTERM through the process's signal handling: the first ends
// it (nothing is running yet), a second one right after it makes it a stop with 130.
TEST(BinarySmokeTest, StationEndsOnTheFirstSignalAndStopsOnTheSecond) {
  const std::string second = std::string(PADWRIGHT_SOURCE_DIR) + "/editions/second/firmware.hex";
  struct Case {
    const char* scenario;
    const char* when;  // on stdout or stderr before the signals are sent
    int secondSignal;
    int code;
    const char* stopped;
  };
  const Case cases[] = {
      // No loader ever comes: only the signal can end the station's wait. ("Image ..." goes to
      // stderr as the station starts.)
      {"--simulate=no-loader", "Image ", 0, 0, "station: stopped [done 0, failed 0, running 0]\n"},
      // A pad is being written: a first signal alone would let it finish; the second one stops it.
      {"--simulate=bench:1", "; writing\n", SIGTERM, 130,
       "station: stopped [done 0, failed 0, running 0, interrupted 1]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Launch launch;
    launch.arguments = {"station", c.scenario, "--firmware", second};
    launch.signal = SIGINT;
    launch.signalWhen = c.when;
    launch.secondSignal = c.secondSignal;
    const Ran ran = RunCli(launch);
    EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
    ASSERT_GE(ran.secondsAfterSignal, 0) << "never saw: " << c.when << "\n" << ran.out << ran.err;
    EXPECT_LT(ran.secondsAfterSignal, 2.0) << "the station's wait ends with the signal";
    EXPECT_NE(ran.out.find(c.stopped), std::string::npos) << ran.out;
    if (c.secondSignal != 0) {
      EXPECT_NE(ran.out.find(": interrupted: programming stopped after "), std::string::npos)
          << ran.out;
    }
  }
}

// ---- the process's surroundings ---------------------------------------------------------------

TEST(BinarySmokeTest, ClosedOutputPipesDoNotStopAnUpdate) {
  // `update --trace t | head -2` closes stdout early; `2>&1 | head -2` closes both streams.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    const std::string trace = TempPath("closed.jsonl");
    Launch launch;
    launch.arguments = {"update", "--simulate", "--trace", trace};
    if (json) launch.arguments.push_back("--json");
    launch.closeOutputs = true;
    const Ran ran = RunCli(launch);
    EXPECT_EQ(ran.signal, 0) << "ended by signal " << ran.signal;
    EXPECT_EQ(ran.code, 0);
    const std::vector<int> commands = RequestCommands(trace);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), kRunAprom);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kContinue), 1241)
        << "the whole image before RunAprom";
    std::filesystem::remove(trace);
  }
}

struct SignalCase {
  const char* name;
  std::vector<std::string> arguments;
  int signal;
  int secondSignal;
  std::string when;  // on stderr before the signal is sent
  std::string reasonPart;
  bool programmed;  // the image was started (RunAprom) before the signal
};

TEST(BinarySmokeTest, CtrlCAndSigtermEndARunWithTheInterruptedResult) {
  const std::vector<SignalCase> cases = {
      {"sigint_programming",
       {"update", "--simulate"},
       SIGINT,
       0,
       "progress 30%",
       "programming stopped after ",
       false},
      {"sigterm_programming",
       {"update", "--simulate"},
       SIGTERM,
       0,
       "progress 20%",
       "programming stopped after ",
       false},
      {"two_at_once_programming",
       {"update", "--simulate"},
       SIGINT,
       SIGTERM,
       "progress 40%",
       "stop",
       false},
      {"sigint_judgement",
       {"update", "--simulate=no-return"},
       SIGINT,
       0,
       "waiting for the pad to come back",
       "stopped while waiting for the pad",
       true},
      {"sigint_waiting_for_loader",
       {"update", "--simulate", "--wait"},
       SIGINT,
       0,
       "Waiting for the loader",
       "stopped before the loader was found",
       false},
  };
  for (const SignalCase& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      const std::string trace = TempPath("interrupted.jsonl");
      Launch launch;
      launch.arguments = c.arguments;
      launch.arguments.insert(launch.arguments.end(), {"--trace", trace});
      if (json) launch.arguments.push_back("--json");
      launch.signal = c.signal;
      launch.secondSignal = c.secondSignal;
      launch.signalWhen = c.when;
      const Ran ran = RunCli(launch);
      EXPECT_EQ(ran.code, 130) << Tail(ran.out) << Tail(ran.err);
      ASSERT_GE(ran.secondsAfterSignal, 0) << "never saw: " << c.when << "\n" << Tail(ran.err);
      EXPECT_LT(ran.secondsAfterSignal, 1.5);
      EXPECT_NE(ran.err.find(c.reasonPart), std::string::npos) << Tail(ran.err);
      if (json) {
        const nlohmann::json object = nlohmann::json::parse(ran.out, nullptr, false);
        ASSERT_TRUE(object.is_object()) << ran.out;
        EXPECT_EQ(object["result"], "interrupted");
        EXPECT_EQ(object["exitCode"], 130);
        EXPECT_NE(object["reason"].get<std::string>().find(c.reasonPart), std::string::npos);
      } else {
        EXPECT_EQ(ran.out.rfind("Update interrupted (simulated): ", 0), 0u) << ran.out;
      }
      const std::vector<int> commands = RequestCommands(trace);
      const bool started = std::find(commands.begin(), commands.end(), kRunAprom) != commands.end();
      EXPECT_EQ(started, c.programmed) << "RunAprom only after a whole verified image";
      if (!c.programmed && !commands.empty()) {
        // The result line says it once, in the words of the advice: no "ISP", no second
        // sentence saying the same.
        std::string said = ran.out;
        if (json) said = nlohmann::json::parse(ran.out, nullptr, false).value("message", "");
        const std::string runAgain = "The pad stays in update mode: run the update again.";
        const std::size_t at = said.find(runAgain);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find("stays in", said.find("stays in") + 1), std::string::npos) << said;
        EXPECT_EQ(said.find("ISP"), std::string::npos) << said;
      }
      std::filesystem::remove(trace);
    }
  }
}

}  // namespace
