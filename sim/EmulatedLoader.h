// The pad's ISP loader as a pure state machine: one request report in, at most one reply report
// out. No I/O and no clock; the processing time of each request is reported for the simulated
// bus's timing model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hid/DeviceServices.h"

namespace padwright::sim {

struct LoaderConfig {
  std::uint8_t version = 38;
  std::uint32_t deviceId = 0x00235100;
  std::uint32_t config0 = 0xFFFFFF7F;
  std::uint32_t config1 = 0xFFFFFFFF;
  bool enciphered = false;  // programmed bytes arrive enciphered (sim/Cipher.h)
};

// The loader's flash and processing times.
inline constexpr std::uint32_t kLoaderApromSize = 0x00011000;
inline constexpr std::uint32_t kFlashPageSize = 512;
inline constexpr std::uint32_t kCommandOverheadUs = 60;  // decode a request, build its reply
inline constexpr std::uint32_t kPageEraseUs = 4000;      // erase one 512-byte page
inline constexpr std::uint32_t kWordProgramUs = 25;      // program one 32-bit word
inline constexpr std::uint32_t kChecksumBytesPerUs = 8;  // GetChecksum reads 8 bytes per µs

class EmulatedLoader {
 public:
  explicit EmulatedLoader(LoaderConfig config = {});

  // One request report (65 bytes, report ID first). Returns the reply report (65 bytes, report
  // ID 0), or nothing when no reply is sent: RunAprom, a write outside the APROM, a request that
  // is not a whole report, and anything after RunAprom (the application runs by then).
  std::optional<Report> OnRequest(std::span<const std::uint8_t> report);

  bool runRequested() const { return runRequested_; }
  std::span<const std::uint8_t> aprom() const { return aprom_; }
  // Sum16 of the flash bytes in [start, start + size), clipped to the APROM.
  std::uint16_t ApromChecksum(std::uint32_t start, std::uint32_t size) const;
  const LoaderConfig& config() const { return config_; }
  // The processing time of the last request, in microseconds.
  std::uint32_t lastProcessingUs() const { return lastProcessingUs_; }

  // Inspection of the programming run in progress.
  bool programming() const { return programming_; }
  std::uint32_t programStart() const { return programStart_; }
  std::uint32_t programSize() const { return programSize_; }
  std::uint32_t programmedBytes() const { return programmed_; }
  // The packet number the last SyncPacketNumber announced (0 before any).
  std::uint32_t syncedPacketNumber() const { return syncedPacketNumber_; }
  // The APROM size the last SetApromSize announced (0 before any).
  std::uint32_t announcedApromSize() const { return announcedApromSize_; }
  std::uint32_t requestsHandled() const { return requestsHandled_; }
  std::uint32_t resendsHandled() const { return resendsHandled_; }

 private:
  // Writes `bytes` (as received) at `address`, the end of the programmed area, adds what they
  // left in flash to the running checksum and returns the processing time.
  std::uint32_t Program(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void PutRunningChecksum(Report& reply) const;

  LoaderConfig config_;
  std::vector<std::uint8_t> aprom_;
  bool runRequested_ = false;
  std::uint32_t lastProcessingUs_ = 0;

  bool programming_ = false;
  std::uint32_t programStart_ = 0;
  std::uint32_t programSize_ = 0;
  std::uint32_t programmed_ = 0;
  std::uint32_t lastChunk_ = 0;
  std::uint16_t runningSum_ = 0;  // Sum16 of flash [programStart_, programStart_ + programmed_)

  std::uint32_t syncedPacketNumber_ = 0;
  std::uint32_t announcedApromSize_ = 0;
  std::uint32_t requestsHandled_ = 0;
  std::uint32_t resendsHandled_ = 0;
};

}  // namespace padwright::sim
