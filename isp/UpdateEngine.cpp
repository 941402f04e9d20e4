/*
 * Drives one loader over HID and holds the state a run shares: the open handle, the image to
 * write, the progress and the last failure. The opening calls fill deviceHandle_, and link_
 * exchanges packets through that same handle. ConnectForUpdate comes after a loader was opened,
 * because it copies that loader's port and path for the presence checks that judge the run;
 * ProgramForUpdate follows it. Exchanges take their read time-out from currentCommand_, which both
 * phases set before they start.
 */
#include "isp/UpdateEngine.h"

#include <algorithm>

#include "hid/HidDiscovery.h"
#include "isp/IspPacket.h"

namespace padwright {

// The edition is kept by pointer, so it must outlive the engine or its replacement by SetImage.
UpdateEngine::UpdateEngine(DeviceServices& services, const EditionProfile& edition,
                           UsbIdentity gamepad)
    : services_(services),
      edition_(&edition),
      gamepad_(gamepad),
      link_(services, deviceHandle_),
      hexLines_(SplitLines(edition.hexText)) {}

std::unique_ptr<HidConnection> UpdateEngine::FindHidDevice(std::uint16_t vendorId,
                                                           std::uint16_t productId) {
  // The qualified name reaches the free function; unqualified, the call would find this
  // two-argument member and not compile.
  return padwright::FindHidDevice(services_, vendorId, productId);
}

bool UpdateEngine::IsPresent(std::uint16_t vendorId, std::uint16_t productId) {
  return HidDevicePresent(services_, vendorId, productId);
}

bool UpdateEngine::OpenLoader() {
  return OpenSelected(loaderSelector_);
}

bool UpdateEngine::OpenLoaderAt(const std::string& path) {
  return OpenSelected({{}, path});
}

// A scan that opens nothing also resets loaderInterface_, so no earlier loader's port or path
// lingers there. The connection is tested before it is moved into the handle, as afterwards it
// would no longer tell.
bool UpdateEngine::OpenSelected(const DeviceSelector& selector) {
  Discovery found = LocateHidDevice(services_, LoaderVid, LoaderPid, selector);
  loaderInterface_ = found.connection ? std::move(found.where) : HidInterface{};
  inaccessibleLoader_ = std::move(found.inaccessible);
  deviceHandle_.Assign(std::move(found.connection));
  return deviceHandle_.IsOpen();
}

void UpdateEngine::SetHooks(EngineHooks hooks) {
  hooks_ = std::move(hooks);
  link_.SetWaitHook(hooks_.keepPainted);
}

bool UpdateEngine::LoaderPresent() {
  Discovery found = LocateHidDevice(services_, LoaderVid, LoaderPid, loaderSelector_);
  // The connection stays in the local result and never reaches deviceHandle_, so this check leaves
  // the session's handle alone.
  inaccessibleLoader_ = found.connection ? std::nullopt : std::move(found.inaccessible);
  return found.connection != nullptr;
}

std::vector<MatchingDevice> UpdateEngine::PresentLoaders() {
  return ListMatchingDevices(services_, LoaderVid, LoaderPid);
}

// Goes from the surest identity to the weakest: the port, then the interface path, then whichever
// loader the selector finds.
bool UpdateEngine::UpdatedLoaderPresent() {
  if (!updatedPort_.empty()) {
    return HidDevicePresent(services_, LoaderVid, LoaderPid, {updatedPort_, {}});
  }
  if (updatedPath_.empty()) return LoaderPresent();
  return HidDevicePresent(services_, LoaderVid, LoaderPid, {{}, updatedPath_});
}

bool UpdateEngine::GamepadBack() {
  if (updatedPort_.empty()) return !PadsArrived().empty();
  return HidDevicePresent(services_, gamepad_.vendorId, gamepad_.productId, {updatedPort_, {}});
}

// PadsArrived leaves out pads already noted, so a second call adds just the newcomers. Its result
// is complete before the loop starts, so growing padsBefore_ here does not disturb the search
// through it.
void UpdateEngine::NotePadsBefore() {
  for (std::string& path : PadsArrived()) padsBefore_.push_back(std::move(path));
}

std::vector<std::string> UpdateEngine::PadsArrived() {
  std::vector<std::string> arrived;
  for (MatchingDevice& pad :
       ListMatchingDevices(services_, gamepad_.vendorId, gamepad_.productId)) {
    const bool before = std::any_of(padsBefore_.begin(), padsBefore_.end(), [&](const auto& path) {
      return SameInterfacePath(path, pad.where.path);
    });
    if (!before) arrived.push_back(std::move(pad.where.path));
  }
  return arrived;
}

// The pointer and the lines change together, so the expected checksum and the text belong to one
// edition. Lines given to SetHexLines earlier are replaced.
void UpdateEngine::SetImage(const EditionProfile& image) {
  edition_ = &image;
  hexLines_ = SplitLines(image.hexText);
}

void UpdateEngine::BeginRun() {
  padsBefore_.clear();
  progress_.Begin();
  ReportProgress();
}

void UpdateEngine::Mark(int position) {
  progress_.ConnectMark(position);
  ReportProgress();
}

void UpdateEngine::FinishRun(bool programmed) {
  progress_.Finished(programmed);
  ReportProgress();
}

void UpdateEngine::RunJudged() {
  progress_.Judged();
}

FailureCause UpdateEngine::LinkCause() const {
  switch (link_.lastError()) {
    case kErrShortReply:
      return FailureCause::ShortReply;
    case kErrChecksumEcho:
      return FailureCause::ChecksumEcho;
    case kErrTimeout:
      return FailureCause::Timeout;
    default:
      // A transfer the system refused with the device still there is no removal.
      return link_.transferFailed() ? FailureCause::TransferFailed : FailureCause::NoDevice;
  }
}

// The constant false lets a caller record the failure and return it in one statement.
bool UpdateEngine::Fail(FailurePhase phase, FailureCause cause) {
  failure_.phase = phase;
  failure_.cause = cause;
  if (cause == FailureCause::NoDevice || cause == FailureCause::TransferFailed) {
    failure_.osReason = link_.osReason();
  }
  return false;
}

bool UpdateEngine::SendAndReceive() {
  // A failed send skips the wait for a reply that cannot come.
  return link_.SendRequest() && link_.ReceiveReply(ReadTimeoutFor(currentCommand_));
}

bool UpdateEngine::ExchangeCommand(std::uint32_t code) {
  currentCommand_ = code;
  link_.BeginRequest(code);
  return SendAndReceive();
}

// Leaves currentCommand_ alone, so the wait is that of the command set last: kCmdGetVersion when
// connecting starts, kCmdWriteAprom when programming does.
bool UpdateEngine::SyncPacketNumber() {
  const std::uint32_t number = link_.packetCounter();
  link_.BeginRequest(kCmdSyncPacketNumber);
  PutLe32(Payload(link_.request()), kOffData, number);
  return SendAndReceive();
}

// An empty result means the exchange failed, which keeps a reported checksum of 0 distinct from no
// answer.
std::optional<std::uint16_t> UpdateEngine::QueryChecksum(std::uint32_t start, std::uint32_t size) {
  link_.BeginRequest(kCmdGetChecksum);
  const auto payload = Payload(link_.request());
  PutLe32(payload, kOffData, start);
  PutLe32(payload, kOffData + 4, size);
  if (!SendAndReceive()) return std::nullopt;
  return GetLe16(link_.ReplyData(), 0);
}

bool UpdateEngine::ConnectForUpdate() {
  // The run's judgement looks for the pad where this loader is plugged in.
  updatedPort_ = loaderInterface_.port;
  // Copied because the next OpenLoader overwrites loaderInterface_.
  updatedPath_ = loaderInterface_.path;
  link_.RestartNumbering();
  currentCommand_ = kCmdGetVersion;
  return ConnectLoader();
}

bool UpdateEngine::ProgramForUpdate() {
  // The total is the size image_ has at this moment, before ProgramAprom runs.
  progress_.BeginProgramming(image_.size(), services_.TickCount());
  ReportProgress();
  link_.RestartNumbering();
  currentCommand_ = kCmdWriteAprom;
  return ProgramAprom();
}

bool UpdateEngine::LoadHexImage() {
  lastHexResult_ = image_.Load(hexLines_);
  return lastHexResult_.ok;
}

}  // namespace padwright
