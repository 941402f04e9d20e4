// A recorded trace (padwright-cli --trace) turned into the device, for --simulate=replay:FILE:
// a bug report's trace becomes a run that can be repeated at will.
//
// The replayed bus holds the loader while the trace has requests for it, and, once RunAprom has
// been sent, whatever the trace's "bus" lines (the judgement's looks) say was there. The loader
// answers each request with the replies recorded after it, in their order and at their recorded
// times on a virtual clock; a read for which the trace has no reply runs out its time-out. Every
// request must equal the recorded one byte for byte: the first one that does not (or one more
// than the trace holds) ends the replay, the devices vanish so the run stops at once, and
// Problem() tells what differed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/DeviceWaiters.h"
#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "text/Language.h"

namespace padwright::cli {

// The prefix of --simulate's value that names a trace file.
inline constexpr std::string_view kReplayPrefix = "replay:";

struct TraceLine {
  enum class Kind { Request, Reply, Bus, Failure };
  std::size_t number = 0;  // 1-based line number in the file
  Kind kind = Kind::Request;
  std::uint32_t timeMs = 0;
  std::vector<std::uint8_t> bytes;  // Request, Reply
  bool loader = false;              // Bus: the loader was on the bus at that look
  bool pad = false;                 // Bus: the pad was back at that look
  std::string port;                 // Bus: the updated loader's USB port, when the trace has it
  bool loaderLeft = false;          // Failure: the run failed because the loader left the bus
  std::string osReason;             // Failure: the system's words for the transfer that failed
};

// Parses trace lines; throws std::runtime_error naming `name` and the line for a line that is not
// a trace line (one cut short at the end of the text is said to be so), and for a text without
// any line. Empty lines are skipped.
std::vector<TraceLine> ParseTrace(std::istream& in, const std::string& name);
// Reads a trace file; throws std::runtime_error when it cannot be read or parsed.
std::vector<TraceLine> ReadTrace(const std::string& path);

class Replay final : public DeviceServices {
 public:
  static constexpr const char* kLoaderPath = "replay:loader";
  static constexpr const char* kPadPath = "replay:pad";

  Replay(std::vector<TraceLine> lines, UsbIdentity gamepad);
  ~Replay() override;
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  std::vector<std::string> ListHidInterfaces() override;
  // The loader and the pad on the port the trace's looks name (none when they name none).
  std::vector<HidInterface> DescribeHidInterfaces() override;
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  std::uint32_t TickCount() override;
  void Sleep(Milliseconds ms) override;
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

  // Waits on the replay's clock: to the next look the trace recorded, or for the time-out.
  DeviceWaiter& waiter();

  // Empty while the run has followed the trace; after the run, also reports requests of the
  // trace that were never sent.
  std::string Problem(const text::Language& say = {}) const;
  std::size_t requestsRecorded() const;
  std::size_t requestsMatched() const { return matched_; }

  // The loader's side, used by its connections.
  IoResult WriteRequest(std::span<const std::uint8_t> report);
  IoResult ReadReply(std::span<std::uint8_t> buffer, Milliseconds timeout);

 private:
  class Waiter;

  bool LoaderPresent() const;
  bool PadPresent() const;
  // The judgement's look that the trace recorded at or after `now`, else the last one.
  const TraceLine* BusLook() const;
  // The failure line that ends the trace, when the loader left the bus before any reply recorded
  // from line index `from` on.
  const TraceLine* LoaderLeftBefore(std::size_t from) const;
  // A text in the language it is asked in.
  using Wording = std::function<std::string(const text::Language&)>;
  void Mismatch(Wording text);

  std::vector<TraceLine> lines_;
  UsbIdentity gamepad_;
  std::string port_;        // the first port a look of the trace names
  std::size_t cursor_ = 0;  // the next request or reply line not yet replayed
  std::uint64_t nowMs_ = 0;
  std::size_t matched_ = 0;
  bool hasRequests_ = false;
  bool runApromSent_ = false;
  Wording problem_;  // empty while the run follows the trace
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace padwright::cli
