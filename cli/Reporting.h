// What the commands share in telling their result: number formats, the JSON or human ending, the
// loader and failure objects, and finding the loader with the trace opened beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "cli/Numbers.h"
#include "cli/Output.h"
#include "cli/TraceWriter.h"
#include "common/HexNumber.h"
#include "hid/DeviceServices.h"
#include "hid/HidDiscovery.h"
#include "isp/UpdateEngine.h"
#include "isp/UpdateRun.h"

namespace padwright::cli {

using Json = nlohmann::ordered_json;

std::string UsbId(std::uint16_t vendorId, std::uint16_t productId);
std::string Seconds(Milliseconds ms, const text::Language& say = {});

// How a command ends with its verdict: the JSON object (verdict first) or the human line on
// stdout. A failure's reason (result["reason"]) also goes to stderr, unless the human line has
// just shown it on a terminal; `reasonSaid` is that reason in the person's language (empty: the
// result's own). Returns `exitCode`, or kExitError when the console's last word turns the result
// into an error.
int Finish(Console& console, bool json, Json result, int exitCode, const std::string& message,
           const std::string& reasonSaid = {});

// How a command ends with an error instead of a verdict (a file that cannot be read or is bad,
// a trace that cannot be written, a replay that left its trace): `message` on stderr and, with
// --json, the object (result "error") on stdout. `result` holds the command and any details.
// `message` is English (the JSON's); `said`, when given, is what stderr shows instead: the same
// in the person's language.
int ReportError(Console& console, bool json, Json result, int exitCode, const std::string& reason,
                const std::string& message, const std::string& said = {});

// The process's name as it starts every diagnostic: "padwright-cli: ".
extern const std::string_view kDiagnosticPrefix;

// A command given an edition name that does not exist.
int UnknownEdition(Console& console, bool json, const char* command, const std::string& name);

// The loader as a complete connect sequence read it.
Json LoaderJson(const IspSession& session);
// What a failed connect sequence got to read before it stopped (empty when nothing).
Json PartialLoaderJson(const UpdateEngine& engine);
// The typed failure: phase, cause and the details that belong to them.
Json FailureJson(const UpdateFailure& failure);
// The trace's summary for the result.
Json TraceJson(const std::string& path, const TraceWriter& trace);

// What to do about a failure (FailureAdvice), but for a checksum that the command line gave: the
// loader's sum differing from it says nothing about the pad, so the advice is to check the value.
std::string CommandAdvice(const UpdateFailure& failure, const FirmwareFile* firmware,
                          const text::Language& say = {});

// A --firmware file: path, start, size, Sum16, the expected checksum and where it came from.
Json FirmwareJson(const FirmwareFile& file);
// Tells on stderr (unless quiet) what is about to be written from a --firmware file and the
// checksum expected.
void NoteFirmware(Console& console, const FirmwareFile& file);

// Opens the trace file when one was asked for; false (with the reason in `error`) when it cannot
// be written.
bool OpenTrace(const std::string& path, DeviceServices& services,
               std::unique_ptr<TraceWriter>& trace, std::string& error);

// The selector `--device` gives: a node path (it starts with '/' or is a present interface's
// path) or else a USB port.
DeviceSelector SelectorFor(DeviceServices& services, const std::string& device);

// The one line that says which loader cannot be opened, why, and how to fix it.
std::string NoAccessReason(const InaccessibleDevice& loader, const text::Language& say = {});

// The loaders named one after another: "1-2 (/dev/hidraw3), 1-3 (/dev/hidraw5, no access)".
std::string CandidateList(const std::vector<MatchingDevice>& loaders,
                          const text::Language& say = {});
// The refusal to choose among several loaders, naming each (port and node).
std::string SeveralLoadersReason(const std::vector<MatchingDevice>& loaders,
                                 const text::Language& say = {});
// The candidates for the result: [{port (null when unknown), path, access}].
Json CandidatesJson(const std::vector<MatchingDevice>& loaders);

// Why no loader was found, for the result.
std::string NoLoaderReason(const SessionOptions& options, const text::Language& say = {});

// What a search that did not find a loader to use means for the command: its exit code, result
// and reason; with several loaders, `candidates` goes into `result`.
struct SearchEnd {
  int code = kExitNoLoader;
  const char* outcome = "no-loader";
  std::string reason;  // English, for the JSON
  std::string said;    // the same in the person's language
};
SearchEnd EndOfSearch(const LoaderSearch& search, const SessionOptions& options, Json& result,
                      const text::Language& say = {});

// Whether the console's interruption has asked the command to stop.
bool StopRequested(const Console& console);

}  // namespace padwright::cli
