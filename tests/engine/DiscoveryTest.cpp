// Finding the loader among the HID interfaces on the simulated bus.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "isp/UpdateEngine.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"

namespace padwright {
namespace {

// What sits at one place of the enumeration.
enum class Iface {
  Other,               // a device with other IDs
  Unopenable,          // another program holds it: it cannot be opened
  NoAttributes,        // opens, but its attributes cannot be read (keyboards, mice)
  Loader,              // the loader
  UnopenableLoader,    // the loader, but it cannot be opened
  LoaderNoAttributes,  // the loader, but its attributes cannot be read
};

using testsupport::PrintTo;

struct DiscoveryCase {
  const char* name;
  std::vector<Iface> bus;            // in enumeration order
  std::optional<std::size_t> found;  // the place of the interface the scan returns
  std::size_t examined;              // how many places the scan tries to open
};

std::vector<Iface> Bus(std::size_t others, std::vector<Iface> tail) {
  std::vector<Iface> bus(others, Iface::Other);
  bus.insert(bus.end(), tail.begin(), tail.end());
  return bus;
}

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, ReturnsTheFirstOpenableMatchWithinTheFirst127) {
  const DiscoveryCase& c = GetParam();
  sim::SimulatedBus pad;
  std::vector<sim::DeviceKey> keys;
  for (const Iface iface : c.bus) {
    const bool loader = iface == Iface::Loader || iface == Iface::UnopenableLoader ||
                        iface == Iface::LoaderNoAttributes;
    const sim::DeviceKey key =
        loader ? pad.PlugLoader() : pad.PlugOther("keyboard", 0x04F2, 0x0833);
    pad.SetRefuseOpen(key, iface == Iface::Unopenable || iface == Iface::UnopenableLoader);
    pad.SetFailAttributes(key, iface == Iface::NoAttributes || iface == Iface::LoaderNoAttributes);
    keys.push_back(key);
  }
  UpdateEngine engine(pad, SecondEdition(), {0x0416, 0x7390});

  std::unique_ptr<HidConnection> result = engine.FindHidDevice(LoaderVid, LoaderPid);

  EXPECT_EQ(result != nullptr, c.found.has_value());
  EXPECT_EQ(pad.openCalls(), c.examined) << "interfaces looked at";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const sim::DeviceInfo info = *pad.Device(keys[i]);
    const bool openable = c.bus[i] != Iface::Unopenable && c.bus[i] != Iface::UnopenableLoader;
    EXPECT_EQ(info.opens, i < c.examined && openable ? 1u : 0u) << "place " << i;
    // Only the returned interface stays open; every other one was closed again.
    EXPECT_EQ(info.connections, c.found == i ? 1u : 0u) << "place " << i;
  }
  result.reset();
  EXPECT_EQ(pad.openConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, Discovery,
    ::testing::Values(
        DiscoveryCase{"NoInterfaces", {}, std::nullopt, 0},
        DiscoveryCase{"SkipsWhatCannotBeOpenedOrRead",
                      {Iface::Unopenable, Iface::NoAttributes, Iface::Other, Iface::Loader},
                      3,
                      4},
        DiscoveryCase{
            "UnopenableLoaderIsAsAbsent", {Iface::UnopenableLoader, Iface::Other}, std::nullopt, 2},
        DiscoveryCase{"LoaderWithoutAttributesIsPassedOver",
                      {Iface::LoaderNoAttributes, Iface::Loader, Iface::Other},
                      1,
                      2},
        DiscoveryCase{"FirstOfTwoLoadersWins", {Iface::Other, Iface::Loader, Iface::Loader}, 1, 2},
        DiscoveryCase{"LoaderAs127thIsFound", Bus(126, {Iface::Loader}), 126, 127},
        DiscoveryCase{"LoaderAs128thIsNeverLookedAt",
                      Bus(124, {Iface::Unopenable, Iface::NoAttributes, Iface::Other, Iface::Loader,
                                Iface::Loader}),
                      std::nullopt, 127}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace padwright
