// Opening and closing a session with the loader.
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright {

namespace {
inline constexpr Milliseconds kSettleMs = 100;
inline constexpr std::uint8_t kNewestKnownLoader = 38;
inline constexpr std::uint8_t kFirstSelfSizingLoader = 35;
}  // namespace

bool UpdateEngine::ConnectLoader() {
  auto fail = [this] {
    session_.connected = false;
    EndSession();
    return false;
  };

  os_.Sleep(kSettleMs);

  bool synced = SyncPacketNumber();
  SetPosition(2);
  if (!synced && !SyncPacketNumber()) return fail();

  synced = SyncPacketNumber();
  SetPosition(3);
  if (!synced) return fail();

  const bool gotVersion = ExchangeCommand(kCmdGetVersion);
  SetPosition(4);
  if (!gotVersion) return fail();
  session_.loaderVersion = link_.ReplyData()[0];
  if (session_.loaderVersion == 0 || session_.loaderVersion > kNewestKnownLoader) return fail();

  const bool gotId = ExchangeCommand(kCmdGetDeviceId);
  SetPosition(5);
  if (!gotId) return fail();
  session_.deviceId = GetLe32(link_.ReplyData(), 0);
  if (session_.deviceId == 0) return fail();

  const bool gotConfig = ExchangeCommand(kCmdReadConfig);
  SetPosition(6);
  if (!gotConfig) return fail();
  session_.config0 = GetLe32(link_.ReplyData(), 0);
  session_.config1 = GetLe32(link_.ReplyData(), 4);
  SetPosition(7);

  session_.apromSize = kApromSize;
  SetPosition(8);

  if (session_.loaderVersion < kFirstSelfSizingLoader) {
    link_.CurrentCommand = kCmdSetApromSize;
    BeginRequest(kCmdSetApromSize);
    PutLe32(Payload(link_.request()), kOffData, session_.apromSize);
    const bool sent = link_.SendRequest();
    SetPosition(9);
    if (!sent) return fail();
    const bool received = link_.ReceiveReply();
    SetPosition(10);
    if (!received) return fail();
  }

  session_.connected = true;
  SetPosition(11);

  // No partial image is ever programmed: a text that does not load ends the session here.
  SetPosition(13);
  const bool loaded = LoadHexImage();
  SetPosition(14);
  if (!loaded) return fail();
  return true;
}

void UpdateEngine::EndSession() {
  if (!deviceHandle_.IsClosed()) {
    if (session_.connected) {
      BeginRequest(kCmdRunAprom);
      link_.SendRequest();  // the loader starts the application and sends no reply
    }
    deviceHandle_.CloseAndInvalidate();
  }
  link_.PacketCounter = 1;
  session_.connected = false;
}

}  // namespace padwright
