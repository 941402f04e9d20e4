// A virtual HID bus with the pad's ISP loader, the pad under its normal identity and other HID
// devices on it, and a clock. Implements the device-services port, so discovery, the report
// channel, the engine, the window and the command line run on it unchanged.
//
// Time is kept in microseconds. In Virtual mode nothing really sleeps: a wait jumps the clock to
// the next thing that happens (a scheduled action, a reply arriving) or to its time-out, so a whole
// update runs in milliseconds and always the same way. In RealTime mode waits really wait, in a
// condition variable with the remaining time-out.
//
// Timing model of the loader's full-speed interrupt endpoints (one report per 1 ms frame each
// way): a write completes at the next OUT frame boundary, where the loader receives the request;
// the reply is queued at the first IN frame boundary after the loader's processing time. See
// sim/README.md.
//
// Connections and notification registrations may outlive the pad; they then behave as if every
// device had gone.
//
// Threads: every call takes the bus's one mutex (actions run with it released), so several
// engines may update several loaders at once from threads of their own, as the station does. In
// RealTime mode a waiting thread wakes only for the replies of the device it reads from and for
// changes of the bus, not for every reply on it; in Virtual mode one thread's wait moves the
// clock that all share, so concurrent runs belong in RealTime mode. Fault targets count the
// requests of all loaders together, so with loaders running at once a fault meant for one of
// them is better an action at a time (At + Unplug) than a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "sim/PacketNumbering.h"

namespace padwright::sim {

enum class ClockMode { Virtual, RealTime };

inline constexpr std::uint32_t kFrameUs = 1000;                // one full-speed frame
inline constexpr std::size_t kInputQueueDepth = 32;            // reports a connection buffers
inline constexpr Milliseconds kDefaultPadReturnMs = 1500;      // RunAprom to the pad's arrival
inline constexpr Milliseconds kDefaultLateReplyMs = 25000;     // past the longest read time-out
inline constexpr UsbIdentity kDefaultGamepad{0x0416, 0x7390};  // until SetPadReturn says otherwise
inline constexpr std::uint16_t kLoaderReleaseNumber = 0x0100;  // the loader's bcdDevice
// The error numbers an open that fails gives: refused (as EACCES), and no such device (ENODEV).
inline constexpr int kRefusedOpenError = 13;
inline constexpr int kAbsentOpenError = 19;

// What can go wrong with a request a loader receives.
enum class FaultKind {
  NoReply,         // the loader handles the request but sends nothing
  LateReply,       // the reply comes `delayMs` later than it should
  ShortReply,      // the reply is a 64-byte report
  WrongEcho,       // the reply's checksum echo is one off
  StaleReply,      // a copy with the previous reply's packet number comes just before the reply
  DuplicateReply,  // the reply comes twice
  Unplug,          // the loader leaves the bus when the request reaches it, before it replies
};

std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view name);

// Which request a fault hits, counted over the pad's whole life, all loaders together: by what the
// request is (the second SyncPacketNumber, the RunAprom, chunk 10 of the image) or by its index
// among all the requests the loaders received.
struct FaultTarget {
  enum class By { Index, Command, Chunk };

  // The request with index `k` (0-based). Implicit, so a bare number stays a request index.
  constexpr FaultTarget(std::uint32_t k) : by(By::Index), n(k) {}
  // The `nth` request (1 = the first) that carries `command`, e.g. kCmdSyncPacketNumber, 2.
  static constexpr FaultTarget Command(std::uint32_t command, std::uint32_t nth = 1) {
    return FaultTarget(By::Command, nth, command, 1);
  }
  // Continue packet `chunk` of the image (1 = the first after WriteAprom's, as the engine counts
  // them) when it is sent for the `sending`-th time (1 = the first; a resend after a Resend is
  // the same chunk again).
  static constexpr FaultTarget Chunk(std::uint32_t chunk, std::uint32_t sending = 1) {
    return FaultTarget(By::Chunk, chunk, 0, sending);
  }

  By by;
  std::uint32_t command = 0;  // By::Command
  std::uint32_t n;            // the index, the 1-based occurrence of the command, or the chunk
  std::uint32_t sending = 1;  // By::Chunk: the 1-based sending of the chunk

 private:
  constexpr FaultTarget(By way, std::uint32_t number, std::uint32_t code, std::uint32_t nthSending)
      : by(way), command(code), n(number), sending(nthSending) {}
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  // The first request it hits. With `count` > 1 it hits, by index, requests k … k + count − 1; by
  // command, occurrences n … n + count − 1 of that command; by chunk, sendings s … s + count − 1
  // of the chunk, so a chunk can be made to come back damaged every time it is resent.
  FaultTarget request = 0;
  std::uint32_t count = 1;
  Milliseconds delayMs = kDefaultLateReplyMs;  // LateReply only
};

// What a read on a device that has left the bus gives, the one waiting when it leaves and any
// that follow. Gone (the default): it ends at once, the device reported gone, as hidraw ends it.
// Held: it goes on waiting and ends only at its time-out, with nothing, as where the system tells
// the removal only by a notice that reaches the program while the read waits. Aborted: it fails
// at once for a reason the system does not put down to the device having gone.
enum class RemovedRead { Gone, Held, Aborted };

enum class TraceDirection { Request, Reply };

struct TraceEntry {
  std::uint64_t timeUs = 0;  // when the loader received the request / the reply reached the host
  TraceDirection direction = TraceDirection::Request;
  std::uint32_t requestIndex = 0;  // the request this entry belongs to
  Report bytes{};
  std::size_t length = kReportSize;
  std::optional<FaultKind> fault;  // the fault applied to this exchange
};

using DeviceKey = std::uint32_t;
enum class DeviceKind { Loader, Gamepad, Other };

struct DeviceInfo {
  DeviceKey key = 0;
  std::string path;  // "sim:hid#<key>"
  std::string port;  // the USB port: "sim-<key>" unless the plug named one
  std::string name;
  DeviceKind kind = DeviceKind::Other;
  HidAttributes attributes;
  bool present = false;
  std::uint32_t opens = 0;      // Open calls on it that returned a connection
  std::size_t connections = 0;  // connections open on it now
};

class SimulatedBus final : public DeviceServices {
 public:
  explicit SimulatedBus(ClockMode mode = ClockMode::Virtual);
  ~SimulatedBus() override;
  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  // The device-services port.
  std::vector<std::string> ListHidInterfaces() override;
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  // Each present device with its port and, unless SetDescribeIdentities(false), its identity.
  std::vector<HidInterface> DescribeHidInterfaces() override;
  OpenResult OpenInterface(const std::string& path) override;
  std::uint32_t TickCount() override;
  void Sleep(Milliseconds ms) override;
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

  // The bus. Every plug gives a new key and path, and the port named or else a port of its own;
  // plugging and unplugging notify every live registration.
  DeviceKey PlugLoader(LoaderConfig config = {}, std::string port = {});
  DeviceKey PlugGamepad(UsbIdentity identity, std::string port = {});
  DeviceKey PlugOther(std::string name, std::uint16_t vendorId, std::uint16_t productId);
  bool Unplug(DeviceKey key);  // false when the device is not present
  // The loader on the bus now, if any.
  std::optional<DeviceKey> LoaderKey() const;
  std::optional<DeviceInfo> Device(DeviceKey key) const;
  std::vector<DeviceInfo> PresentDevices() const;
  // After RunAprom the loader leaves the bus and, `delay` later, the pad arrives as `gamepad` on
  // the loader's port; with no delay it never comes back.
  void SetPadReturn(UsbIdentity gamepad,
                    std::optional<Milliseconds> delay = Milliseconds{kDefaultPadReturnMs});

  // The clock and scheduled actions (plug, unplug, ...). Actions run, in time order, whenever
  // time reaches them: inside Read, Write, Sleep, AdvanceTo, and (in RealTime mode) any call that
  // looks at the clock. An action may call anything on the pad.
  ClockMode mode() const;
  std::uint64_t NowUs() const;
  Milliseconds Now() const;
  void At(Milliseconds timeMs, std::function<void()> action);
  // Runs `action` once, at the first look at the clock after the last connection open on device
  // `key` has been closed (when a program lets go of it). An action may call anything on the pad.
  void WhenReleased(DeviceKey key, std::function<void()> action);
  // Virtual: jumps to `timeMs` running what falls due; RealTime: sleeps until then.
  void AdvanceTo(Milliseconds timeMs);
  // The time of the earliest pending action or reply delivery.
  std::optional<Milliseconds> NextActionTime() const;
  // The time of the earliest pending action that can change which devices are on the bus (a
  // scheduled action or the pad's return); reply deliveries are left out. A real-time wait for
  // arrivals and removals needs to wake only then.
  std::optional<Milliseconds> NextBusChangeTime() const;

  // Fault injection.
  void AddFault(Fault fault);
  void AddFault(FaultKind kind, FaultTarget request, std::uint32_t count = 1);
  void ClearFaults();
  void SetRefuseOpen(bool refuse);    // opening a loader fails
  void SetFailAttributes(bool fail);  // a loader's attribute query fails
  // The same for one device of any kind: one that cannot be opened (another program holds it
  // exclusively), or one that opens but whose attributes cannot be read (as keyboards and mice
  // often answer).
  void SetRefuseOpen(DeviceKey key, bool refuse);
  void SetFailAttributes(DeviceKey key, bool fail);
  // Whether the list of interfaces tells each one's identity (as Linux's sysfs does) or only its
  // path (so discovery has to open every interface to learn it). On by default.
  void SetDescribeIdentities(bool describe);
  // Whether the list of interfaces tells each one's USB port (as sysfs does) or none (wine, a
  // location Windows cannot read, a browser). On by default.
  void SetDescribePorts(bool describe);
  // What a read on a device that has left the bus gives (see RemovedRead).
  void SetRemovedRead(RemovedRead mode);

  // Packet numbering. Every loader holds the requests it receives to the numbering rules
  // (sim/PacketNumbering.h), following the host's counter through the replies the host takes off
  // the bus, and records each request that breaks them. Breaches no one took over or allowed make
  // the pad report them on stderr and abort when it is destroyed, so no test or run on the pad
  // passes with them unnoticed.
  std::vector<NumberingViolation> numberingViolations() const;
  // Hands the breaches recorded so far to the caller, who answers for them from now on.
  std::vector<NumberingViolation> TakeNumberingViolations();
  // For hosts that send wrong numbers on purpose: breaches are still recorded, but not fatal.
  void AllowNumberingViolations();

  // Inspection.
  // The loader on the bus now, or the last one that was; nullptr before the first.
  const EmulatedLoader* loader() const;
  std::vector<TraceEntry> trace() const;
  void ClearTrace();
  std::uint32_t requestCount() const;      // requests the loaders received
  std::uint32_t enumerationCount() const;  // ListHidInterfaces calls
  std::uint32_t openCalls() const;         // Open calls
  std::uint32_t openCount() const;         // Open calls that returned a connection
  std::size_t openConnections() const;     // connections open now
  // The least time the timing model allows for the exchanges so far: per request that reached a
  // loader, one OUT frame, plus, when the loader answers it, the IN frames to cover its
  // processing. Injected faults do not change the figure.
  std::uint64_t modelMinimumUs() const;
  std::uint32_t exchangeCount() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace padwright::sim
