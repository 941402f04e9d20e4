// The hex command: an Intel HEX file loaded as the updater loads it, and what the image is for.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FirmwareFile.h"
#include "cli/Reporting.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

std::string Bytes(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// How many address ranges -v lists before it only counts the rest.
constexpr std::size_t kRangesShown = 16;

}  // namespace

int RunHex(Console& console, const HexOptions& options) {
  const std::string name = options.path == "-" ? "(standard input)" : options.path;
  Json result;
  result["command"] = "hex";
  result["file"] = options.path;
  const auto fail = [&](const std::string& reason, std::size_t line) {
    result["line"] = line > 0 ? Json(line) : Json();
    const std::string where = line > 0 ? ":" + std::to_string(line) : "";
    return ReportError(console, options.json, result, kExitError, reason,
                       name + where + ": " + reason);
  };

  std::string text;
  if (const std::string problem = ReadImageFile(options.path, text); !problem.empty()) {
    return fail(problem, 0);
  }
  const HexFileReport image = ExamineHexFile(text);
  if (!image.ok) return fail(image.reason, image.line);

  // What the image is for: the pad's application flash starts at 0 and holds kApromSize bytes.
  // update and station refuse an image with any of these but the last.
  std::vector<std::string> warnings;
  if (image.start != 0) {
    warnings.push_back("the image starts at " + Hex32(image.start) +
                       ", not at 0 where the pad's application flash starts");
  }
  if (std::uint64_t{image.start} + image.size > kApromSize) {
    warnings.push_back("the image (" + Bytes(image.size) + " from " + Hex32(image.start) +
                       ") does not fit the pad's application flash (" + Bytes(kApromSize) + ")");
  }
  if (image.conflict) {
    warnings.push_back("two records give one address different bytes: " +
                       image.conflict->Describe() + "; the later one is loaded");
  }
  if (image.dataAfterEnd > 0) {
    warnings.push_back("line " + std::to_string(image.dataAfterEnd) +
                       " and after: data after the end-of-file record is not read");
  }
  // The image as update and station take it: data after the end record does not stop them.
  const bool fits =
      image.start == 0 && std::uint64_t{image.start} + image.size <= kApromSize && !image.conflict;
  if (console.verbosity != Verbosity::Quiet) {
    for (const std::string& warning : warnings)
      console.err << kDiagnosticPrefix << "warning: " << warning << '\n';
  }
  if (console.verbosity == Verbosity::Verbose) {
    console.err << "The records give " << image.ranges.size() << " address range"
                << (image.ranges.size() == 1 ? "" : "s") << ":";
    for (std::size_t i = 0; i < image.ranges.size() && i < kRangesShown; ++i) {
      const auto [first, end] = image.ranges[i];
      console.err << (i == 0 ? " " : ", ") << Hex32(first) << "-" << Hex32(end - 1);
    }
    if (image.ranges.size() > kRangesShown)
      console.err << " and " << image.ranges.size() - kRangesShown << " more";
    console.err << ".\n";
  }
  console.err << std::flush;

  char fill[8];
  std::snprintf(fill, sizeof fill, "0x%02X", kGapFill);
  const std::string gaps =
      image.gapBytes == 0 ? std::string("none")
                          : Bytes(image.gapBytes) + " that no record gives, filled with " + fill;
  result["result"] = "success";
  result["start"] = image.start;
  result["size"] = image.size;
  result["sum16"] = image.sum16;
  result["gapBytes"] = image.gapBytes;
  result["gapFill"] = kGapFill;
  result["lines"] = image.fileLines;
  result["fitsPad"] = fits;
  result["warnings"] = warnings;
  if (!options.json) {
    console.out << "File           " << name << '\n'
                << "Start address  " << Hex32(image.start) << '\n'
                << "Size           " << Bytes(image.size) << " (" << Hex32(image.size) << ")\n"
                << "Gaps           " << gaps << '\n'
                << "Sum16          " << Hex16(image.sum16) << '\n'
                << std::flush;
    return kExitSuccess;
  }
  return Finish(
      console, options.json, result, kExitSuccess,
      Bytes(image.size) + " from " + Hex32(image.start) + ", Sum16 " + Hex16(image.sum16));
}

}  // namespace padwright::cli
