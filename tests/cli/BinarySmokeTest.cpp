// The real padwright-cli binary: a full update on the simulated pad in real time, the HEX
// report of the second edition, the version and a usage error.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Ran {
  int code = -1;
  std::string out;
};

// Runs the binary with `arguments` (stderr dropped) and returns its exit code and stdout.
Ran RunCli(const std::string& arguments) {
  const std::string command =
      std::string("'") + PADWRIGHT_CLI_BINARY + "' " + arguments + " 2>/dev/null";
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    ran.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(BinarySmokeTest, UpdateOnTheSimulatedPadInRealTime) {
  const Ran ran = RunCli("update --simulate --json");
  ASSERT_EQ(ran.code, 0) << ran.out;
  const nlohmann::json json = nlohmann::json::parse(ran.out);
  EXPECT_EQ(json["result"], "success");
  EXPECT_EQ(json["simulation"], "success");
  EXPECT_EQ(json["checksum"]["reported"], 0x838B);
  // Judged when the pad came back (1.5 s after the run), not after the 5 s settle time.
  EXPECT_LT(json["settleMs"].get<int>(), 4000);
}

TEST(BinarySmokeTest, HexOfTheSecondEdition) {
  const Ran ran =
      RunCli(std::string("hex '") + PADWRIGHT_SOURCE_DIR + "/editions/second/firmware.hex'");
  ASSERT_EQ(ran.code, 0) << ran.out;
  EXPECT_NE(ran.out.find("Sum16          0x838B\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Size           "), std::string::npos) << ran.out;
}

TEST(BinarySmokeTest, VersionAndBadUsage) {
  const Ran version = RunCli("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string(PADWRIGHT_VERSION) + "\n");
  EXPECT_EQ(RunCli("update --no-such-option").code, 2);
  EXPECT_EQ(RunCli("update --simulate=no-such-scenario").code, 2);
  EXPECT_EQ(RunCli("").code, 2);
}

// --firmware as the command line wires it: the file reaches the engine (and the simulated
// loader), a refusal comes before any device, and its companions need it.
TEST(BinarySmokeTest, FirmwareFromAFile) {
  const std::string file =
      std::string("'") + PADWRIGHT_SOURCE_DIR + "/editions/second/firmware.hex'";
  const Ran plain = RunCli("update --simulate --json --firmware " + file);
  ASSERT_EQ(plain.code, 0) << plain.out;
  const nlohmann::json json = nlohmann::json::parse(plain.out);
  EXPECT_EQ(json["firmware"]["checksumFrom"], "image");
  EXPECT_EQ(json["checksum"]["reported"], 0x838B);

  const Ran enciphered = RunCli("update --simulate --json --enciphered --firmware " + file);
  EXPECT_EQ(enciphered.code, 1) << enciphered.out;
  EXPECT_NE(enciphered.out.find("needs --checksum"), std::string::npos) << enciphered.out;

  EXPECT_EQ(RunCli("update --simulate --checksum 0x1234").code, 2);
  EXPECT_EQ(RunCli("station --simulate --enciphered").code, 2);
  EXPECT_EQ(RunCli("station --simulate=bench:0").code, 2);
}

}  // namespace
