// Writing the image to the application flash and checking what the loader got.
#include <algorithm>
#include <cstring>

#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright {

bool UpdateEngine::ProgramAprom() {
  reportedChecksum_.reset();
  const std::uint32_t start = image_.startAddress();
  const std::uint32_t size = image_.size();
  const std::span<const std::uint8_t> bytes = image_.bytes();
  failure_ = {};
  failure_.bytesTotal = size;
  if (StopRequested()) return Fail(FailurePhase::ProgramSync, FailureCause::Interrupted);

  const bool synced = SyncPacketNumber();
  progress_.ProgramMark();
  ReportProgress();
  if (!synced) return Fail(FailurePhase::ProgramSync, LinkCause());

  // The first packet announces the area and carries the first 48 bytes.
  link_.BeginRequest(currentCommand_);
  const std::size_t first = std::min<std::size_t>(size, kFirstChunkSize);
  {
    const auto payload = Payload(link_.request());
    PutLe32(payload, kOffData, start);
    PutLe32(payload, kOffData + 4, size);
    std::copy_n(bytes.begin(), first, payload.begin() + kOffData + 8);
  }
  failure_.bytesWritten = static_cast<std::uint32_t>(first);
  const bool sent = link_.SendRequest();
  progress_.ProgramMark();
  progress_.Written(failure_.bytesWritten, services_.TickCount());
  ReportProgress();
  if (!sent) return Fail(FailurePhase::FirstPacket, LinkCause());
  const bool received = link_.ReceiveReply(ReadTimeoutFor(currentCommand_));
  progress_.ProgramMark();
  ReportProgress();
  if (!received) return Fail(FailurePhase::FirstPacket, LinkCause());

  const std::size_t chunks = (size - first + kDataSize - 1) / kDataSize;
  std::size_t done = first;
  int resends = 0;
  while (done < size) {
    // A chunk boundary: every packet so far is acknowledged, the next is not yet sent.
    if (StopRequested()) {
      failure_.chunk = (done - first) / kDataSize + 1;
      failure_.chunks = chunks;
      failure_.resends = 0;
      failure_.bytesWritten = static_cast<std::uint32_t>(done);
      return Fail(FailurePhase::Chunk, FailureCause::Interrupted);
    }
    // Continue: the chunk goes to the start of the data; the bytes after it stay as they were.
    const std::size_t chunk = std::min<std::size_t>(size - done, kDataSize);
    Report& request = link_.request();
    request[0] = 0;
    const auto payload = Payload(request);
    PutLe32(payload, kOffCommand, kCmdContinue);
    PutLe32(payload, kOffPacketNumber, link_.TakePacketNumber());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), chunk,
                payload.begin() + kOffData);
    failure_.chunk = (done - first) / kDataSize + 1;
    failure_.chunks = chunks;
    failure_.resends = resends;
    done += chunk;
    failure_.bytesWritten = static_cast<std::uint32_t>(done);
    progress_.Chunk(+1, failure_.bytesWritten, services_.TickCount());
    ReportProgress();

    if (!link_.SendRequest()) return Fail(FailurePhase::Chunk, LinkCause());
    if (link_.ReceiveReply(ReadTimeoutFor(currentCommand_))) {
      resends = 0;
      Pump();
      continue;
    }
    const FailureCause damage = LinkCause();
    if (damage != FailureCause::ShortReply && damage != FailureCause::ChecksumEcho) {
      return Fail(FailurePhase::Chunk, damage);
    }
    // A damaged reply: ask for a resend and send the same chunk again. A loader that damages
    // the same chunk over and over is given up rather than waited on for ever.
    if (resends == kMaxConsecutiveResends) return Fail(FailurePhase::Chunk, damage);
    ++resends;
    PutLe32(payload, kOffCommand, kCmdResend);
    PutLe32(payload, kOffPacketNumber, link_.TakePacketNumber());
    // The resend takes the chunk back whether or not its own exchange succeeds.
    done -= chunk;
    failure_.bytesWritten = static_cast<std::uint32_t>(done);
    failure_.resends = resends;
    if (!SendAndReceive()) return Fail(FailurePhase::Chunk, LinkCause());
    progress_.Chunk(-1, failure_.bytesWritten, services_.TickCount());
    ReportProgress();
  }
  failure_.chunk = 0;
  failure_.chunks = 0;
  failure_.resends = 0;

  std::uint16_t checksum = 0;
  if (session_.loaderVersion < kFirstSelfChecksummingLoader) {
    const std::optional<std::uint16_t> queried = QueryChecksum(start, size);
    if (!queried) return Fail(FailurePhase::Checksum, LinkCause());
    checksum = *queried;
  } else {
    checksum = GetLe16(link_.ReplyData(), 0);
  }
  reportedChecksum_ = checksum;
  if (checksum == edition_->expectedChecksum) {
    failure_ = {};
    return true;
  }
  failure_.got = checksum;
  failure_.expected = edition_->expectedChecksum;
  return Fail(FailurePhase::Checksum, FailureCause::ChecksumMismatch);
}

}  // namespace padwright
