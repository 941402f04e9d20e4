// The list command: the present HID interfaces, the loader and the pad marked.
#include <memory>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Reporting.h"

namespace padwright::cli {

// Builds the JSON object and the text table side by side, but prints only one: the table stays in
// memory until the end, and Finish gets the object and the summary sentence.
int RunList(DeviceServices& services, Console& console, const ListOptions& options) {
  const UsbIdentity pad = GamepadIdentity();
  Json devices = Json::array();
  std::string table;
  bool loader = false;
  bool gamepad = false;
  for (const HidInterface& present : services.DescribeHidInterfaces()) {
    Json device;
    device["path"] = present.path;
    // A missing port becomes null in the JSON and a dash in the table, so the table's columns keep
    // their places.
    device["port"] = present.port.empty() ? Json() : Json(present.port);
    std::string line = present.path + "  " + (present.port.empty() ? "-" : present.port);
    // What the system tells without opening, else what the open interface says.
    std::optional<HidAttributes> attributes = present.identity;
    // Opened even when the identity is already known, because the attempt itself is what decides
    // the access field.
    const OpenResult opened = services.OpenInterface(present.path);
    if (opened.connection && !attributes) attributes = opened.connection->GetAttributes();
    const bool access = opened.connection != nullptr;
    device["access"] = access;
    if (!access && console.verbosity == Verbosity::Verbose) {
      console.err << present.path << ": cannot be opened: " << opened.error.text
                  << (opened.error.code != 0 ? " (error " + std::to_string(opened.error.code) + ")"
                                             : std::string())
                  << '\n'
                  << std::flush;
    }
    // Reached when the system gave no identity and the interface could not be opened or gave no
    // attributes. It is still listed and counted, with id and role null and no vendorId or
    // productId, and cannot mark the loader or the pad as present.
    if (!attributes) {
      device["id"] = nullptr;
      device["role"] = nullptr;
      table += line + (access ? "  ????:????\n" : "  ????:????  (no access)\n");
      devices.push_back(device);
      continue;
    }
    device["vendorId"] = attributes->vendorId;
    device["productId"] = attributes->productId;
    device["id"] = UsbId(attributes->vendorId, attributes->productId);
    line += "  " + UsbId(attributes->vendorId, attributes->productId);
    const bool isLoader = attributes->vendorId == LoaderVid && attributes->productId == LoaderPid;
    const bool isPad =
        attributes->vendorId == pad.vendorId && attributes->productId == pad.productId;
    // The loader is tested first, so a pad configured with the loader's own ids would be listed as
    // the loader.
    if (isLoader) {
      device["role"] = "loader";
      line += "  loader";
      loader = true;
    } else if (isPad) {
      device["role"] = "pad";
      line += "  pad";
      gamepad = true;
    } else {
      device["role"] = nullptr;
    }
    // An interface that is known but cannot be opened keeps its role and still counts as present.
    if (!access) line += "  (no access)";
    table += line + "\n";
    devices.push_back(device);
  }

  Json result;
  result["command"] = "list";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  result["result"] = "success";
  result["devices"] = devices;
  result["loaderPresent"] = loader;
  result["padPresent"] = gamepad;
  if (!options.json) console.out << table;
  // Counts every interface, also unidentified ones: none gives "0 HID interfaces; loader absent,
  // pad absent."
  std::string message = std::to_string(devices.size()) + " HID interface" +
                        (devices.size() == 1 ? "" : "s") + "; loader " +
                        (loader ? "present" : "absent") + ", pad " +
                        (gamepad ? "present" : "absent") + ".";
  return Finish(console, options.json, result, kExitSuccess, message);
}

}  // namespace padwright::cli
