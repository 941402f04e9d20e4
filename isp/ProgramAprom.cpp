// Writing the image to the application flash and checking what the loader got.
#include <algorithm>
#include <cstring>

#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright {

namespace {
inline constexpr std::uint8_t kFirstSelfChecksummingLoader = 35;
}

bool UpdateEngine::ProgramAprom() {
  reportedChecksum_.reset();
  const std::uint32_t start = image_.startAddress();
  const std::uint32_t size = image_.size();
  const std::span<const std::uint8_t> bytes = image_.bytes();

  const bool synced = SyncPacketNumber();
  SetPosition(16);
  if (!synced) return false;

  // The first packet announces the area and carries the first 48 bytes.
  BeginRequest(link_.CurrentCommand);
  {
    const auto payload = Payload(link_.request());
    PutLe32(payload, kOffData, start);
    PutLe32(payload, kOffData + 4, size);
    const std::size_t first = std::min<std::size_t>(size, kFirstChunkSize);
    std::copy_n(bytes.begin(), first, payload.begin() + kOffData + 8);
  }
  const bool sent = link_.SendRequest();
  SetPosition(17);
  if (!sent) return false;
  const bool received = link_.ReceiveReply();
  SetPosition(18);
  if (!received) return false;

  std::size_t done = std::min<std::size_t>(size, kFirstChunkSize);
  int resends = 0;
  while (done < size) {
    SetPosition(std::min(position_ + 1, kProgressCap));

    // Continue: the chunk goes to the start of the data; the bytes after it stay as they were.
    const std::size_t chunk = std::min<std::size_t>(size - done, kDataSize);
    Report& request = link_.request();
    request[0] = 0;
    const auto payload = Payload(request);
    PutLe32(payload, kOffCommand, kCmdContinue);
    PutLe32(payload, kOffPacketNumber, link_.PacketCounter++);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), chunk,
                payload.begin() + kOffData);
    done += chunk;

    if (!link_.SendRequest()) return false;
    if (link_.ReceiveReply()) {
      resends = 0;
      Pump();
      continue;
    }
    if (link_.LastError != kErrShortReply && link_.LastError != kErrChecksumEcho) return false;
    // A damaged reply: ask for a resend and send the same chunk again. A loader that damages
    // the same chunk over and over is given up rather than waited on for ever.
    if (resends == kMaxConsecutiveResends) return false;
    ++resends;
    PutLe32(payload, kOffCommand, kCmdResend);
    PutLe32(payload, kOffPacketNumber, link_.PacketCounter++);
    if (!SendAndReceive()) return false;
    done -= chunk;
    SetPosition(position_ - 1);
  }

  std::uint16_t checksum = 0;
  if (session_.loaderVersion < kFirstSelfChecksummingLoader) {
    const std::optional<std::uint16_t> queried = QueryChecksum(start, size);
    if (!queried) return false;
    checksum = *queried;
  } else {
    checksum = GetLe16(link_.ReplyData(), 0);
  }
  reportedChecksum_ = checksum;
  return checksum == edition_.expectedChecksum;
}

}  // namespace padwright
