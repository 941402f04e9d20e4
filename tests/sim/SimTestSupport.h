// Helpers for driving the simulated pad with raw reports, as the host would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "isp/IspPacket.h"
#include "sim/SimulatedBus.h"

namespace padwright::sim::testing {

// Builds and takes apart raw reports, and offers a small host that drives the simulated loader
// through whole runs. The free functions serve tests that number packets by hand. MiniHost numbers
// its own: Exchange stamps, writes and waits for the matching reply, Command wraps it for simple
// requests, and Connect, Program and RunAprom are called in that order. The last reply stays in
// the host, where Connect finds the version and Program the checksum.
inline Report Request(std::uint32_t command, std::uint32_t packetNumber) {
  Report r{};
  PutLe32(Payload(r), kOffCommand, command);
  PutLe32(Payload(r), kOffPacketNumber, packetNumber);
  return r;
}

inline std::uint32_t PacketNumberOf(const Report& r) {
  return GetLe32(Payload(r), kOffPacketNumber);
}
inline std::uint16_t EchoOf(const Report& r) {
  return GetLe16(Payload(r), kOffChecksumEcho);
}
inline std::span<const std::uint8_t> DataOf(const Report& r) {
  return Payload(r).subspan(kOffData, kDataSize);
}

struct ReadOutcome {
  IoResult result;
  Report report{};
};

inline ReadOutcome ReadReport(HidConnection& c, Milliseconds timeout) {
  ReadOutcome out;
  out.result = c.Read(out.report, timeout);
  return out;
}

// The key must belong to a device that is present, since the lookup is dereferenced directly.
inline std::unique_ptr<HidConnection> OpenKey(SimulatedBus& pad, DeviceKey key) {
  return pad.Open(pad.Device(key)->path);
}

// A bare host for whole runs over the pad: the identify sequence, a programming run with Resend
// after a damaged reply, and RunAprom. Only what the scenario tests need to see the faults land.
class MiniHost {
 public:
  MiniHost(SimulatedBus& pad, std::unique_ptr<HidConnection> connection)
      : pad_(pad), connection_(std::move(connection)) {}

  // Damaged means a reply came but was short or had the wrong echo, which Program can answer with
  // a Resend; Failed means there was no reply to work with.
  enum class Result { Ok, Damaged, Failed };

  // The counter is odd for a request and even for its reply: a request stamped 1 expects 2, and
  // the next one gets 3.
  Result Exchange(Report& request, Milliseconds timeout) {
    PutLe32(Payload(request), kOffPacketNumber, counter_++);
    if (connection_->Write(request, 1000).status != IoStatus::Completed) return Result::Failed;
    // Taken after the packet number is stamped, because the sum covers it.
    const std::uint16_t echo = Sum16(Payload(request));
    const std::uint32_t start = pad_.TickCount();
    for (;;) {
      // Unsigned subtraction stays right when the tick count wraps. The check below keeps the
      // remaining time from going under zero.
      const std::uint32_t elapsed = pad_.TickCount() - start;
      if (elapsed > timeout) return Result::Failed;
      const IoResult r = connection_->Read(reply_, timeout - elapsed);
      if (r.status != IoStatus::Completed) return Result::Failed;
      if (r.bytes < kReportSize) {
        ++counter_;
        return Result::Damaged;
      }
      if (PacketNumberOf(reply_) != counter_) {
        ++staleSkipped_;
        continue;
      }
      ++counter_;
      return EchoOf(reply_) == echo ? Result::Ok : Result::Damaged;
    }
  }

  bool Command(std::uint32_t command, Milliseconds timeout = 5000) {
    Report r = Request(command, 0);
    // Sync carries the same number that Exchange is about to stamp on the packet.
    if (command == kCmdSyncPacketNumber) PutLe32(Payload(r), kOffData, counter_);
    return Exchange(r, timeout) == Result::Ok;
  }

  bool Connect() {
    counter_ = 1;
    // One failed sync is forgiven; after that a further one must succeed.
    if (!Command(kCmdSyncPacketNumber) && !Command(kCmdSyncPacketNumber)) return false;
    if (!Command(kCmdSyncPacketNumber) || !Command(kCmdGetVersion)) return false;
    version_ = DataOf(reply_)[0];
    if (version_ == 0 || version_ > 38) return false;
    if (!Command(kCmdGetDeviceId) || !Command(kCmdReadConfig)) return false;
    if (version_ < 35) {
      Report r = Request(kCmdSetApromSize, 0);
      PutLe32(Payload(r), kOffData, kApromSize);
      if (Exchange(r, 5000) != Result::Ok) return false;
    }
    return true;
  }

  // Returns the loader's checksum of the programmed image.
  std::optional<std::uint16_t> Program(std::span<const std::uint8_t> image) {
    counter_ = 1;
    if (!Command(kCmdSyncPacketNumber, 20000)) return std::nullopt;
    request_ = Request(kCmdWriteAprom, 0);
    PutLe32(Payload(request_), kOffData, 0);
    PutLe32(Payload(request_), kOffData + 4, static_cast<std::uint32_t>(image.size()));
    std::size_t sent = std::min(image.size(), kFirstChunkSize);
    std::copy_n(image.begin(), sent, Payload(request_).begin() + kOffData + 8);
    if (Exchange(request_, 20000) != Result::Ok) return std::nullopt;
    while (sent < image.size()) {
      const std::size_t chunk = std::min(image.size() - sent, kDataSize);
      PutLe32(Payload(request_), kOffCommand, kCmdContinue);
      // A short last chunk overwrites only its own bytes and the rest of the data area keeps older
      // ones, so the image's end has to follow from the length in the first packet.
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sent), chunk,
                  Payload(request_).begin() + kOffData);
      sent += chunk;
      const Result r = Exchange(request_, 20000);
      if (r == Result::Failed) return std::nullopt;
      // If the first Continue is damaged, sent has gone from 48 to 104; after the Resend it
      // returns to 48, and the next pass sends the same bytes again as a Continue.
      if (r == Result::Damaged) {
        ++resends_;
        PutLe32(Payload(request_), kOffCommand, kCmdResend);
        if (Exchange(request_, 20000) != Result::Ok) return std::nullopt;
        sent -= chunk;
      }
    }
    // From version 35 on, the reply to the last programming packet already holds the checksum;
    // older loaders are asked for it.
    if (version_ < 35) {
      Report q = Request(kCmdGetChecksum, 0);
      PutLe32(Payload(q), kOffData, 0);
      PutLe32(Payload(q), kOffData + 4, static_cast<std::uint32_t>(image.size()));
      if (Exchange(q, 20000) != Result::Ok) return std::nullopt;
    }
    return GetLe16(DataOf(reply_), 0);
  }

  // No reply is awaited, so true means only that the write completed.
  bool RunAprom() {
    Report r = Request(kCmdRunAprom, counter_++);
    return connection_->Write(r, 1000).status == IoStatus::Completed;
  }

  std::uint8_t version() const { return version_; }
  int resends() const { return resends_; }
  int staleSkipped() const { return staleSkipped_; }
  void Close() { connection_.reset(); }

 private:
  SimulatedBus& pad_;
  std::unique_ptr<HidConnection> connection_;
  std::uint32_t counter_ = 1;
  Report request_{};
  Report reply_{};
  std::uint8_t version_ = 0;
  int resends_ = 0;
  int staleSkipped_ = 0;
};

}  // namespace padwright::sim::testing
