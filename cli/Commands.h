// The commands of padwright-cli, runnable on any device services: the real hidraw backend from
// main(), or a simulated pad on the virtual clock from the tests. Each returns the exit code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/DeviceWaiters.h"
#include "cli/FirmwareFile.h"
#include "cli/Output.h"
#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "isp/UpdateRun.h"

namespace padwright::cli {

enum ExitCode : int {
  kExitSuccess = 0,
  kExitError = 1,          // anything else: unreadable file, bad HEX text, trace not writable
  kExitUsage = 2,          // the command line itself was wrong
  kExitNoLoader = 3,       // no ISP loader on the bus
  kExitConnectFailed = 4,  // the loader did not complete the connect-and-identify sequence
  kExitProgramFailed = 5,  // programming or its checksum verification failed
  kExitPadNotBack = 6,     // programmed and verified, but the loader stayed or the pad is missing
  kExitInterrupted = 130,  // stopped by Ctrl-C or SIGTERM (128 + SIGINT, as shells report it)
  kExitNoAccess = kExitError,  // the loader is there, but this user cannot open it
};

// The judgement's deadline for the pad, the one the window keeps too.
inline constexpr Milliseconds kDefaultSettleMs = kPadReturnDeadlineMs;

// The edition by name ("second", "third"); nullptr for any other name.
const EditionProfile* FindEdition(std::string_view name);

// What update and info share: the edition, how the loader is found, and where results go.
struct SessionOptions {
  std::string edition = "second";
  bool wait = false;  // wait for the loader to arrive instead of giving up at once
  std::optional<Milliseconds> waitLimit;  // with `wait`: the longest wait (none: no limit)
  std::string tracePath;                  // empty: no trace
  bool json = false;
  std::string simulation;  // the scenario, when running on the simulated pad (for the report)
  // An image from a file (--firmware) in place of the edition's; owned by the caller.
  const FirmwareFile* firmware = nullptr;
  // Which loader, when several are plugged in: its USB port ("1-2.3") or its node
  // ("/dev/hidraw3"); empty: the only one there is.
  std::string device;
};

struct UpdateOptions : SessionOptions {
  // The trace also holds the judgement's looks at the bus ("bus" lines), so that a replay of it
  // (--simulate=replay:FILE) finds the loader and the pad as the run did.
  bool traceBus = false;
  Milliseconds settleMs = kDefaultSettleMs;  // longest wait for the loader to go and the pad
                                             // to return
};

struct InfoOptions : SessionOptions {};

struct ListOptions {
  bool json = false;
  std::string simulation;
};

struct HexOptions {
  std::string path;
  bool json = false;
};

// The Update run: find the loader, connect, program, end the session, then judge the result
// as soon as the loader is gone and the pad is back, at the latest after settleMs.
int RunUpdate(DeviceServices& services, DeviceWaiter& waiter, Console& console,
              const UpdateOptions& options);

// Connects and identifies the loader, then closes the session without starting the firmware,
// so the loader stays in ISP mode and an update can follow.
int RunInfo(DeviceServices& services, DeviceWaiter& waiter, Console& console,
            const InfoOptions& options);

// Lists the present HID interfaces, marking the loader and the pad.
int RunList(DeviceServices& services, Console& console, const ListOptions& options);

// The image and expected checksum a session writes: the file's when one was given, else the
// edition's (nullptr for an unknown edition name).
const EditionProfile* SessionImage(const SessionOptions& options);

// Tells why a --firmware file was refused (as `command`'s result) and returns kExitError.
int RefuseFirmware(Console& console, bool json, const char* command, const std::string& path,
                   const FirmwareFileResult& refused);

// Loads an Intel HEX file as the updater would and reports its start, size and Sum16.
int RunHex(Console& console, const HexOptions& options);

}  // namespace padwright::cli
