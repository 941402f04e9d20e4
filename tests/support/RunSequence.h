// The requests an update run sends, in order, and the positions its bar passes: the one place
// the tests pin them. A step added to a run changes the engine and this table, not the tests that
// compare a run with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isp/IspPacket.h"
#include "isp/RunProgress.h"

namespace padwright::testsupport {

inline constexpr std::uint8_t kCurrentLoader = 38;  // a loader that sums its own image

// ---- requests ------------------------------------------------------------------------------

// The connect sequence: two SyncPacketNumber, GetVersion, GetDeviceId, ReadConfig, and for a
// loader before version 35 SetApromSize.
inline std::vector<std::uint32_t> ConnectRequests(std::uint8_t loaderVersion = kCurrentLoader) {
  std::vector<std::uint32_t> requests{kCmdSyncPacketNumber, kCmdSyncPacketNumber, kCmdGetVersion,
                                      kCmdGetDeviceId, kCmdReadConfig};
  if (loaderVersion < kFirstSelfChecksummingLoader) requests.push_back(kCmdSetApromSize);
  return requests;
}

// The connect sequence up to and including the last request of `command` (for an old loader's
// sequence, which has them all).
inline std::vector<std::uint32_t> ConnectRequestsThrough(std::uint32_t command) {
  std::vector<std::uint32_t> requests = ConnectRequests(0);
  const auto last = std::find(requests.rbegin(), requests.rend(), command);
  requests.erase(last.base(), requests.end());
  return requests;
}

// Programming up to its first Continue: the programming run's SyncPacketNumber and WriteAprom.
inline std::vector<std::uint32_t> ProgramStartRequests() {
  return {kCmdSyncPacketNumber, kCmdWriteAprom};
}

// A whole run in which every reply comes in good order: the connect sequence, programming with
// `chunks` Continue packets, GetChecksum for a loader before version 35, and RunAprom.
inline std::vector<std::uint32_t> RunRequests(std::size_t chunks,
                                              std::uint8_t loaderVersion = kCurrentLoader) {
  std::vector<std::uint32_t> requests = ConnectRequests(loaderVersion);
  for (std::uint32_t command : ProgramStartRequests()) requests.push_back(command);
  requests.insert(requests.end(), chunks, kCmdContinue);
  if (loaderVersion < kFirstSelfChecksummingLoader) requests.push_back(kCmdGetChecksum);
  requests.push_back(kCmdRunAprom);
  return requests;
}

// The index of the first Continue in such a run.
inline std::uint32_t FirstContinueRequest(std::uint8_t loaderVersion = kCurrentLoader) {
  return static_cast<std::uint32_t>(ConnectRequests(loaderVersion).size() +
                                    ProgramStartRequests().size());
}

// The Continue packets an image of `imageBytes` takes.
inline std::size_t ChunksOf(std::size_t imageBytes) {
  if (imageBytes <= kFirstChunkSize) return 0;
  return (imageBytes - kFirstChunkSize + kDataSize - 1) / kDataSize;
}

// ---- bar positions -------------------------------------------------------------------------

inline constexpr int kOpenedPosition = 1;  // the loader is open

// The connect sequence's marks, up to the image loaded: one after each request and after each of
// its own steps (9 and 10 are SetApromSize's, for a loader before version 35).
inline std::vector<int> ConnectPositions(std::uint8_t loaderVersion = kCurrentLoader) {
  std::vector<int> positions{2, 3, 4, 5, 6, 7, 8};
  if (loaderVersion < kFirstSelfChecksummingLoader) positions.insert(positions.end(), {9, 10});
  positions.insert(positions.end(), {11, 13, RunProgress::kBarLastConnectMark});
  return positions;
}

// The mark the connect sequence sets after the last request of each command it sends.
inline int ConnectMarkAfter(std::uint32_t command) {
  switch (command) {
    case kCmdSyncPacketNumber:
      return 3;
    case kCmdGetVersion:
      return 4;
    case kCmdGetDeviceId:
      return 5;
    case kCmdReadConfig:
      return 6;
    case kCmdSetApromSize:
      return 10;
    default:
      return RunProgress::kBarLastConnectMark;
  }
}

// The marks of a connect sequence that ended at the mark after `command`'s request.
inline std::vector<int> ConnectPositionsThrough(std::uint32_t command) {
  std::vector<int> positions = ConnectPositions(0);
  const int last = ConnectMarkAfter(command);
  std::erase_if(positions, [last](int p) { return p > last; });
  return positions;
}

// Programming: it starts, its synchronisation, the first packet out and its reply, then one step
// per acknowledged chunk up to the cap.
inline std::vector<int> ProgramPositions(std::size_t chunks) {
  std::vector<int> positions;
  for (int p = RunProgress::kBarConnected; p <= RunProgress::kBarConnected + 3; ++p)
    positions.push_back(p);
  const int first = positions.back();
  for (std::size_t k = 1; k <= chunks; ++k)
    positions.push_back(std::min(first + static_cast<int>(k), RunProgress::kBarCap));
  return positions;
}

// Every position of a run in which every reply comes in good order, from the loader opened to the
// run's own final step.
inline std::vector<int> RunPositions(std::size_t chunks,
                                     std::uint8_t loaderVersion = kCurrentLoader) {
  std::vector<int> positions{kOpenedPosition};
  for (int p : ConnectPositions(loaderVersion)) positions.push_back(p);
  for (int p : ProgramPositions(chunks)) positions.push_back(p);
  positions.push_back(positions.back() + 1);
  return positions;
}

// Every position of a run that stopped at the mark after `command`'s request: the loader opened,
// the marks that far, and the run's final step.
inline std::vector<int> PositionsOfARunStoppedAfter(std::uint32_t command) {
  std::vector<int> positions{kOpenedPosition};
  for (int p : ConnectPositionsThrough(command)) positions.push_back(p);
  positions.push_back(positions.back() + 1);
  return positions;
}

}  // namespace padwright::testsupport
