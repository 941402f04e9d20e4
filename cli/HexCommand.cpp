// The hex command: an Intel HEX file loaded as the updater loads it, and what the image is for.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FirmwareFile.h"
#include "cli/Reporting.h"
#include "isp/IspPacket.h"
#include "text/DisplayWidth.h"
#include "text/Message.h"

namespace padwright::cli {

namespace {

using text::Msg;
using text::MsgPlural;

// How many address ranges -v lists before it only counts the rest.
constexpr std::size_t kRangesShown = 16;

// A warning about the image: its English text for the JSON, the person's for stderr.
struct Warning {
  std::string english;
  std::string said;
};

class Warnings {
 public:
  explicit Warnings(const text::Language& say) : say_(say) {}
  void Add(text::Message message, std::initializer_list<text::Arg> args) {
    list_.push_back({text::Language()(message, args), say_(message, args)});
  }
  void Add(text::PluralMessage message, unsigned long n, std::initializer_list<text::Arg> args) {
    list_.push_back({text::Language()(message, n, args), say_(message, n, args)});
  }
  const std::vector<Warning>& list() const { return list_; }
  std::vector<std::string> English() const {
    std::vector<std::string> texts;
    for (const Warning& warning : list_) texts.push_back(warning.english);
    return texts;
  }

 private:
  const text::Language& say_;
  std::vector<Warning> list_;
};

}  // namespace

int RunHex(Console& console, const HexOptions& options) {
  const text::Language& say = console.language;
  const std::string name = options.path == "-" ? say(Msg("(standard input)")) : options.path;
  const std::string englishName =
      options.path == "-" ? text::Language()(Msg("(standard input)")) : options.path;
  Json result;
  result["command"] = "hex";
  result["file"] = options.path;
  const auto fail = [&](const std::string& reason, std::size_t line) {
    result["line"] = line > 0 ? Json(line) : Json();
    const std::string where = line > 0 ? ":" + std::to_string(line) : "";
    return ReportError(console, options.json, result, kExitError, reason,
                       englishName + where + ": " + reason, name + where + ": " + reason);
  };

  std::string text;
  if (const std::string problem = ReadImageFile(options.path, text); !problem.empty()) {
    return fail(problem, 0);
  }
  const HexFileReport image = ExamineHexFile(text);
  if (!image.ok) return fail(image.reason, image.line);

  // What the image is for: the pad's application flash starts at 0 and holds kApromSize bytes.
  // update and station refuse an image with any of these but the last.
  Warnings warnings(say);
  if (image.start != 0) {
    warnings.Add(Msg("the image starts at {start}, not at 0 where the pad's application flash "
                     "starts"),
                 {{"start", Hex32(image.start)}});
  }
  if (std::uint64_t{image.start} + image.size > kApromSize) {
    warnings.Add(MsgPlural("the image ({count} byte from {start}) does not fit the pad's "
                           "application flash ({flash} bytes)",
                           "the image ({count} bytes from {start}) does not fit the pad's "
                           "application flash ({flash} bytes)"),
                 image.size,
                 {{"start", Hex32(image.start)}, {"flash", std::to_string(kApromSize)}});
  }
  if (image.conflict) {
    // Translators: {conflict} names the address and the two bytes, in English.
    warnings.Add(Msg("two records give one address different bytes: {conflict}; the later one is "
                     "loaded"),
                 {{"conflict", image.conflict->Describe()}});
  }
  if (image.dataAfterEnd > 0) {
    warnings.Add(Msg("line {line} and after: data after the end-of-file record is not read"),
                 {{"line", std::to_string(image.dataAfterEnd)}});
  }
  // The image as update and station take it: data after the end record does not stop them.
  const bool fits =
      image.start == 0 && std::uint64_t{image.start} + image.size <= kApromSize && !image.conflict;
  if (console.verbosity != Verbosity::Quiet) {
    for (const Warning& warning : warnings.list()) {
      console.err << kDiagnosticPrefix
                  << say(Msg("warning: {warning}"), {{"warning", warning.said}}) << '\n';
    }
  }
  if (console.verbosity == Verbosity::Verbose) {
    std::string ranges;
    for (std::size_t i = 0; i < image.ranges.size() && i < kRangesShown; ++i) {
      const auto [first, end] = image.ranges[i];
      if (i > 0) ranges += ", ";
      ranges += Hex32(first) + "-" + Hex32(end - 1);
    }
    const std::initializer_list<text::Arg> args = {
        {"ranges", ranges},
        {"more",
         std::to_string(image.ranges.size() - std::min(image.ranges.size(), kRangesShown))}};
    if (image.ranges.size() > kRangesShown) {
      // Translators: {ranges} lists the first ranges, "0x00000000-0x000003FF, …".
      console.err << say(MsgPlural("The records give {count} address range: {ranges} and {more} "
                                   "more.",
                                   "The records give {count} address ranges: {ranges} and {more} "
                                   "more."),
                         image.ranges.size(), args)
                  << '\n';
    } else if (!image.ranges.empty()) {
      // Translators: {ranges} lists the ranges, "0x00000000-0x000003FF, 0x00000800-0x00000FFF".
      console.err << say(MsgPlural("The records give {count} address range: {ranges}.",
                                   "The records give {count} address ranges: {ranges}."),
                         image.ranges.size(), args)
                  << '\n';
    } else {
      console.err << say(Msg("The records give no address range.")) << '\n';
    }
  }
  console.err << std::flush;

  char fill[8];
  std::snprintf(fill, sizeof fill, "0x%02X", kGapFill);
  result["result"] = "success";
  result["start"] = image.start;
  result["size"] = image.size;
  result["sum16"] = image.sum16;
  result["gapBytes"] = image.gapBytes;
  result["gapFill"] = kGapFill;
  result["lines"] = image.fileLines;
  result["fitsPad"] = fits;
  result["warnings"] = warnings.English();
  const auto bytes = [&](std::uint64_t n) {
    return say(MsgPlural("{count} byte", "{count} bytes"), n);
  };
  if (!options.json) {
    const std::string gaps =
        image.gapBytes == 0
            ? say(Msg("none"))
            : say(MsgPlural("{count} byte that no record gives, filled with {fill}",
                            "{count} bytes that no record gives, filled with {fill}"),
                  image.gapBytes, {{"fill", fill}});
    const std::pair<std::string, std::string> rows[] = {
        {say(Msg("File")), name},
        {say(Msg("Start address")), Hex32(image.start)},
        // Translators: {bytes} is the size in bytes ("1024 bytes"), {hex} the same in hex.
        {say(Msg("Size")),
         say(Msg("{bytes} ({hex})"), {{"bytes", bytes(image.size)}, {"hex", Hex32(image.size)}})},
        {say(Msg("Gaps")), gaps},
        {"Sum16", Hex16(image.sum16)},
    };
    std::size_t labels = 0;
    for (const auto& [label, value] : rows) labels = std::max(labels, text::DisplayWidth(label));
    for (const auto& [label, value] : rows)
      console.out << text::PadToWidth(label, labels + 2) << value << '\n';
    console.out << std::flush;
    return kExitSuccess;
  }
  return Finish(
      console, options.json, result, kExitSuccess,
      text::Language()(MsgPlural("{count} byte from {start}, Sum16 {sum}",
                                 "{count} bytes from {start}, Sum16 {sum}"),
                       image.size, {{"start", Hex32(image.start)}, {"sum", Hex16(image.sum16)}}));
}

}  // namespace padwright::cli
