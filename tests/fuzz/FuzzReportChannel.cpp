// Fuzzes the report channel and the session on top of it with arbitrary reply streams: whatever
// the device sends, the run ends, and it reports success only with the expected checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>

#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace {

using namespace padwright;

// A device whose every read is the next piece of the fuzzer's input: a length byte, a delay
// byte (ms), then that many bytes of report.
class FuzzedServices final : public DeviceServices {
 public:
  explicit FuzzedServices(std::span<const std::uint8_t> input) : input_(input) {}

  class Connection final : public HidConnection {
   public:
    explicit Connection(FuzzedServices& s) : s_(s) {}
    std::optional<HidAttributes> GetAttributes() override {
      return HidAttributes{LoaderVid, LoaderPid, 0};
    }
    IoResult Write(std::span<const std::uint8_t> report, Milliseconds) override {
      if (report.size() != kReportSize) std::abort();
      return {IoStatus::Completed, report.size()};
    }
    IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
      auto& in = s_.input_;
      if (in.size() < 2) {
        s_.now_ += timeout;
        return {IoStatus::TimedOut, 0};
      }
      const std::size_t length = std::min<std::size_t>(in[0] % (kReportSize + 1), in.size() - 2);
      const Milliseconds delay = in[1] * 40u;
      if (delay >= timeout) {
        s_.now_ += timeout;
        in = in.subspan(2);
        return {IoStatus::TimedOut, 0};
      }
      s_.now_ += delay;
      std::copy_n(in.begin() + 2, length, buffer.begin());
      in = in.subspan(2 + length);
      return {IoStatus::Completed, length};
    }

   private:
    FuzzedServices& s_;
  };

  std::vector<std::string> ListHidInterfaces() override { return {"fuzz"}; }
  std::unique_ptr<HidConnection> Open(const std::string&) override {
    return std::make_unique<Connection>(*this);
  }
  std::uint32_t TickCount() override { return now_; }
  void Sleep(Milliseconds ms) override { now_ += ms; }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override { return nullptr; }
  std::uint32_t now() const { return now_; }

 private:
  std::span<const std::uint8_t> input_;
  std::uint32_t now_ = 0;
};

constexpr std::string_view kHex =
    ":100000000102030405060708090A0B0C0D0E0F1068\n"
    ":100010001112131415161718191A1B1C1D1E1F2058\n"
    ":100020002122232425262728292A2B2C2D2E2F3048\n"
    ":100030003132333435363738393A3B3C3D3E3F4038\n"
    ":00000001FF\n";
constexpr EditionProfile kEdition{"fuzz", "Fuzz", kHex, 0x0820, false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedServices os({data, size});
  UpdateEngine engine(os, kEdition, {1, 2});
  engine.OpenLoader();
  bool ok = engine.ConnectForUpdate();
  if (ok) {
    ok = engine.ProgramForUpdate();
    if (ok && engine.reportedChecksum() != kEdition.expectedChecksum) std::abort();
  }
  engine.EndSession();
  if (!engine.deviceHandle().IsClosed()) std::abort();
  // Every wait is bounded by its time-out, and the input is finite.
  const std::uint64_t bound = (std::uint64_t{size} + 16) * (kLongReadTimeoutMs + 1) + 1000;
  if (os.now() > bound) std::abort();
  return 0;
}
