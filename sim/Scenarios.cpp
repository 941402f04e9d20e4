/*
 * Turns a scenario name into calls on a SimulatedBus: loaders plugged or scheduled, the pad's
 * return set and faults added. ApplyScenario starts from one loader on one port, and a name
 * changes just the parts it needs, so "success" has no branch of its own. Fault positions come
 * from the edition's HEX text, which HexDataBytes and ContinuePackets reduce to a number of
 * Continue packets.
 */
#include "sim/Scenarios.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "isp/IspPacket.h"

namespace padwright::sim {

namespace {

struct ScenarioEntry {
  std::string_view name;
  std::string_view description;
};

// The size is written out: with fewer entries than it says, the rest would have empty names, and
// IsScenario would accept an empty string.
constexpr std::array<ScenarioEntry, 8> kScenarios{{
    {"success", "loader version 38 on the bus, the pad returns 1.5 s after RunAprom"},
    {"v34", "loader version 34: SetApromSize, checksum by GetChecksum"},
    {"v39", "loader version 39, which the updater refuses"},
    {"damaged", "wrong checksum echoes and one short reply while programming; Resend repairs them"},
    {"unplug", "the loader is pulled halfway through programming"},
    {"no-return", "after RunAprom the pad never comes back"},
    {"two-loaders", "two pads in update mode, on USB ports 1-1 and 1-2"},
    {"pad-elsewhere",
     "another pad on USB port 1-4 all along; the updated pad (port 1-2) never comes back"},
}};

constexpr std::array<std::string_view, kScenarios.size()> kNames = [] {
  std::array<std::string_view, kScenarios.size()> names{};
  for (std::size_t i = 0; i < kScenarios.size(); ++i) names[i] = kScenarios[i].name;
  return names;
}();


std::uint32_t ContinuePackets(const EditionProfile& edition) {
  const std::uint32_t size = HexDataBytes(edition.hexText);
  // Without this return the unsigned subtraction below would wrap for a short image. Beyond it the
  // division rounds up, so a single extra byte already needs one packet.
  if (size <= kFirstChunkSize) return 0;
  return static_cast<std::uint32_t>((size - kFirstChunkSize + kDataSize - 1) / kDataSize);
}

std::string NameList() {
  std::string list;
  for (std::string_view name : kNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace

std::span<const std::string_view> ScenarioNames() {
  return kNames;
}

bool IsScenario(std::string_view name) {
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string_view ScenarioDescription(std::string_view name) {
  for (const ScenarioEntry& s : kScenarios)
    if (s.name == name) return s.description;
  return {};
}

std::uint32_t HexDataBytes(std::string_view hexText) {
  std::uint32_t total = 0;
  while (!hexText.empty()) {
    const std::size_t eol = hexText.find('\n');
    std::string_view line = hexText.substr(0, eol);
    hexText = eol == std::string_view::npos ? std::string_view{} : hexText.substr(eol + 1);
    const std::size_t colon = line.find(':');
    // A record needs nine characters from the colon on: the colon, two length digits, four address
    // digits and two type digits. In :10000000 the length is 0x10 and the type 00, so 16 bytes are
    // added.
    if (colon == std::string_view::npos || line.size() < colon + 9) continue;
    unsigned length = 0;
    unsigned type = 0;
    const char* p = line.data() + colon;
    if (std::from_chars(p + 1, p + 3, length, 16).ec != std::errc{}) continue;
    if (std::from_chars(p + 7, p + 9, type, 16).ec != std::errc{}) continue;
    if (type == 0) total += length;
  }
  return total;
}

void ApplyScenario(SimulatedBus& pad, std::string_view name, const EditionProfile& edition,
                   UsbIdentity gamepad, Milliseconds loaderArrivalMs) {
  // Checked before the pad is touched, so an unknown name changes nothing on it.
  if (!IsScenario(name)) {
    throw std::invalid_argument("unknown scenario \"" + std::string(name) +
                                "\"; the scenarios are: " + NameList());
  }
  LoaderConfig loader;
  loader.enciphered = edition.enciphered;
  if (name == "v34") loader.version = 34;
  if (name == "v39") loader.version = 39;

  std::vector<std::string> ports{std::string{}};
  if (name == "two-loaders") ports = {"1-1", "1-2"};
  if (name == "pad-elsewhere") {
    ports = {"1-2"};
    pad.PlugGamepad(gamepad, "1-4");
  }
  for (const std::string& port : ports) {
    if (loaderArrivalMs > pad.Now()) {
      // The loader and port are captured by value because these locals may be gone when the action
      // runs.
      pad.At(loaderArrivalMs, [&pad, loader, port] { pad.PlugLoader(loader, port); });
    } else {
      pad.PlugLoader(loader, port);
    }
  }
  const bool returns = name != "no-return" && name != "pad-elsewhere";
  pad.SetPadReturn(gamepad,
                   returns ? std::optional<Milliseconds>{kDefaultPadReturnMs} : std::nullopt);

  const std::uint32_t continues = ContinuePackets(edition);
  if (name == "damaged") {
    // Chunks at 1/5, 2/5, 3/5 and 4/5 of the run (fewer for a short image), the second one a
    // short reply, the others a wrong echo; each only the first time it is sent.
    std::vector<std::uint32_t> chunks;
    for (std::uint32_t i = 1; i <= 4 && continues > 0; ++i) {
      // The + 1 makes the chunks 1-based, and the result never exceeds continues. With 100 packets
      // this gives 21, 41, 61 and 81; with 3 it gives 1, 2, 2 and 3, and the repeat is dropped so
      // that no chunk gets two faults.
      const std::uint32_t chunk = continues * i / 5 + 1;
      if (chunks.empty() || chunks.back() != chunk) chunks.push_back(chunk);
    }
    for (std::uint32_t i = 0; i < chunks.size(); ++i) {
      pad.AddFault(i == 1 ? FaultKind::ShortReply : FaultKind::WrongEcho,
                   FaultTarget::Chunk(chunks[i]));
    }
  } else if (name == "unplug") {
    // An image that fits in WriteAprom has no Continue chunk to aim at, so the first WriteAprom is
    // hit instead; 100 packets give chunk 51.
    pad.AddFault(FaultKind::Unplug, continues == 0 ? FaultTarget::Command(kCmdWriteAprom)
                                                   : FaultTarget::Chunk(continues / 2 + 1));
  }
}

}  // namespace padwright::sim
