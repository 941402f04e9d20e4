// Finding the loader among the HID interfaces on the simulated bus.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/HidDiscovery.h"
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
  std::size_t examined;              // how many places the scan looks at
  // Where the OS tells identities without opening: the loader that is reported as present but
  // inaccessible (none while an openable one is found).
  std::optional<std::size_t> reported = std::nullopt;
};

bool IsLoader(Iface iface) {
  return iface == Iface::Loader || iface == Iface::UnopenableLoader ||
         iface == Iface::LoaderNoAttributes;
}

std::vector<Iface> Bus(std::size_t others, std::vector<Iface> tail) {
  std::vector<Iface> bus(others, Iface::Other);
  bus.insert(bus.end(), tail.begin(), tail.end());
  return bus;
}

// The bus of a case; with `identities` the list of interfaces tells each one's IDs (as sysfs
// does), without it only an open interface tells them.
std::vector<sim::DeviceKey> Build(sim::SimulatedBus& pad, const DiscoveryCase& c, bool identities) {
  pad.SetDescribeIdentities(identities);
  std::vector<sim::DeviceKey> keys;
  for (const Iface iface : c.bus) {
    const sim::DeviceKey key =
        IsLoader(iface) ? pad.PlugLoader() : pad.PlugOther("keyboard", 0x04F2, 0x0833);
    pad.SetRefuseOpen(key, iface == Iface::Unopenable || iface == Iface::UnopenableLoader);
    pad.SetFailAttributes(key, iface == Iface::NoAttributes || iface == Iface::LoaderNoAttributes);
    keys.push_back(key);
  }
  return keys;
}

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, ReturnsTheFirstOpenableMatchWithinTheFirst127) {
  const DiscoveryCase& c = GetParam();
  sim::SimulatedBus pad;
  const std::vector<sim::DeviceKey> keys = Build(pad, c, false);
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

// With the identities known beforehand only loaders are opened, the answer is the same, and a
// loader that cannot be opened is told apart from no loader at all.
TEST_P(Discovery, OpensOnlyMatchesWhenTheIdentitiesAreKnown) {
  const DiscoveryCase& c = GetParam();
  sim::SimulatedBus pad;
  const std::vector<sim::DeviceKey> keys = Build(pad, c, true);

  padwright::Discovery result = LocateHidDevice(pad, LoaderVid, LoaderPid);

  EXPECT_EQ(result.connection != nullptr, c.found.has_value());
  if (c.found) {
    EXPECT_EQ(result.where.path, pad.Device(keys[*c.found])->path);
  }
  std::size_t loadersLookedAt = 0;
  for (std::size_t i = 0; i < c.examined; ++i) loadersLookedAt += IsLoader(c.bus[i]) ? 1 : 0;
  EXPECT_EQ(pad.openCalls(), loadersLookedAt) << "only loaders are opened";
  ASSERT_EQ(result.inaccessible.has_value(), c.reported.has_value());
  if (c.reported) {
    EXPECT_EQ(result.inaccessible->where.path, pad.Device(keys[*c.reported])->path);
    EXPECT_EQ(result.inaccessible->where.port, pad.Device(keys[*c.reported])->port);
    EXPECT_EQ(result.inaccessible->error.code, sim::kRefusedOpenError);
    EXPECT_FALSE(result.inaccessible->error.text.empty());
  }
  result.connection.reset();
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
        DiscoveryCase{"UnopenableLoaderIsNotFoundButReported",
                      {Iface::UnopenableLoader, Iface::Other},
                      std::nullopt,
                      2,
                      0},
        DiscoveryCase{"UnopenableLoaderGivesWayToALaterOne",
                      {Iface::Other, Iface::UnopenableLoader, Iface::Loader},
                      2,
                      3},
        DiscoveryCase{"FirstOfTwoUnopenableLoadersIsReported",
                      {Iface::Other, Iface::UnopenableLoader, Iface::UnopenableLoader},
                      std::nullopt,
                      3,
                      1},
        DiscoveryCase{"LoaderWithoutAttributesIsPassedOver",
                      {Iface::LoaderNoAttributes, Iface::Loader, Iface::Other},
                      1,
                      2},
        DiscoveryCase{"FirstOfTwoLoadersWins", {Iface::Other, Iface::Loader, Iface::Loader}, 1, 2},
        DiscoveryCase{"LoaderAs127thIsFound", Bus(126, {Iface::Loader}), 126, 127},
        DiscoveryCase{"LoaderAs128thIsNeverLookedAt",
                      Bus(124, {Iface::Unopenable, Iface::NoAttributes, Iface::Other, Iface::Loader,
                                Iface::Loader}),
                      std::nullopt, 127},
        DiscoveryCase{"UnopenableLoaderAs128thIsNotReported", Bus(127, {Iface::UnopenableLoader}),
                      std::nullopt, 127}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace padwright
