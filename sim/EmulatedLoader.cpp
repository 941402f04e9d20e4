#include "sim/EmulatedLoader.h"

#include <algorithm>

#include "isp/IspPacket.h"
#include "sim/Cipher.h"

namespace padwright::sim {

namespace {

// Rounds up, since a partly filled word costs a whole programming step: 5 bytes count as 2 words.
std::uint32_t WordsIn(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + 3) / 4);
}

}  // namespace

// Flash starts erased, all bits set, so the first programming can clear whichever bits it needs.
EmulatedLoader::EmulatedLoader(LoaderConfig config)
    : config_(config), aprom_(kLoaderApromSize, 0xFF) {}

std::uint16_t EmulatedLoader::ApromChecksum(std::uint32_t start, std::uint32_t size) const {
  if (start >= kLoaderApromSize) return 0;
  // The sum is done in 64 bits so that a large size cannot wrap past the clip.
  const std::uint32_t end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{start} + size, kLoaderApromSize));
  return Sum16(std::span<const std::uint8_t>(aprom_).subspan(start, end - start));
}

std::uint32_t EmulatedLoader::Program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(address + i);
    // Deciphering depends on the flash address, so a repeated chunk must go to the same address to
    // give the same bytes.
    const std::uint8_t value = config_.enciphered ? DecipherByte(at, bytes[i]) : bytes[i];
    // Programming flash can only clear bits; erasing sets them again.
    aprom_[at] &= value;
    // Adds what flash now holds, not what was sent, so the sum agrees with ApromChecksum over the
    // same range.
    runningSum_ = static_cast<std::uint16_t>(runningSum_ + aprom_[at]);
  }
  return WordsIn(bytes.size()) * kWordProgramUs;
}

void EmulatedLoader::PutRunningChecksum(Report& reply) const {
  if (config_.version < kFirstSelfChecksummingLoader) return;
  PutLe16(Payload(reply), kOffData, runningSum_);
}

std::optional<Report> EmulatedLoader::OnRequest(std::span<const std::uint8_t> report) {
  lastProcessingUs_ = 0;
  // An ignored request leaves the processing time at 0 and is not counted as handled.
  if (runRequested_ || report.size() < kReportSize) return std::nullopt;
  ++requestsHandled_;
  lastProcessingUs_ = kCommandOverheadUs;

  const auto payload = report.subspan(1, kPayloadSize);
  const auto data = payload.subspan(kOffData, kDataSize);
  const std::uint32_t command = GetLe32(payload, kOffCommand);
  const std::uint32_t packetNumber = GetLe32(payload, kOffPacketNumber);

  Report reply{};
  PutLe16(Payload(reply), kOffChecksumEcho, Sum16(payload));
  PutLe32(Payload(reply), kOffPacketNumber, packetNumber + 1);
  const auto out = Payload(reply).subspan(kOffData, kDataSize);

  switch (command) {
    case kCmdSyncPacketNumber:
      syncedPacketNumber_ = GetLe32(data, 0);
      break;
    case kCmdGetVersion:
      out[0] = config_.version;
      break;
    case kCmdGetDeviceId:
      PutLe32(out, 0, config_.deviceId);
      break;
    case kCmdReadConfig:
      PutLe32(out, 0, config_.config0);
      PutLe32(out, 4, config_.config1);
      break;
    case kCmdSetApromSize:
      announcedApromSize_ = GetLe32(data, 0);
      break;
    case kCmdWriteAprom: {
      const std::uint32_t start = GetLe32(data, 0);
      const std::uint32_t size = GetLe32(data, 4);
      // Checked before anything is erased; a refused write leaves flash as it was but ends the run
      // in progress.
      if (std::uint64_t{start} + size > kLoaderApromSize) {
        programming_ = false;
        return std::nullopt;
      }
      programming_ = true;
      programStart_ = start;
      programSize_ = size;
      // Erase every page the image touches.
      if (size > 0) {
        // Start 768 and size 600 erase from 512 up to 1536: two pages, 8000 µs.
        const std::uint32_t first = start / kFlashPageSize * kFlashPageSize;
        const std::uint32_t end =
            (start + size + kFlashPageSize - 1) / kFlashPageSize * kFlashPageSize;
        std::fill(aprom_.begin() + first, aprom_.begin() + end, std::uint8_t{0xFF});
        lastProcessingUs_ += (end - first) / kFlashPageSize * kPageEraseUs;
      }
      runningSum_ = 0;
      lastChunk_ = std::min<std::uint32_t>(size, kFirstChunkSize);
      lastProcessingUs_ += Program(start, data.subspan(8, lastChunk_));
      programmed_ = lastChunk_;
      PutRunningChecksum(reply);
      break;
    }
    case kCmdContinue: {
      if (!programming_) break;
      // Once the image is complete this gives 0, so a further Continue programs nothing but is
      // still answered.
      lastChunk_ = std::min<std::uint32_t>(programSize_ - programmed_, kDataSize);
      lastProcessingUs_ += Program(programStart_ + programmed_, data.first(lastChunk_));
      programmed_ += lastChunk_;
      PutRunningChecksum(reply);
      break;
    }
    case kCmdResend:
      ++resendsHandled_;
      if (programming_) {
        // The count steps back first, so that the checksum below covers exactly the chunk being
        // withdrawn. Flash is not erased: repeating the same bytes leaves it unchanged.
        programmed_ -= lastChunk_;
        runningSum_ = static_cast<std::uint16_t>(
            runningSum_ - ApromChecksum(programStart_ + programmed_, lastChunk_));
        // A second Resend in a row then withdraws nothing more.
        lastChunk_ = 0;
      }
      break;
    case kCmdGetChecksum: {
      const std::uint32_t start = GetLe32(data, 0);
      const std::uint32_t size = GetLe32(data, 4);
      PutLe16(out, 0, ApromChecksum(start, size));
      // Time follows the requested size, capped at the APROM: 69632 bytes take 8704 µs.
      lastProcessingUs_ += std::min(size, kLoaderApromSize) / kChecksumBytesPerUs;
      break;
    }
    case kCmdRunAprom:
      runRequested_ = true;
      return std::nullopt;
    default:
      // Unknown commands are answered, with no data.
      break;
  }
  return reply;
}

}  // namespace padwright::sim
