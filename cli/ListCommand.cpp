// The list command: the present HID interfaces, the loader and the pad marked.
#include <memory>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Reporting.h"
#include "text/Message.h"

namespace padwright::cli {

namespace {

using text::Msg;
using text::MsgPlural;

// The closing line: how many interfaces, and whether the loader and the pad are among them.
text::PluralMessage Summary(bool loader, bool pad) {
  // Returns the sentence with {count} still open; RunList fills it in and so picks singular or
  // plural. Each case is a full sentence, so that translations need not be assembled from parts.
  if (loader && pad) {
    return MsgPlural("{count} HID interface; loader present, pad present.",
                     "{count} HID interfaces; loader present, pad present.");
  }
  if (loader) {
    return MsgPlural("{count} HID interface; loader present, pad absent.",
                     "{count} HID interfaces; loader present, pad absent.");
  }
  if (pad) {
    return MsgPlural("{count} HID interface; loader absent, pad present.",
                     "{count} HID interfaces; loader absent, pad present.");
  }
  return MsgPlural("{count} HID interface; loader absent, pad absent.",
                   "{count} HID interfaces; loader absent, pad absent.");
}

}  // namespace

// One pass over the interfaces builds the JSON array and the text table side by side, and the
// table is printed after the loop. An interface that cannot be opened or identified is still
// listed, and the command succeeds even when there are none.
int RunList(DeviceServices& services, Console& console, const ListOptions& options) {
  const text::Language& say = console.language;
  const std::string noAccess = "  " + say(Msg("(no access)"));
  const UsbIdentity pad = GamepadIdentity();
  Json devices = Json::array();
  std::string table;
  bool loader = false;
  bool gamepad = false;
  for (const HidInterface& present : services.DescribeHidInterfaces()) {
    Json device;
    device["path"] = present.path;
    // An unknown port is null in the JSON and "-" in the table, so the table's column is never
    // empty.
    device["port"] = present.port.empty() ? Json() : Json(present.port);
    std::string line = present.path + "  " + (present.port.empty() ? "-" : present.port);
    // What the system tells without opening, else what the open interface says.
    std::optional<HidAttributes> attributes = present.identity;
    // Opened even when the system already told the identity, because only an attempt shows whether
    // there is access.
    const OpenResult opened = services.OpenInterface(present.path);
    // The system's answer wins; the open interface is asked only when there is none, and
    // `attributes` may stay empty even then.
    if (opened.connection && !attributes) attributes = opened.connection->GetAttributes();
    const bool access = opened.connection != nullptr;
    device["access"] = access;
    // The reason appears only with verbose output; otherwise the table's "(no access)" is the only
    // sign. An error code of 0 leaves the number out of the message.
    if (!access && console.verbosity == Verbosity::Verbose) {
      console.err << say(opened.error.code != 0
                             ? Msg("{path}: cannot be opened: {reason} (error {code})")
                             : Msg("{path}: cannot be opened: {reason}"),
                         {{"path", present.path},
                          {"reason", opened.error.text},
                          {"code", std::to_string(opened.error.code)}})
                  << '\n'
                  << std::flush;
    }
    // Without an identity there is no role to work out, and the vendorId and productId keys are
    // left out. The entry is stored before `continue`, so it still counts in the closing line.
    // Missing access is marked separately, since an interface can open and yet give no attributes.
    if (!attributes) {
      device["id"] = nullptr;
      device["role"] = nullptr;
      table += line + "  ????:????" + (access ? "" : noAccess) + "\n";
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
    // Roles in the JSON are fixed English words for scripts, while the table shows them
    // translated. The two flags only record that at least one such interface was seen, so
    // duplicates change the count but not the rest of the summary.
    if (isLoader) {
      device["role"] = "loader";
      // Translators: the role of an interface in the list's last column: the ISP loader.
      line += "  " + say(Msg("loader"));
      loader = true;
    } else if (isPad) {
      device["role"] = "pad";
      // Translators: the role of an interface in the list's last column: the gamepad.
      line += "  " + say(Msg("pad"));
      gamepad = true;
    } else {
      device["role"] = nullptr;
    }
    // Added after the role, so the mark stays last on the line.
    if (!access) line += noAccess;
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
  // The JSON's message is English, for scripts.
  const text::Language english;
  // The count covers every interface, not only loader and pad: a loader beside one unrelated
  // device gives "2 HID interfaces; loader present, pad absent."
  const std::string message =
      (options.json ? english : say)(Summary(loader, gamepad), devices.size());
  return Finish(console, options.json, result, kExitSuccess, message);
}

}  // namespace padwright::cli
