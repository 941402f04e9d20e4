// The WebHID adapter in Chromium holds to the contract every adapter of the device port holds to:
// real WebHID on the umockdev hidraw testbed, as in the browser stories. The adapter runs in a
// page of its own (tests/web/PortProbe.cpp, built with the page), served from the origin the
// browser's policy grants the loader's vendor and the cases' bystander; each call of the port
// goes to it through the DevTools protocol and waits for its answer. The browser tells no USB
// port (the driver's devices have none, as the contract allows) and no number for a refused
// open, only its words (numbersOpenErrors).
#include <unistd.h>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "testing/BrowserDriver.h"
#include "testing/HexText.h"
#include "testing/HidrawTestbed.h"
#include "tests/conformance/DeviceServicesConformance.h"
#include "tests/conformance/HidrawDevices.h"
#include "tests/web/StaticServer.h"

namespace padwright::conformance {
namespace {

using padwright::testing::Browser;
using padwright::testing::EmulatedHidraw;
using padwright::testing::HidGrantPolicy;
using padwright::testing::HidrawDeviceSetup;
using padwright::testing::Json;

// What a call of the probe's gives: its JSON answer.
class Probe {
 public:
  explicit Probe(Browser& browser) : browser_(browser) {}

  // What a function of the probe's gives back: a JSON text, a number, nothing.
  enum class Gives { Text, Number, Nothing };

  // `function` with its arguments (of `types`, written as JavaScript values), awaited.
  Json Call(const std::string& function, const std::string& types, const std::string& args,
            Gives gives = Gives::Text) {
    const char* returns = gives == Gives::Text     ? "'string'"
                          : gives == Gives::Number ? "'number'"
                                                   : "null";
    const std::string call = "Promise.resolve(Module.ccall('" + function + "', " + returns + ", [" +
                             types + "], [" + args + "], {async: true}))";
    switch (gives) {
      case Gives::Text:
        return browser_.Evaluate(call + ".then(JSON.parse)");
      case Gives::Number:
        return browser_.Evaluate(call);
      case Gives::Nothing:
        break;
    }
    return browser_.Evaluate(call + ".then(() => null)");
  }

 private:
  Browser& browser_;
};

IoResult IoOf(const Json& answer) {
  return {static_cast<IoStatus>(answer["status"].get<int>()), answer["bytes"].get<std::size_t>(),
          answer["osReason"].get<std::string>()};
}

class ProbeConnection final : public HidConnection {
 public:
  ProbeConnection(Probe& probe, int handle) : probe_(probe), handle_(handle) {}
  ~ProbeConnection() override {
    probe_.Call("probe_close", "'number'", Id(), Probe::Gives::Nothing);
  }

  std::optional<HidAttributes> GetAttributes() override {
    const Json a = probe_.Call("probe_attributes", "'number'", Id());
    if (a.is_null()) return std::nullopt;
    return HidAttributes{a["vendorId"].get<std::uint16_t>(), a["productId"].get<std::uint16_t>(),
                         a["versionNumber"].get<std::uint16_t>()};
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    return IoOf(probe_.Call(
        "probe_write", "'number', 'string', 'number'",
        Id() + ", '" + testsupport::HexDigits(report) + "', " + std::to_string(timeout)));
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    const Json read =
        probe_.Call("probe_read", "'number', 'number'", Id() + ", " + std::to_string(timeout));
    const std::string data = read["data"];
    for (std::size_t i = 0; i < buffer.size() && 2 * i + 1 < data.size(); ++i) {
      buffer[i] = static_cast<std::uint8_t>(std::stoi(data.substr(2 * i, 2), nullptr, 16));
    }
    return IoOf(read);
  }

 private:
  std::string Id() const { return std::to_string(handle_); }

  Probe& probe_;
  const int handle_;
};

class ProbeNotifications final : public DeviceNotifications {
 public:
  explicit ProbeNotifications(Probe& probe)
      : probe_(probe), id_(probe.Call("probe_register", "", "", Probe::Gives::Number)) {}
  ~ProbeNotifications() override {
    probe_.Call("probe_unregister", "'number'", id_.dump(), Probe::Gives::Nothing);
  }

  int PollFd() const override { return -1; }

  std::vector<DeviceEvent> TakePending() override {
    std::vector<DeviceEvent> events;
    for (const Json& e : probe_.Call("probe_take", "'number'", id_.dump())) {
      events.push_back({static_cast<DeviceChange>(e["change"].get<int>()),
                        static_cast<DeviceClass>(e["class"].get<int>()),
                        e["path"].get<std::string>()});
    }
    return events;
  }

 private:
  Probe& probe_;
  const Json id_;
};

// The port as the program in the page has it.
class ProbeServices final : public DeviceServices {
 public:
  explicit ProbeServices(Browser& browser) : probe_(browser) {}

  std::vector<std::string> ListHidInterfaces() override {
    return probe_.Call("probe_list", "", "").get<std::vector<std::string>>();
  }

  std::vector<HidInterface> DescribeHidInterfaces() override {
    std::vector<HidInterface> interfaces;
    for (const Json& i : probe_.Call("probe_describe", "", "")) {
      HidInterface entry{i["path"].get<std::string>(), std::nullopt, i["port"].get<std::string>()};
      if (i.contains("vendorId")) {
        entry.identity =
            HidAttributes{i["vendorId"].get<std::uint16_t>(), i["productId"].get<std::uint16_t>()};
      }
      interfaces.push_back(std::move(entry));
    }
    return interfaces;
  }

  std::unique_ptr<HidConnection> Open(const std::string& path) override {
    const Json opened = probe_.Call("probe_open", "'string', 'number'", Json(path).dump() + ", 1");
    return Connection(opened["handle"].get<int>());
  }

  OpenResult OpenInterface(const std::string& path) override {
    const Json opened = probe_.Call("probe_open", "'string', 'number'", Json(path).dump() + ", 0");
    return {Connection(opened["handle"].get<int>()),
            {opened["code"].get<int>(), opened["text"].get<std::string>()}};
  }

  std::uint32_t TickCount() override {
    return static_cast<std::uint32_t>(
        probe_.Call("probe_tick", "", "", Probe::Gives::Number).get<double>());
  }

  void Sleep(Milliseconds ms) override {
    probe_.Call("probe_sleep", "'number'", std::to_string(ms), Probe::Gives::Nothing);
  }

  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
    return std::make_unique<ProbeNotifications>(probe_);
  }

 private:
  std::unique_ptr<HidConnection> Connection(int handle) {
    if (handle == 0) return nullptr;
    return std::make_unique<ProbeConnection>(probe_, handle);
  }

  Probe probe_;
};

class WebHidDriver final : public PortDriver {
 public:
  WebHidDriver() : server_(PADWRIGHT_PORT_PROBE_FOLDER, HidGrantPolicy::kEveryDevicePort) {
    browser_.emplace();
    browser_->Open(server_.Url("/probe.html"));
    if (!browser_->WaitFor("window.PadwrightProbeReady === true", std::chrono::seconds(10))) {
      ADD_FAILURE() << "the probe did not start:\n" << browser_->BrowserLog();
    }
    services_.emplace(*browser_);
  }
  ~WebHidDriver() override { helpers_.JoinAll(); }

  DeviceServices& services() override { return *services_; }

  // Plugged, the device is the browser's once the page lists it: its path is the page's.
  PluggedDevice Plug(std::uint16_t vendorId, std::uint16_t productId) override {
    std::set<std::string> before;
    for (const std::string& path : services_->ListHidInterfaces()) before.insert(path);
    EmulatedHidraw& device =
        bed_.Plug(HidrawDeviceSetup(vendorId, productId),
                  [this](EmulatedHidraw& self, std::span<const std::uint8_t> request) {
                    replies_.Answer(self, request);
                  });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const HidInterface& i : services_->DescribeHidInterfaces()) {
        if (before.contains(i.path) || !i.identity || i.identity->vendorId != vendorId ||
            i.identity->productId != productId) {
          continue;
        }
        devices_[i.path] = &device;
        return {i.path, i.port, {vendorId, productId, 0}};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the browser did not list the device " << vendorId << ":" << productId;
    return {};
  }
  void Unplug(const PluggedDevice& device) override {
    bed_.Unplug(Device(device));
    // The browser hears of it a moment later; the page lists it until then.
    WaitUnlisted(device.path);
  }
  void Settle() override { helpers_.JoinAll(); }
  // The browser says why in its words ("Failed to open the device."), with no number.
  bool numbersOpenErrors() const override { return false; }
  void UnplugAfter(const PluggedDevice& device, Milliseconds delay) override {
    PullAfter(helpers_, bed_, Device(device), delay);
  }
  // The node gone from /dev: the browser cannot open it.
  void RefuseOpen(const PluggedDevice& device) override {
    ASSERT_EQ(::unlink((bed_.rootDir() + Device(device).devnode()).c_str()), 0);
  }
  void DelayNextReply(const PluggedDevice&, Milliseconds delay) override {
    replies_.DelayNext(delay);
  }

  // The page hears the browser's events as they come; the driver looks every 20 ms.
  std::vector<DeviceEvent> CollectEvents(DeviceNotifications& notifications, std::size_t count,
                                         Milliseconds quiet) override {
    std::vector<DeviceEvent> events;
    auto last = std::chrono::steady_clock::now();
    while (events.size() < count &&
           std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quiet)) {
      std::vector<DeviceEvent> more = notifications.TakePending();
      if (!more.empty()) last = std::chrono::steady_clock::now();
      for (DeviceEvent& e : more) events.push_back(std::move(e));
      if (events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return events;
  }

 private:
  void WaitUnlisted(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      bool listed = false;
      for (const std::string& p : services_->ListHidInterfaces()) listed = listed || p == path;
      if (!listed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  EmulatedHidraw& Device(const PluggedDevice& device) { return *devices_.at(device.path); }

  // The policy before the browser reads it; the testbed before the browser looks at /dev and
  // /sys, and gone after it.
  HidGrantPolicy policy_;
  testing::HidrawTestbed bed_;
  web::testing::StaticServer server_;
  std::optional<Browser> browser_;
  std::optional<ProbeServices> services_;
  std::map<std::string, EmulatedHidraw*> devices_;
  HidrawReplies replies_{helpers_};
  DeviceHelpers helpers_;
};

INSTANTIATE_DEVICE_SERVICES_CONFORMANCE([] { return std::make_unique<WebHidDriver>(); });

}  // namespace
}  // namespace padwright::conformance
