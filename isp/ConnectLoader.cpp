// Opening and closing a session with the loader.
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright {

namespace {
inline constexpr Milliseconds kSettleMs = 100;
}  // namespace

bool UpdateEngine::ConnectLoader() {
  failure_ = {};
  // The cause is taken before the session ends, from the exchange that failed.
  auto fail = [this](FailurePhase phase, FailureCause cause) {
    Fail(phase, cause);
    session_.connected = false;
    EndSession();
    return false;
  };

  services_.Sleep(kSettleMs);
  if (StopRequested()) return fail(FailurePhase::Sync, FailureCause::Interrupted);

  bool synced = SyncPacketNumber();
  Mark(2);
  if (!synced && !SyncPacketNumber()) return fail(FailurePhase::Sync, LinkCause());

  synced = SyncPacketNumber();
  Mark(3);
  if (!synced) return fail(FailurePhase::Sync, LinkCause());

  const bool gotVersion = ExchangeCommand(kCmdGetVersion);
  Mark(4);
  if (!gotVersion) return fail(FailurePhase::Version, LinkCause());
  session_.loaderVersion = link_.ReplyData()[0];
  if (session_.loaderVersion == 0 || session_.loaderVersion > policy_.newestKnown) {
    failure_.version = session_.loaderVersion;
    failure_.newestKnown = policy_.newestKnown;
    return fail(FailurePhase::Version, FailureCause::VersionRefused);
  }

  const bool gotId = ExchangeCommand(kCmdGetDeviceId);
  Mark(5);
  if (!gotId) return fail(FailurePhase::DeviceId, LinkCause());
  session_.deviceId = GetLe32(link_.ReplyData(), 0);
  if (session_.deviceId == 0) return fail(FailurePhase::DeviceId, FailureCause::DeviceIdZero);

  const bool gotConfig = ExchangeCommand(kCmdReadConfig);
  Mark(6);
  if (!gotConfig) return fail(FailurePhase::Config, LinkCause());
  session_.config0 = GetLe32(link_.ReplyData(), 0);
  session_.config1 = GetLe32(link_.ReplyData(), 4);
  Mark(7);

  session_.apromSize = kApromSize;
  Mark(8);

  if (session_.loaderVersion < kFirstSelfChecksummingLoader) {
    currentCommand_ = kCmdSetApromSize;
    link_.BeginRequest(kCmdSetApromSize);
    PutLe32(Payload(link_.request()), kOffData, session_.apromSize);
    const bool sent = link_.SendRequest();
    Mark(9);
    if (!sent) return fail(FailurePhase::ApromSize, LinkCause());
    const bool received = link_.ReceiveReply(ReadTimeoutFor(currentCommand_));
    Mark(10);
    if (!received) return fail(FailurePhase::ApromSize, LinkCause());
  }

  session_.connected = true;
  Mark(11);

  // The image for this loader, where the run chooses it by what the loader told.
  if (imageChoice_) {
    const EditionProfile* chosen = imageChoice_(session_);
    if (chosen == nullptr) return fail(FailurePhase::ImageLoad, FailureCause::ImageRefused);
    SetImage(*chosen);
  }

  // No partial image is ever programmed: a text that does not load ends the session here.
  Mark(13);
  const bool loaded = LoadHexImage();
  // The window handles what came in meanwhile (a close request ends the session here, before
  // anything is written).
  Pump();
  Mark(14);
  if (!loaded) {
    failure_.line = lastHexResult_.line;
    failure_.reason = lastHexResult_.reason;
    return fail(FailurePhase::ImageLoad, FailureCause::BadImage);
  }
  return true;
}

void UpdateEngine::EndSession(StartApplication start) {
  if (!deviceHandle_.IsClosed()) {
    if (session_.connected && start == StartApplication::Yes &&
        failure_.cause != FailureCause::Interrupted) {
      link_.BeginRequest(kCmdRunAprom);
      link_.SendRequest();  // the loader starts the application and sends no reply
    }
    deviceHandle_.CloseAndInvalidate();
  }
  link_.RestartNumbering();
  session_.connected = false;
}

}  // namespace padwright
