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
#include "hid/IspLink.h"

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

inline constexpr int kProgressMaximum = 550;
inline constexpr int kProgressCap = 539;
// A chunk that keeps coming back damaged is given up after this many resends in a row.
inline constexpr int kMaxConsecutiveResends = 16;

// Where the engine reaches its front: the progress bar and the message pump.
struct EngineHooks {
  std::function<void(int)> progress;  // the progress bar's new position (maximum 550)
  std::function<void()> pump;         // handle pending window messages
};

class UpdateEngine {
 public:
  UpdateEngine(DeviceServices& os, const EditionProfile& edition, UsbIdentity gamepad);

  // Discovery: an open handle of the first present HID interface with these IDs, or nullptr.
  std::unique_ptr<HidConnection> FindHidDevice(std::uint16_t vendorId, std::uint16_t productId);
  // Presence check: looks the device up and closes it again at once.
  bool IsPresent(std::uint16_t vendorId, std::uint16_t productId);
  bool LoaderPresent() { return IsPresent(LoaderVid, LoaderPid); }
  bool GamepadPresent() { return IsPresent(gamepad_.vendorId, gamepad_.productId); }

  // Request builders.
  bool ExchangeCommand(std::uint32_t code);
  bool SyncPacketNumber();

  // The two phases of an Update run, each with the packet numbering restarted and the command
  // that sets its read time-outs: connecting (0xA6) and programming (0xA0).
  bool ConnectForUpdate();
  bool ProgramForUpdate();

  // The loader session.
  bool ConnectLoader();
  void EndSession();
  bool ProgramAprom();
  std::optional<std::uint16_t> QueryChecksum(std::uint32_t start, std::uint32_t size);

  // Loads the firmware text (by default the edition's) into the image.
  bool LoadHexImage();
  // Replaces the text LoadHexImage reads (the window keeps it in a hidden text box).
  void SetHexLines(std::vector<std::string> lines) { hexLines_ = std::move(lines); }
  const HexLoadResult& lastHexResult() const { return lastHexResult_; }

  // The progress bar's position as the engine last set it.
  int position() const { return position_; }
  void SetPosition(int position);

  void SetHooks(EngineHooks hooks) { hooks_ = std::move(hooks); }
  void Pump() {
    if (hooks_.pump) hooks_.pump();
  }

  DeviceServices& os() { return os_; }
  const EditionProfile& edition() const { return edition_; }
  UsbIdentity gamepad() const { return gamepad_; }
  DeviceHandle& deviceHandle() { return deviceHandle_; }
  IspLink& link() { return link_; }
  const IspLink& link() const { return link_; }
  IspSession& session() { return session_; }
  const IspSession& session() const { return session_; }
  FirmwareImage& image() { return image_; }
  const FirmwareImage& image() const { return image_; }
  // The checksum the loader reported at the end of the last programming run.
  std::optional<std::uint16_t> reportedChecksum() const { return reportedChecksum_; }

 private:
  bool SendAndReceive();
  void BeginRequest(std::uint32_t command);

  DeviceServices& os_;
  const EditionProfile& edition_;
  UsbIdentity gamepad_;
  DeviceHandle deviceHandle_;
  IspLink link_;
  IspSession session_;
  FirmwareImage image_;
  std::vector<std::string> hexLines_;
  HexLoadResult lastHexResult_;
  EngineHooks hooks_;
  int position_ = 0;
  std::optional<std::uint16_t> reportedChecksum_;
};

}  // namespace padwright
