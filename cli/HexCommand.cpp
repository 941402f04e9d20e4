// The hex command: an Intel HEX file loaded as the updater loads it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Reporting.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

int RunHex(Console& console, const HexOptions& options) {
  Json result;
  result["command"] = "hex";
  result["file"] = options.path;
  const auto fail = [&](const std::string& reason, std::size_t line) {
    result["result"] = "error";
    result["line"] = line > 0 ? Json(line) : Json();
    result["reason"] = reason;
    const std::string where = line > 0 ? ":" + std::to_string(line) : "";
    return Finish(console, options.json, result, kExitError, options.path + where + ": " + reason);
  };

  std::ifstream file(options.path, std::ios::binary);
  if (!file) return fail("cannot be read", 0);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return fail("cannot be read", 0);

  FirmwareImage image;
  const std::vector<std::string> lines = SplitLines(text);
  const HexLoadResult loaded = image.Load(lines);
  if (!loaded) return fail(loaded.reason, loaded.line);

  const std::uint16_t sum = Sum16(image.bytes());
  result["result"] = "success";
  result["start"] = image.startAddress();
  result["size"] = image.size();
  result["sum16"] = sum;
  result["lines"] = lines.size();
  if (!options.json) {
    console.out << "File           " << options.path << '\n'
                << "Start address  " << Hex32(image.startAddress()) << '\n'
                << "Size           " << image.size() << " bytes (" << Hex32(image.size()) << ")\n"
                << "Sum16          " << Hex16(sum) << '\n'
                << std::flush;
    return kExitSuccess;
  }
  return Finish(console, options.json, result, kExitSuccess,
                std::to_string(image.size()) + " bytes from " + Hex32(image.startAddress()) +
                    ", Sum16 " + Hex16(sum));
}

}  // namespace padwright::cli
