/*
 * Measures how long a report takes to the gadget and back, with one function for each end.
 * EchoReports runs on the gadget's node and returns what it reads; PingNode runs on the host's
 * node, sends one report at a time and waits for its echo. The echo side has to be serving before
 * the ping starts, or the ping finds no node or times out.
 */
#include "tests/vm/gadget/RoundTrip.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "hid/DeviceServices.h"
#include "hid/linux/UniqueFd.h"

namespace padwright::vmtest {

namespace {

using Clock = std::chrono::steady_clock;

// A reply the host's node does not give within this is a lost report.
constexpr int kEchoTimeoutMs = 5000;

// Throws instead of returning an empty descriptor, so the callers use the result unchecked.
UniqueFd OpenNode(const std::string& node, int flags) {
  UniqueFd fd(::open(node.c_str(), flags | O_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + node);
  return fd;
}

}  // namespace

std::uint32_t EchoReports(ConfigfsGadget gadget, const std::string& hidgNode,
                          std::chrono::seconds limit, int stopFd) {
  const Clock::time_point deadline = Clock::now() + limit;
  gadget.Bind();
  const UniqueFd node = OpenNode(hidgNode, O_RDWR);
  std::uint32_t echoed = 0;
  std::array<std::uint8_t, kPayloadSize> report{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {node.get(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The cap of a minute only causes an extra turn of the loop; the deadline is checked at its
    // top.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
    if (fds[0].revents != 0) break;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(node.get(), report.data(), report.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + hidgNode);
    // Sends back exactly the bytes read, so a shorter report is echoed at its own length.
    if (::write(node.get(), report.data(), static_cast<std::size_t>(n)) != n) {
      throw std::system_error(errno, std::generic_category(), "cannot write to " + hidgNode);
    }
    ++echoed;
  }
  gadget.Unbind();
  return echoed;
}

RoundTrips PingNode(const std::string& hidrawNode, std::uint32_t count) {
  const UniqueFd node = OpenNode(hidrawNode, O_RDWR);
  std::vector<double> ms;
  ms.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Report out{};
    // The low 16 bits of the index mark the report: 300 is sent as 0x2c, 0x01. Byte 0 stays zero,
    // the report number hidraw expects for a device without numbered reports.
    out[1] = static_cast<std::uint8_t>(i);
    out[2] = static_cast<std::uint8_t>(i >> 8);
    const Clock::time_point sent = Clock::now();
    if (::write(node.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      throw std::system_error(errno, std::generic_category(), "cannot write to " + hidrawNode);
    }
    std::array<std::uint8_t, kPayloadSize> in{};
    // Input without this report's mark is skipped, and the timeout starts afresh after it. What is
    // read carries no report number, so in[0] answers out[1].
    do {
      pollfd fd{node.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, kEchoTimeoutMs);
      if (ready == 0) throw std::system_error(ETIMEDOUT, std::generic_category(), "no echo");
      if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
      if (::read(node.get(), in.data(), in.size()) < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + hidrawNode);
      }
    } while (in[0] != out[1] || in[1] != out[2]);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  RoundTrips trips;
  trips.count = count;
  // A count of zero leaves the figures at zero; going on would divide by zero and index an empty
  // vector.
  if (ms.empty()) return trips;
  double sum = 0;
  for (double m : ms) sum += m;
  trips.meanMs = sum / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  // Needs the sorted order: of 1000 times it takes index 990, of 10 index 9, the longest.
  trips.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return trips;
}

}  // namespace padwright::vmtest
