/*
 * Implements the device port on top of the page's PadwrightHid object. The JavaScript functions at
 * the top exchange plain numbers and bytes with C++ through the program's heap; those declared
 * EM_ASYNC_JS suspend the C++ caller while the page goes on running, the others return at once.
 * Devices, connections and registrations are known here only by number. A listing or an event
 * turns a device number into a path, OpenInterface takes the number back out of it, and the
 * resulting connection or registration object gives up its own number on destruction.
 */
#include "hid/webhid/WebHidDeviceServices.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "hid/HidDiscovery.h"
#include "hid/webhid/BrowserClock.h"

namespace {

// What a wait on a connection ended with (webhid.js's answers as numbers); anything else is a
// failure in the browser's words.
constexpr int kReady = 1;
// pw_hid_take also returns 0 and -1, but there 0 means that no report is queued, not that time ran
// out.
constexpr int kTimedOut = 0;
constexpr int kGone = -1;

constexpr const char* kGoneText = "The device was disconnected.";

// Room for the browser's words about a failure.
constexpr int kReasonCapacity = 256;

// clang-format off
EM_JS(int, pw_hid_available, (), {
  return PadwrightHid.available() ? 1 : 0;
});

EM_JS(void, pw_hid_start, (), {
  PadwrightHid.start();
});

// Fills `out` with (number, vendor, product) of each device, at most `capacity` of them.
EM_ASYNC_JS(int, pw_hid_list, (std::uint32_t* out, int capacity), {
  const entries = await PadwrightHid.list();
  const count = Math.min(entries.length, capacity);
  for (let i = 0; i < count; ++i) {
    // out is a byte address and HEAPU32 counts 32-bit words, hence the shift by two. Device i
    // fills words 3i to 3i+2, so the second device lands in words 3, 4 and 5.
    HEAPU32[(out >> 2) + 3 * i] = entries[i].number;
    HEAPU32[(out >> 2) + 3 * i + 1] = entries[i].device.vendorId;
    HEAPU32[(out >> 2) + 3 * i + 2] = entries[i].device.productId;
  }
  return count;
});

// A connection's number, or 0 with the browser's words in `reason`.
EM_ASYNC_JS(int, pw_hid_open, (unsigned device, char* reason, int capacity), {
  const opened = await PadwrightHid.open(device);
  if (typeof opened === 'number') return opened;
  stringToUTF8(opened, reason, capacity);
  return 0;
});

EM_JS(void, pw_hid_close, (int connection), {
  PadwrightHid.close(connection);
});

// Vendor and product of a connection's device into `out`; 0 once it has gone.
EM_JS(int, pw_hid_identity, (int connection, std::uint32_t* out), {
  const c = PadwrightHid.connections.get(connection);
  if (!c || c.entry.gone) return 0;
  HEAPU32[out >> 2] = c.entry.device.vendorId;
  HEAPU32[(out >> 2) + 1] = c.entry.device.productId;
  return 1;
});

// Bytes of the oldest queued report copied to `buffer`; 0 when none is queued, -1 when the
// device has gone.
EM_JS(int, pw_hid_take, (int connection, std::uint8_t* buffer, int capacity), {
  const report = PadwrightHid.take(connection);
  if (report === null) return 0;
  if (report === 'gone') return -1;
  const count = Math.min(report.length, capacity);
  HEAPU8.set(report.subarray(0, count), buffer);
  return count;
});

// Any answer other than 'ready' or 'timeout' becomes -1, which Read reports as a device that has
// gone.
EM_ASYNC_JS(int, pw_hid_await_input, (int connection, int ms), {
  const why = await PadwrightHid.awaitInput(connection, ms);
  return why === 'ready' ? 1 : why === 'timeout' ? 0 : -1;
});

// slice copies the report out of the heap, so what the browser sends does not depend on the
// caller's memory during the wait. The result is 1 when sent, -1 when the device has gone, and -2
// for a failure, the only case that fills reason.
EM_ASYNC_JS(int, pw_hid_send, (int connection, const std::uint8_t* report, int size, int ms,
                               char* reason, int capacity), {
  const sent = await PadwrightHid.send(connection, HEAPU8.slice(report, report + size), ms);
  if (sent === 'done') return 1;
  if (sent === 'gone') return -1;
  stringToUTF8(sent, reason, capacity);
  return -2;
});

EM_JS(int, pw_hid_register, (), {
  return PadwrightHid.register();
});

EM_JS(void, pw_hid_unregister, (int registration), {
  PadwrightHid.unregister(registration);
});

// The pending events of a registration, four numbers each (change, device, vendor, product),
// at most `capacity` numbers; the rest stay pending.
EM_JS(int, pw_hid_take_events, (int registration, std::uint32_t* out, int capacity), {
  const events = PadwrightHid.takeEvents(registration);
  const count = Math.min(events.length, capacity - capacity % 4);
  for (let i = 0; i < count; ++i) HEAPU32[(out >> 2) + i] = events[i];
  if (count < events.length) {
    // The part that did not fit goes ahead of whatever the registration holds by now, which keeps
    // the events in order. count is a multiple of four here, so no event is split between two
    // calls.
    PadwrightHid.registrations.set(
        registration, events.slice(count).concat(PadwrightHid.registrations.get(registration)));
  }
  return count;
});
// clang-format on

}  // namespace

namespace padwright {

namespace {

// Owns one open connection number and closes it on destruction. Copying is deleted because two
// owners would close the same number twice.
class WebHidConnection final : public HidConnection {
 public:
  explicit WebHidConnection(int number) : number_(number) {}
  ~WebHidConnection() override { pw_hid_close(number_); }
  WebHidConnection(const WebHidConnection&) = delete;
  WebHidConnection& operator=(const WebHidConnection&) = delete;

  std::optional<HidAttributes> GetAttributes() override {
    std::array<std::uint32_t, 2> identity{};
    if (pw_hid_identity(number_, identity.data()) == 0) return std::nullopt;
    // The page supplies only vendor and product, so the last field stays 0.
    return HidAttributes{static_cast<std::uint16_t>(identity[0]),
                         static_cast<std::uint16_t>(identity[1]), 0};
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    std::array<char, kReasonCapacity> reason{};
    // Never TimedOut: the browser sends a report it was handed whatever the caller does, so the
    // write waits until it has gone out (webhid.js).
    switch (pw_hid_send(number_, report.data(), static_cast<int>(report.size()),
                        static_cast<int>(timeout), reason.data(), kReasonCapacity)) {
      case kReady:
        // The page reports no partial sends, so success counts the whole report.
        return {IoStatus::Completed, report.size()};
      case kGone:
        return {IoStatus::Gone, 0, kGoneText};
      default:
        return {IoStatus::Failed, 0, reason.data()};
    }
  }

  // Makes at most two passes: take, wait, take again. The timeout is spent on a single wait, so
  // the call does not start a second one. A report longer than buffer is cut to its size by
  // pw_hid_take.
  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    // A report already queued is taken without waiting: most replies are there by the time the
    // request's write has been confirmed.
    for (bool waited = false;; waited = true) {
      const int taken = pw_hid_take(number_, buffer.data(), static_cast<int>(buffer.size()));
      if (taken > 0) return {IoStatus::Completed, static_cast<std::size_t>(taken)};
      if (taken < 0) return {IoStatus::Gone, 0, kGoneText};
      // A wake that left nothing to take ends as a time-out instead of another full wait.
      if (waited) return {IoStatus::TimedOut, 0};
      const int woke = pw_hid_await_input(number_, static_cast<int>(timeout));
      if (woke == kTimedOut) return {IoStatus::TimedOut, 0};
      if (woke == kGone) return {IoStatus::Gone, 0, kGoneText};
    }
  }

 private:
  const int number_;
};

// Holds one registration with the page for its lifetime. Events collect there until TakePending
// fetches them, and destruction unregisters it.
class WebHidNotifications final : public DeviceNotifications {
 public:
  WebHidNotifications() : number_(pw_hid_register()) {}
  ~WebHidNotifications() override { pw_hid_unregister(number_); }
  WebHidNotifications(const WebHidNotifications&) = delete;
  WebHidNotifications& operator=(const WebHidNotifications&) = delete;

  // The browser's events wake the page's wait (BrowserClock.h), not a descriptor.
  int PollFd() const override { return -1; }

  std::vector<DeviceEvent> TakePending() override {
    std::vector<DeviceEvent> events;
    std::array<std::uint32_t, 64> numbers{};
    // 64 numbers hold 16 events, and a full array may mean that more are pending. With 20 events
    // waiting, the first call returns 64 numbers and the second 16, which ends the loop.
    for (;;) {
      const int count =
          pw_hid_take_events(number_, numbers.data(), static_cast<int>(numbers.size()));
      for (int i = 0; i + 3 < count; i += 4) {
        const DeviceChange change = numbers[i] == 0 ? DeviceChange::Arrived : DeviceChange::Removed;
        // The path is built by the same function as in DescribeHidInterfaces, so an event and a
        // listing with equal numbers give equal strings.
        events.push_back({change, DeviceClass::HidInterface,
                          WebHidPath(numbers[i + 1], static_cast<std::uint16_t>(numbers[i + 2]),
                                     static_cast<std::uint16_t>(numbers[i + 3]))});
      }
      if (count < static_cast<int>(numbers.size())) return events;
    }
  }

 private:
  const int number_;
};

}  // namespace

// Starting the page's side here puts it ahead of every list, open or registration made through
// this object.
WebHidDeviceServices::WebHidDeviceServices() {
  pw_hid_start();
}

std::vector<std::string> WebHidDeviceServices::ListHidInterfaces() {
  std::vector<std::string> paths;
  for (HidInterface& described : DescribeHidInterfaces())
    paths.push_back(std::move(described.path));
  return paths;
}

std::vector<HidInterface> WebHidDeviceServices::DescribeHidInterfaces() {
  // Three numbers per device. Devices beyond kMaxScannedInterfaces are left out of the listing
  // without an error.
  std::array<std::uint32_t, 3 * kMaxScannedInterfaces> listed{};
  const int count = pw_hid_list(listed.data(), static_cast<int>(kMaxScannedInterfaces));
  std::vector<HidInterface> interfaces;
  for (int i = 0; i < count; ++i) {
    const auto vendor = static_cast<std::uint16_t>(listed[3 * i + 1]);
    const auto product = static_cast<std::uint16_t>(listed[3 * i + 2]);
    // The identity comes with the listing, so no device is opened for it. The port stays empty.
    interfaces.push_back(
        {WebHidPath(listed[3 * i], vendor, product), HidAttributes{vendor, product, 0}, {}});
  }
  return interfaces;
}

// Drops the reason for a failure; callers that need it use OpenInterface.
std::unique_ptr<HidConnection> WebHidDeviceServices::Open(const std::string& path) {
  return OpenInterface(path).connection;
}

OpenResult WebHidDeviceServices::OpenInterface(const std::string& path) {
  const std::optional<unsigned> device = WebHidDeviceNumber(path);
  // Failures here carry code 0, so the text alone tells what went wrong.
  if (!device) return {nullptr, {0, "no such device"}};
  std::array<char, kReasonCapacity> reason{};
  const int connection = pw_hid_open(*device, reason.data(), kReasonCapacity);
  // 0 marks a failed open, and reason then holds the browser's words. Any other number passes to
  // the connection object, which closes it.
  if (connection == 0) return {nullptr, {0, reason.data()}};
  return {std::make_unique<WebHidConnection>(connection), {}};
}

std::uint32_t WebHidDeviceServices::TickCount() {
  return BrowserNowMs();
}

void WebHidDeviceServices::Sleep(Milliseconds ms) {
  BrowserSleep(ms);
}

// Each call makes a separate registration.
std::unique_ptr<DeviceNotifications> WebHidDeviceServices::RegisterForNotifications() {
  return std::make_unique<WebHidNotifications>();
}

bool WebHidAvailable() {
  return pw_hid_available() != 0;
}

// Number 3 with vendor 0x1234 and product 0xabcd gives "webhid:1234:abcd/3". With a ten-digit
// number the text is 27 characters, which fits the array with its terminator.
std::string WebHidPath(unsigned number, std::uint16_t vendorId, std::uint16_t productId) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "webhid:%04x:%04x/%u", vendorId, productId, number);
  return text.data();
}

// Reads back only the number after the last slash; the vendor and product in the path are not
// checked. "webhid:1234:abcd/3" gives 3.
std::optional<unsigned> WebHidDeviceNumber(std::string_view path) {
  constexpr std::string_view kScheme = "webhid:";
  const std::size_t slash = path.rfind('/');
  if (!path.starts_with(kScheme) || slash == std::string_view::npos) return std::nullopt;
  unsigned number = 0;
  const char* first = path.data() + slash + 1;
  const char* last = path.data() + path.size();
  const auto [end, error] = std::from_chars(first, last, number);
  // The digits must reach the end of the path, so "/3x" is refused, as are an empty number, a sign
  // and a value too large for unsigned.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return number;
}

}  // namespace padwright
