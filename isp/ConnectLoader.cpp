// Opening and closing a session with the loader.
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright {

namespace {
inline constexpr Milliseconds kSettleMs = 100;
inline constexpr std::uint8_t kFirstSelfSizingLoader = 35;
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
  SetPosition(2);
  if (!synced && !SyncPacketNumber()) return fail(FailurePhase::Sync, LinkCause());

  synced = SyncPacketNumber();
  SetPosition(3);
  if (!synced) return fail(FailurePhase::Sync, LinkCause());

  const bool gotVersion = ExchangeCommand(kCmdGetVersion);
  SetPosition(4);
  if (!gotVersion) return fail(FailurePhase::Version, LinkCause());
  session_.loaderVersion = link_.ReplyData()[0];
  if (session_.loaderVersion == 0 || session_.loaderVersion > kNewestKnownLoader) {
    failure_.version = session_.loaderVersion;
    return fail(FailurePhase::Version, FailureCause::VersionRefused);
  }

  const bool gotId = ExchangeCommand(kCmdGetDeviceId);
  SetPosition(5);
  if (!gotId) return fail(FailurePhase::DeviceId, LinkCause());
  session_.deviceId = GetLe32(link_.ReplyData(), 0);
  if (session_.deviceId == 0) return fail(FailurePhase::DeviceId, FailureCause::DeviceIdZero);

  const bool gotConfig = ExchangeCommand(kCmdReadConfig);
  SetPosition(6);
  if (!gotConfig) return fail(FailurePhase::Config, LinkCause());
  session_.config0 = GetLe32(link_.ReplyData(), 0);
  session_.config1 = GetLe32(link_.ReplyData(), 4);
  SetPosition(7);

  session_.apromSize = kApromSize;
  SetPosition(8);

  if (session_.loaderVersion < kFirstSelfSizingLoader) {
    link_.CurrentCommand = kCmdSetApromSize;
    link_.BeginRequest(kCmdSetApromSize);
    PutLe32(Payload(link_.request()), kOffData, session_.apromSize);
    const bool sent = link_.SendRequest();
    SetPosition(9);
    if (!sent) return fail(FailurePhase::ApromSize, LinkCause());
    const bool received = link_.ReceiveReply();
    SetPosition(10);
    if (!received) return fail(FailurePhase::ApromSize, LinkCause());
  }

  session_.connected = true;
  SetPosition(11);

  // No partial image is ever programmed: a text that does not load ends the session here.
  SetPosition(13);
  const bool loaded = LoadHexImage();
  // The window handles what came in meanwhile (a close request ends the session here, before
  // anything is written).
  Pump();
  SetPosition(14);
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
  link_.PacketCounter = 1;
  session_.connected = false;
}

}  // namespace padwright
