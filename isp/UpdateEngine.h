// The update engine: discovery, the loader session, programming and the firmware image, with
// all the state they share. One object per application; nothing here is global.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "hid/DeviceHandle.h"
#include "hid/DeviceServices.h"
#include "hid/HidDiscovery.h"
#include "isp/IspLink.h"
#include "isp/RunProgress.h"
#include "isp/StopRequest.h"
#include "isp/UpdateFailure.h"

namespace padwright {

// What the connect sequence learnt about the loader.
struct IspSession {
  std::uint8_t loaderVersion = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t config0 = 0;
  std::uint32_t config1 = 0;
  std::uint32_t apromSize = 0;
  bool connected = false;
};

// The highest position programming moves the progress bar to; one more step follows at the end.
inline constexpr int kProgressCap = RunProgress::kBarCap;
// A chunk that keeps coming back damaged is given up after this many resends in a row.
inline constexpr int kMaxConsecutiveResends = 16;

// Which loaders a run talks to.
struct LoaderPolicy {
  std::uint8_t newestKnown = kNewestKnownLoader;  // versions 1 to this are accepted
};

// The image a run writes chosen once the loader has identified itself (its version, device ID
// and configuration are in the session): nullptr refuses the loader (FailureCause::ImageRefused).
using ImageChoice = std::function<const EditionProfile*(const IspSession&)>;

// Where the engine reaches its front: the progress, the message pump and the repainting.
struct EngineHooks {
  std::function<void(const RunProgress&)> progress;  // the run moved on
  std::function<void()> pump;           // handle pending window messages (after the image
                                        // loads and after each acknowledged chunk)
  std::function<void()> keepPainted{};  // repaint the window, nothing else: called about every
                                        // 100 ms while a transfer or pause waits
};

// Whether ending a session starts the firmware (RunAprom) or leaves the loader in ISP mode.
enum class StartApplication { No, Yes };

class UpdateEngine {
 public:
  UpdateEngine(DeviceServices& services, const EditionProfile& edition, UsbIdentity gamepad);
  // The link refers to the handle beside it: an engine stays where it was made.
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;
  UpdateEngine(UpdateEngine&&) = delete;
  UpdateEngine& operator=(UpdateEngine&&) = delete;

  // Discovery: an open handle of the first present HID interface with these IDs, or nullptr.
  std::unique_ptr<HidConnection> FindHidDevice(std::uint16_t vendorId, std::uint16_t productId);
  // Presence check: looks the device up and closes it again at once.
  bool IsPresent(std::uint16_t vendorId, std::uint16_t productId);
  // Also notes a loader that is there but cannot be opened, in inaccessibleLoader().
  bool LoaderPresent();
  bool GamepadPresent() { return IsPresent(gamepad_.vendorId, gamepad_.productId); }

  // The loader handle. OpenLoader scans and keeps the loader open when it is found (the handle
  // is 0 otherwise; whatever it held before is closed); ForgetLoader closes it and leaves 0.
  // A scan that finds a loader it cannot open leaves that in inaccessibleLoader().
  bool OpenLoader();
  // The same for one given interface: kept open only when `path` is a loader.
  bool OpenLoaderAt(const std::string& path);
  void ForgetLoader() { deviceHandle_.CloseAndClear(); }
  // Which loader OpenLoader takes when several are plugged in: one USB port or one interface
  // path; empty (the default) takes the first in enumeration order.
  void SelectLoader(DeviceSelector selector) { loaderSelector_ = std::move(selector); }
  // The loader the last OpenLoader opened (path, identity, port), while the handle holds it.
  const HidInterface& loaderInterface() const { return loaderInterface_; }
  // The loader the last OpenLoader found but could not open (the node and the OS's reason);
  // empty when it opened one or found none.
  const std::optional<InaccessibleDevice>& inaccessibleLoader() const {
    return inaccessibleLoader_;
  }
  // Every loader present, whether it can be opened or not, for a front that has to choose.
  std::vector<MatchingDevice> PresentLoaders();

  // The judgement after a run, on the port of the loader that was connected for it: the pad
  // re-enumerates where it is plugged in, so another loader or pad elsewhere does not count.
  // Where that loader's port is not known (judgedByPort() false), the updated loader is its own
  // interface (its path), whatever other loaders are there, and a pad counts as back only when it
  // was not there just before the firmware was started: one on the desk all along, or plugged in
  // while the image was written, is never taken for the pad that restarted.
  bool judgedByPort() const { return !updatedPort_.empty(); }
  const std::string& updatedPort() const { return updatedPort_; }
  bool UpdatedLoaderPresent();
  bool GamepadBack();
  // Without the loader's port: notes the pads (their interfaces) present now, which never count
  // as the pad coming back. The run calls it just before the firmware is started; BeginRun
  // forgets the pads of an earlier run.
  void NotePadsBefore();
  // The pads present now that were not noted, in enumeration order (their interface paths).
  std::vector<std::string> PadsArrived();

  // The two phases of an Update run, each with the packet numbering restarted and the command
  // that sets its read time-outs: connecting (0xA6) and programming (0xA0). When one returns
  // false, lastFailure() tells why.
  bool ConnectForUpdate();
  bool ProgramForUpdate();

  // Ends the session and leaves the handle invalid. A connected session is told to start the
  // firmware unless `start` is No, which leaves the loader in ISP mode for an update to follow.
  // A run that stopped on request (FailureCause::Interrupted) never starts the firmware: what is
  // in the flash may be half an image, and the loader stays for the next run.
  void EndSession(StartApplication start = StartApplication::Yes);

  // The image the next run writes and the checksum it must verify to (the one the engine was
  // made with until then), or a choice made once the loader has identified itself, which takes
  // precedence.
  void SetImage(const EditionProfile& image);
  void SetImageChoice(ImageChoice choose) { imageChoice_ = std::move(choose); }
  void SetLoaderPolicy(LoaderPolicy policy) { policy_ = policy; }
  // Replaces the text the image is loaded from (tests: a text that does not load).
  void SetHexLines(std::vector<std::string> lines) { hexLines_ = std::move(lines); }

  // How far the run has come.
  const RunProgress& progress() const { return progress_; }
  // A new run: the loader is open (the bar at 1).
  void BeginRun();
  // The session of a run has ended: the bar one step on.
  void FinishRun(bool programmed);
  // The judgement found the pad back: the run is complete (nothing more moves on the bar, so no
  // progress is reported).
  void RunJudged();

  void SetHooks(EngineHooks hooks);
  // Looked at before the connect sequence, before programming and between two packets; once it
  // is set, the run stops there with FailureCause::Interrupted (nullptr: never).
  void SetStopRequest(const StopRequest* stop) { stop_ = stop; }
  bool StopRequested() const { return stop_ != nullptr && stop_->requested(); }
  // Sees every report that crosses the link (nullptr: none).
  void SetLinkObserver(LinkObserver* observer) { link_.SetObserver(observer); }

  // The image of the next (or last) run.
  const EditionProfile& edition() const { return *edition_; }
  UsbIdentity gamepad() const { return gamepad_; }
  const DeviceHandle& deviceHandle() const { return deviceHandle_; }
  const IspLink& link() const { return link_; }
  const IspSession& session() const { return session_; }
  const FirmwareImage& image() const { return image_; }
  const HexLoadResult& lastHexResult() const { return lastHexResult_; }
  // The checksum the loader reported at the end of the last programming run.
  std::optional<std::uint16_t> reportedChecksum() const { return reportedChecksum_; }
  // Why the last connect or programming run failed; empty after one that succeeded.
  const UpdateFailure& lastFailure() const { return failure_; }

 private:
  bool OpenSelected(const DeviceSelector& selector);
  bool ConnectLoader();
  bool ProgramAprom();
  bool LoadHexImage();
  bool ExchangeCommand(std::uint32_t code);
  bool SyncPacketNumber();
  std::optional<std::uint16_t> QueryChecksum(std::uint32_t start, std::uint32_t size);
  bool SendAndReceive();
  void ReportProgress() {
    if (hooks_.progress) hooks_.progress(progress_);
  }
  void Mark(int position);
  void Pump() {
    if (hooks_.pump) hooks_.pump();
  }
  // The cause of the link's last failed exchange.
  FailureCause LinkCause() const;
  // Records the failure of `phase` and returns false.
  bool Fail(FailurePhase phase, FailureCause cause);

  DeviceServices& services_;
  const EditionProfile* edition_;
  ImageChoice imageChoice_;
  LoaderPolicy policy_;
  // The command whose read time-out the exchanges use: set by the requests that identify the
  // loader and by the phase of the run (the flash writes wait longer).
  std::uint32_t currentCommand_ = 0;
  UsbIdentity gamepad_;
  DeviceHandle deviceHandle_;
  IspLink link_;
  IspSession session_;
  FirmwareImage image_;
  std::vector<std::string> hexLines_;
  HexLoadResult lastHexResult_;
  EngineHooks hooks_;
  const StopRequest* stop_ = nullptr;
  RunProgress progress_;
  DeviceSelector loaderSelector_;
  HidInterface loaderInterface_;
  std::optional<InaccessibleDevice> inaccessibleLoader_;
  std::string updatedPort_;
  std::string updatedPath_;              // the interface of the loader connected for the run
  std::vector<std::string> padsBefore_;  // the pads present before, by path (no port known)
  std::optional<std::uint16_t> reportedChecksum_;
  UpdateFailure failure_;
};

}  // namespace padwright
