// The WebHID adapter in a page of its own, for the device port's conformance table
// (tests/conformance/WebHidConformanceTest.cpp): each call of the port is a function of this
// program's that the test calls through the DevTools protocol (Module.ccall, awaited), its answer
// a JSON text. The program holds one WebHidDeviceServices and what it handed out (connections,
// registrations) under numbers of its own. Reports travel as hexadecimal text.
#include <emscripten.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/web/JsonText.h"
#include "hid/webhid/WebHidDeviceServices.h"
#include "testing/HexText.h"

namespace {

using namespace padwright;
using web::JsonString;

Report FromHex(std::string_view text) {
  Report report{};
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < report.size() && 2 * i + 1 < text.size(); ++i) {
    report[i] = static_cast<std::uint8_t>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
  }
  return report;
}

std::string IoJson(const IoResult& result) {
  return "{\"status\":" + std::to_string(static_cast<int>(result.status)) +
         ",\"bytes\":" + std::to_string(result.bytes) +
         ",\"osReason\":" + JsonString(result.osReason);
}

class Probe {
 public:
  // One snapshot each: every call of the port's is one export (one wait of the page's at most).
  const char* List() {
    std::string list;
    for (const std::string& path : services_.ListHidInterfaces()) {
      list += (list.empty() ? "" : ",") + JsonString(path);
    }
    return Answer("[" + list + "]");
  }

  const char* Describe() {
    std::string described;
    for (const HidInterface& i : services_.DescribeHidInterfaces()) {
      described += described.empty() ? "" : ",";
      described += "{\"path\":" + JsonString(i.path) + ",\"port\":" + JsonString(i.port);
      if (i.identity) {
        described += ",\"vendorId\":" + std::to_string(i.identity->vendorId) +
                     ",\"productId\":" + std::to_string(i.identity->productId);
      }
      described += "}";
    }
    return Answer("[" + described + "]");
  }

  const char* Open(std::string_view path, bool bare) {
    if (bare) {
      std::unique_ptr<HidConnection> connection = services_.Open(std::string(path));
      return Answer("{\"handle\":" + std::to_string(Keep(std::move(connection))) + "}");
    }
    OpenResult opened = services_.OpenInterface(std::string(path));
    return Answer("{\"handle\":" + std::to_string(Keep(std::move(opened.connection))) +
                  ",\"code\":" + std::to_string(opened.error.code) +
                  ",\"text\":" + JsonString(opened.error.text) + "}");
  }

  const char* Attributes(int handle) {
    const std::optional<HidAttributes> a = connections_.at(handle)->GetAttributes();
    if (!a) return Answer("null");
    return Answer("{\"vendorId\":" + std::to_string(a->vendorId) +
                  ",\"productId\":" + std::to_string(a->productId) +
                  ",\"versionNumber\":" + std::to_string(a->versionNumber) + "}");
  }

  const char* Write(int handle, std::string_view hex, int timeout) {
    const Report report = FromHex(hex);
    return Answer(IoJson(connections_.at(handle)->Write(report, timeout)) + "}");
  }

  const char* Read(int handle, int timeout) {
    Report report{};
    const IoResult read = connections_.at(handle)->Read(report, timeout);
    return Answer(IoJson(read) + ",\"data\":\"" + testsupport::HexDigits(report) + "\"}");
  }

  void Close(int handle) { connections_.erase(handle); }

  std::uint32_t TickCount() { return services_.TickCount(); }
  void Sleep(int ms) { services_.Sleep(ms); }

  int Register() {
    registrations_[next_] = services_.RegisterForNotifications();
    return next_++;
  }

  const char* TakePending(int registration) {
    std::string events;
    for (const DeviceEvent& e : registrations_.at(registration)->TakePending()) {
      events += (events.empty() ? "" : ",");
      events += "{\"change\":" + std::to_string(static_cast<int>(e.change)) +
                ",\"class\":" + std::to_string(static_cast<int>(e.deviceClass)) +
                ",\"path\":" + JsonString(e.path) + "}";
    }
    return Answer("[" + events + "]");
  }

  void Unregister(int registration) { registrations_.erase(registration); }

 private:
  int Keep(std::unique_ptr<HidConnection> connection) {
    if (!connection) return 0;
    connections_[next_] = std::move(connection);
    return next_++;
  }

  // The answer stays until the next call: the test reads it at once.
  const char* Answer(std::string text) {
    answer_ = std::move(text);
    return answer_.c_str();
  }

  WebHidDeviceServices services_;
  std::map<int, std::unique_ptr<HidConnection>> connections_;
  std::map<int, std::unique_ptr<DeviceNotifications>> registrations_;
  int next_ = 1;
  std::string answer_;
};

// The page's one probe, made by main: the functions below are what the page calls.
Probe* probe = nullptr;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* probe_list() {
  return probe->List();
}
EMSCRIPTEN_KEEPALIVE const char* probe_describe() {
  return probe->Describe();
}
EMSCRIPTEN_KEEPALIVE const char* probe_open(const char* path, int bare) {
  return probe->Open(path, bare != 0);
}
EMSCRIPTEN_KEEPALIVE const char* probe_attributes(int handle) {
  return probe->Attributes(handle);
}
EMSCRIPTEN_KEEPALIVE const char* probe_write(int handle, const char* hex, int timeout) {
  return probe->Write(handle, hex, timeout);
}
EMSCRIPTEN_KEEPALIVE const char* probe_read(int handle, int timeout) {
  return probe->Read(handle, timeout);
}
EMSCRIPTEN_KEEPALIVE void probe_close(int handle) {
  probe->Close(handle);
}
EMSCRIPTEN_KEEPALIVE double probe_tick() {
  return probe->TickCount();
}
EMSCRIPTEN_KEEPALIVE void probe_sleep(int ms) {
  probe->Sleep(ms);
}
EMSCRIPTEN_KEEPALIVE int probe_register() {
  return probe->Register();
}
EMSCRIPTEN_KEEPALIVE const char* probe_take(int registration) {
  return probe->TakePending(registration);
}
EMSCRIPTEN_KEEPALIVE void probe_unregister(int registration) {
  probe->Unregister(registration);
}

}  // extern "C"

int main() {
  static Probe theProbe;
  probe = &theProbe;
  // The page may call now.
  EM_ASM({ window.PadwrightProbeReady = true; });
  return 0;
}
