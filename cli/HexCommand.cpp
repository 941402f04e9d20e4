// The hex command: an Intel HEX file loaded as the updater loads it, and what the image is for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Reporting.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

// The whole of `path` ("-": standard input); an errno value when it cannot be read.
int ReadAll(const std::string& path, std::string& text) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  return error;
}

std::string Bytes(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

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
  if (const int error = ReadAll(options.path, text); error != 0) {
    return fail("cannot be read: " + ErrnoText(error), 0);
  }

  FirmwareImage image;
  const std::vector<std::string> lines = SplitLines(text);
  const HexLoadResult loaded = image.Load(lines);
  if (!loaded) return fail(loaded.reason, loaded.line);

  // What the image is for: the pad's application flash starts at 0 and holds kApromSize bytes.
  std::vector<std::string> warnings;
  if (image.startAddress() != 0) {
    warnings.push_back("the image starts at " + Hex32(image.startAddress()) +
                       ", not at 0 where the pad's application flash starts");
  }
  if (std::uint64_t{image.startAddress()} + image.size() > kApromSize) {
    warnings.push_back("the image (" + Bytes(image.size()) + " from " +
                       Hex32(image.startAddress()) +
                       ") does not fit the pad's application flash (" + Bytes(kApromSize) + ")");
  }
  for (const std::string& warning : warnings) {
    if (console.verbosity != Verbosity::Quiet) {
      console.err << kDiagnosticPrefix << "warning: " << warning << '\n' << std::flush;
    }
  }

  const std::uint16_t sum = Sum16(image.bytes());
  result["result"] = "success";
  result["start"] = image.startAddress();
  result["size"] = image.size();
  result["sum16"] = sum;
  result["lines"] = lines.size();
  result["fitsPad"] = warnings.empty();
  result["warnings"] = warnings;
  if (!options.json) {
    console.out << "File           " << name << '\n'
                << "Start address  " << Hex32(image.startAddress()) << '\n'
                << "Size           " << Bytes(image.size()) << " (" << Hex32(image.size()) << ")\n"
                << "Sum16          " << Hex16(sum) << '\n'
                << std::flush;
    return kExitSuccess;
  }
  return Finish(
      console, options.json, result, kExitSuccess,
      Bytes(image.size()) + " from " + Hex32(image.startAddress()) + ", Sum16 " + Hex16(sum));
}

}  // namespace padwright::cli
