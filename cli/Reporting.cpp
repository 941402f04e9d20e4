/*
 * Turns the outcome of a command into what the user and scripts see: text or one JSON object on
 * the output stream, diagnostics on the error stream, and the exit code. Finish and ReportError
 * are the two ways out, and both return the code they were given or chose, so a command can return
 * their result directly. The other functions build the parts that go in: JSON pieces for firmware,
 * loader, failure and trace, and sentences for a search that found no usable loader. Where a
 * sentence appears in both forms, the default text::Language words the JSON and the caller's
 * language words the diagnostic.
 */
#include "cli/Reporting.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "common/HostSystem.h"
#include "isp/FailureAdvice.h"

namespace padwright::cli {

// Pads both numbers to four lower-case hex digits: 0x1a2 and 5 give "01a2:0005", nine characters
// and the terminator.
std::string UsbId(std::uint16_t vendorId, std::uint16_t productId) {
  char text[12];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

// Dividing by 1000.0 keeps the fraction, so 1500 ms reads "1.5 s".
std::string Seconds(Milliseconds ms, const text::Language& say) {
  char number[24];
  std::snprintf(number, sizeof number, "%.1f", ms / 1000.0);
  // Translators: a time in seconds, {seconds} as "5.0".
  return say(text::Msg("{seconds} s"), {{"seconds", number}});
}

const std::string_view kDiagnosticPrefix = "padwright-cli: ";

namespace {

// The one place a result object is printed: the verdict first, the details after it.
void PrintJson(Console& console, const Json& result, int exitCode, const std::string& message) {
  // Fills in the leading keys first. A result without a command gets null there, and one without a
  // verdict counts as "error", so both keys are present in the output either way.
  Json head;
  head["command"] = result.contains("command") ? result["command"] : Json();
  head["result"] = result.contains("result") ? result["result"] : Json("error");
  head["exitCode"] = exitCode;
  head["message"] = message;
  if (result.contains("reason")) head["reason"] = result["reason"];
  // Copies whatever is not in the head yet. An exitCode or message inside the result therefore
  // does not replace the values passed in.
  for (const auto& [key, value] : result.items())
    if (!head.contains(key)) head[key] = value;
  console.out << head.dump(2) << '\n' << std::flush;
}

}  // namespace

// Ends a command that ran to a verdict. The message goes to the output stream, as JSON or as text;
// a failure's reason may go to the error stream as well.
int Finish(Console& console, bool json, Json result, int exitCode, const std::string& message,
           const std::string& reasonSaid) {
  // The last word can overturn the verdict: a problem it names turns even a success into
  // kExitError. It is asked before anything is printed, so that the output does not first claim a
  // success.
  if (console.lastWord) {
    const std::string problem = console.lastWord(text::Language());
    if (!problem.empty()) {
      result["result"] = "error";
      return ReportError(console, json, std::move(result), kExitError, problem,
                         std::string(kDiagnosticPrefix) + problem,
                         std::string(kDiagnosticPrefix) + console.lastWord(console.language));
    }
  }
  if (json) {
    PrintJson(console, result, exitCode, message);
  } else {
    console.out << message << '\n' << std::flush;
  }
  // When both streams are terminals, the user has just read the message, and the reason would
  // repeat it. With --json, or with either stream redirected, a failure's reason is still written
  // to the error stream.
  const bool shown = !json && console.outIsTerminal && console.errIsTerminal;
  if (exitCode != kExitSuccess && result.contains("reason") && !shown) {
    console.err << kDiagnosticPrefix
                << (reasonSaid.empty() ? result["reason"].get<std::string>() : reasonSaid) << '\n'
                << std::flush;
  }
  return exitCode;
}

// Reports a command that could not do its work. Any verdict already in the result is replaced by
// one derived from the exit code. The diagnostic is written in either mode, in the words of `said`
// when given, while the JSON carries `message`.
int ReportError(Console& console, bool json, Json result, int exitCode, const std::string& reason,
                const std::string& message, const std::string& said) {
  result["result"] = exitCode == kExitUsage ? "usage-error" : "error";
  result["reason"] = reason;
  console.err << (said.empty() ? message : said) << '\n' << std::flush;
  if (json) {
    // The program's name belongs to the diagnostic alone: "padwright-cli: unknown edition 'x'"
    // becomes "unknown edition 'x'" in the JSON.
    const bool prefixed = std::string_view(message).starts_with(kDiagnosticPrefix);
    PrintJson(console, result, exitCode,
              prefixed ? message.substr(kDiagnosticPrefix.size()) : message);
  }
  return exitCode;
}

// The name must match exactly, including case. Null means that there is no such edition, which
// callers have to check for.
const EditionProfile* FindEdition(std::string_view name) {
  if (name == SecondEdition().name) return &SecondEdition();
  if (name == ThirdEdition().name) return &ThirdEdition();
  return nullptr;
}

// A loaded firmware file takes precedence over an edition's name. The profile is borrowed, not
// owned, and is null when there is no file and the name is unknown.
const EditionProfile* SessionImage(const SessionOptions& options) {
  if (options.firmware != nullptr) return &options.firmware->profile();
  return FindEdition(options.edition);
}

int RefuseFirmware(Console& console, bool json, const char* command, const std::string& path,
                   const FirmwareFileResult& refused) {
  Json result;
  result["command"] = command;
  result["file"] = path;
  // A line of 0 means that the refusal concerns no particular line, and is written as null rather
  // than as a line number.
  result["line"] = refused.line > 0 ? Json(refused.line) : Json();
  return ReportError(console, json, result, kExitError, refused.reason,
                     std::string(kDiagnosticPrefix) + refused.Describe(path));
}

// When the expected checksum was typed on the command line, a mismatch may come from the typed
// value, so the advice points there. Without a firmware file, or with a checksum taken from the
// image, the general advice for the failure stands.
std::string CommandAdvice(const UpdateFailure& failure, const FirmwareFile* firmware,
                          const text::Language& say) {
  if (failure.cause == FailureCause::ChecksumMismatch && firmware != nullptr &&
      !firmware->checksumFromImage()) {
    return say(text::Msg("The checksum given with --checksum ({given}) does not match the {got} "
                         "the loader computed for what it wrote: check the value given, then run "
                         "the update again with the right one."),
               {{"given", Hex16(failure.expected)}, {"got", Hex16(failure.got)}});
  }
  return AdviceFor(failure, say).advice;
}

// Addresses and sums go in as plain values, unlike the hex texts that NoteFirmware prints for
// people.
Json FirmwareJson(const FirmwareFile& file) {
  Json firmware;
  firmware["path"] = file.path();
  firmware["start"] = file.start();
  firmware["size"] = file.size();
  firmware["sum16"] = file.sum16();
  firmware["enciphered"] = file.profile().enciphered;
  firmware["expectedChecksum"] = file.profile().expectedChecksum;
  firmware["checksumFrom"] = file.checksumFromImage() ? "image" : "command-line";
  return firmware;
}

// Written to the error stream, so that the output stream holds nothing but the command's result,
// which matters when it is JSON. The byte count goes in apart from `args`, because it also selects
// the singular or plural text.
void NoteFirmware(Console& console, const FirmwareFile& file) {
  using text::MsgPlural;
  if (console.verbosity == Verbosity::Quiet) return;
  const text::Language& say = console.language;
  const std::initializer_list<text::Arg> args = {
      {"path", file.path()},
      {"start", Hex32(file.start())},
      {"sum", Hex16(file.sum16())},
      {"expected", Hex16(file.profile().expectedChecksum)}};
  // An enciphered image always has its checksum from --checksum.
  if (file.profile().enciphered) {
    console.err << say(
        MsgPlural("Image {path}: {count} byte from {start}, Sum16 {sum} (enciphered); "
                  "expected checksum {expected} (--checksum).",
                  "Image {path}: {count} bytes from {start}, Sum16 {sum} "
                  "(enciphered); expected checksum {expected} (--checksum)."),
        file.size(), args);
  } else if (file.checksumFromImage()) {
    console.err << say(MsgPlural("Image {path}: {count} byte from {start}, Sum16 {sum}; expected "
                                 "checksum {expected} (the image's Sum16).",
                                 "Image {path}: {count} bytes from {start}, Sum16 {sum}; expected "
                                 "checksum {expected} (the image's Sum16)."),
                       file.size(), args);
  } else {
    console.err << say(MsgPlural("Image {path}: {count} byte from {start}, Sum16 {sum}; expected "
                                 "checksum {expected} (--checksum).",
                                 "Image {path}: {count} bytes from {start}, Sum16 {sum}; expected "
                                 "checksum {expected} (--checksum)."),
                       file.size(), args);
  }
  console.err << '\n' << std::flush;
}

// The exit code kExitUsage makes ReportError label the result "usage-error", which separates a
// wrong argument from a failed run.
int UnknownEdition(Console& console, bool json, const char* command, const std::string& name) {
  Json result;
  result["command"] = command;
  result["result"] = "error";
  const std::string reason = "unknown edition '" + name + "'";
  return ReportError(console, json, result, kExitUsage, reason,
                     std::string(kDiagnosticPrefix) + reason);
}

// Takes all four values as read, so it suits a session that got through the identification steps;
// PartialLoaderJson serves a run that stopped earlier.
Json LoaderJson(const IspSession& session) {
  Json loader;
  loader["version"] = session.loaderVersion;
  loader["deviceId"] = session.deviceId;
  loader["config0"] = session.config0;
  loader["config1"] = session.config1;
  return loader;
}

// Reports just the loader values that the failed run got to know, so that defaults left in the
// session do not pass for readings.
Json PartialLoaderJson(const UpdateEngine& engine) {
  const UpdateFailure& failure = engine.lastFailure();
  // A step's value was read when the run went past the step, or stopped at it only because the
  // value itself was refused.
  const auto read = [&failure](FailurePhase step) {
    // Relies on FailurePhase listing the steps in the order they run. A time-out in Config has
    // passed Version and DeviceId, so those two are given and the configuration is not.
    if (failure.phase != step) return failure.phase > step;
    // A refused version was read, though the run stopped at that very step, so it is shown; the
    // same goes for a device ID of zero.
    return failure.cause == FailureCause::VersionRefused ||
           failure.cause == FailureCause::DeviceIdZero;
  };
  const IspSession& session = engine.session();
  // Starts as an object, so that a run which read nothing prints {} and not null.
  Json loader = Json::object();
  if (read(FailurePhase::Version)) loader["version"] = session.loaderVersion;
  if (read(FailurePhase::DeviceId)) loader["deviceId"] = session.deviceId;
  if (read(FailurePhase::Config)) {
    loader["config0"] = session.config0;
    loader["config1"] = session.config1;
  }
  return loader;
}

// Adds details as far as the phase and the cause give them a meaning. A missing key thus tells
// that the value does not apply, while null stands for one that applies but is unknown, such as a
// port not found.
Json FailureJson(const UpdateFailure& failure) {
  Json json;
  json["phase"] = PhaseName(failure.phase);
  json["cause"] = CauseName(failure.cause);
  if (failure.phase == FailurePhase::Chunk) {
    json["chunk"] = failure.chunk;
    json["chunks"] = failure.chunks;
  }
  if (failure.resends > 0) json["resends"] = failure.resends;
  switch (failure.cause) {
    case FailureCause::VersionRefused:
      json["version"] = failure.version;
      break;
    case FailureCause::ChecksumMismatch:
      json["got"] = failure.got;
      json["expected"] = failure.expected;
      break;
    case FailureCause::BadImage:
      json["line"] = failure.line > 0 ? Json(failure.line) : Json();
      json["reason"] = failure.reason;
      break;
    default:
      break;
  }
  // Another use of the order of the phases: from ProgramSync on, the count is given even when it
  // is 0, as 0 is then a statement about the flash. Before that phase the key is left out.
  if (failure.phase >= FailurePhase::ProgramSync) json["bytesWritten"] = failure.bytesWritten;
  if (!failure.osReason.empty()) json["osReason"] = failure.osReason;
  if (failure.phase == FailurePhase::Judgement) {
    json["settleMs"] = failure.settleMs;
    json["port"] = failure.port.empty() ? Json() : Json(failure.port);
  }
  return json;
}

// A braced list of pairs that start with a string becomes a JSON object, not an array of arrays.
Json TraceJson(const std::string& path, const TraceWriter& trace) {
  return {{"path", path}, {"requests", trace.requests()}, {"replies", trace.replies()}};
}

// An empty path means that no trace was asked for: the result is true and `trace` is left alone,
// so callers must test the pointer before using it. On failure `trace` holds a writer that is not
// ok, and `error` holds the text.
bool OpenTrace(const std::string& path, DeviceServices& services,
               std::unique_ptr<TraceWriter>& trace, std::string& error) {
  if (path.empty()) return true;
  // Cleared so that an old errno is not blamed for this failure; if it is still 0 afterwards, the
  // message goes without a reason.
  errno = 0;
  trace = std::make_unique<TraceWriter>(path, services.TickCount());
  if (trace->ok()) return true;
  // Saved before the message is built, because building strings may change errno.
  const int cause = errno;
  error = "cannot write the trace file " + path + (cause != 0 ? ": " + ErrnoText(cause) : "");
  return false;
}

// A console without an interruption object cannot be asked to stop, and the answer is false.
bool StopRequested(const Console& console) {
  return console.interruption != nullptr && console.interruption->stop().requested();
}

std::string NoLoaderReason(const SessionOptions& options, const text::Language& say) {
  using text::Msg;
  const text::Arg id{"id", UsbId(LoaderVid, LoaderPid)};
  // The time is named when the command waited under a limit. A search without waiting, or a wait
  // without a limit, gets the plain sentence.
  if (options.wait && options.waitLimit) {
    return say(Msg("no ISP loader (USB {id}) arrived within {time}; plug the pad in while holding "
                   "L3 pressed and the D-pad to the right"),
               {id, {"time", Seconds(*options.waitLimit, say)}});
  }
  return say(Msg("no ISP loader found (USB {id}); plug the pad in while holding L3 pressed and the "
                 "D-pad to the right"),
             {id});
}

namespace {

// Why a search ended without a loader to use, in `say`.
std::string SearchReason(const LoaderSearch& search, const SessionOptions& options,
                         const text::Language& say) {
  using text::Msg;
  // Cases that return have a sentence of their own; those that break end in the general sentence
  // of NoLoaderReason.
  switch (search.outcome) {
    case Search::Interrupted:
      return say(Msg("stopped before the loader was found"));
    case Search::NoAccess:
      // NoAccess requires `inaccessible` to be set, as it is dereferenced here without a test.
      return NoAccessReason(*search.inaccessible, say);
    case Search::Several:
      return SeveralLoadersReason(search.candidates, say);
    case Search::Absent:
      // Comes before the hint about the pad: if --device matched nothing but other loaders are
      // there, naming them helps more than telling the user to plug in again.
      if (!options.device.empty() && !search.candidates.empty()) {
        // Translators: {device} is the --device given; {loaders} lists the loaders there are.
        return say(
            Msg("no ISP loader at {device}; the loaders plugged in are {loaders}"),
            {{"device", options.device}, {"loaders", CandidateList(search.candidates, say)}});
      }
      if (search.padPresent) {
        return say(
            Msg("no ISP loader found: the pad is plugged in normally: unplug it, hold L3 "
                "and D-pad right, plug it in again"));
      }
      break;
    case Search::Found:
      break;
  }
  return NoLoaderReason(options, say);
}

}  // namespace

// Pairs the search's outcome with an exit code and a short outcome word, and adds the candidates
// to `result` where the user has loaders to choose from. Absent and Found leave the code and the
// word at SearchEnd's defaults.
SearchEnd EndOfSearch(const LoaderSearch& search, const SessionOptions& options, Json& result,
                      const text::Language& say) {
  SearchEnd end;
  switch (search.outcome) {
    case Search::Interrupted:
      end.code = kExitInterrupted;
      end.outcome = "interrupted";
      break;
    case Search::NoAccess:
      end.code = kExitNoAccess;
      end.outcome = "no-access";
      break;
    case Search::Several:
      result["candidates"] = CandidatesJson(search.candidates);
      end.code = kExitUsage;
      end.outcome = "several-loaders";
      break;
    case Search::Absent:
      if (!options.device.empty() && !search.candidates.empty()) {
        result["candidates"] = CandidatesJson(search.candidates);
      }
      break;
    case Search::Found:
      break;
  }
  // The same sentence is built twice: `reason` in the default language, so that it stays the same
  // for scripts, and `said` in the user's.
  end.reason = SearchReason(search, options, {});
  end.said = SearchReason(search, options, say);
  return end;
}

// Tells a node from a port. An empty text selects nothing in particular, and one that starts with
// '/' is a node, such as "/dev/hidraw3".
DeviceSelector SelectorFor(DeviceServices& services, const std::string& device) {
  if (device.empty()) return {};
  if (device.starts_with('/')) return {{}, device};
  // Some paths do not start with '/', such as the replay's "replay:loader", so the text is
  // compared with those present. What matches none, like "1-2", is taken for a port; a path of
  // this kind whose device is absent is therefore treated as a port too.
  for (const HidInterface& present : services.DescribeHidInterfaces()) {
    if (present.path == device) return {{}, device};
  }
  return {device, {}};
}

std::string NoAccessReason(const InaccessibleDevice& loader, const text::Language& say) {
  using text::Msg;
  const std::string where = loader.where.port.empty()
                                ? loader.where.path
                                : say(Msg("{path} (USB port {port})"),
                                      {{"path", loader.where.path}, {"port", loader.where.port}});
  // Translators: {reason} is the system's own words, {code} its error number.
  const std::string why =
      loader.error.code == 0
          ? loader.error.text
          : say(Msg("{reason} (error {code})"),
                {{"reason", loader.error.text}, {"code", std::to_string(loader.error.code)}});
  std::string remedy = loader.error.remedy;
  // The adapter's own remedy is preferred; the general ones here depend on the system the program
  // was built for, as on Linux access is a matter of udev rules.
  if (remedy.empty()) {
    remedy = CompiledHostSystem() == HostSystem::Linux
                 ? say(Msg("install the udev rule 70-padwright.rules (the padwright-cli package "
                           "ships it), then unplug the pad and plug it in again"))
                 : say(Msg("close any other program that uses the pad, then unplug the pad and "
                           "plug it in again"));
  } else if (remedy.ends_with('.')) {
    // The remedy ends up inside a longer sentence that brings its own punctuation, so its full
    // stop is dropped.
    remedy.pop_back();
  }
  // Translators: {why} is the system's words; {remedy} what to do, from the system's adapter.
  return say(Msg("the loader at {where} cannot be opened: {why}; {remedy}"),
             {{"where", where}, {"why", why}, {"remedy", remedy}});
}

namespace {

// The four forms are whole texts rather than joined pieces, so that a translation can order the
// words freely. A text that leaves out {port} simply does not use that argument.
std::string Candidate(const MatchingDevice& loader, const text::Language& say) {
  using text::Msg;
  const std::initializer_list<text::Arg> args = {{"port", loader.where.port},
                                                 {"path", loader.where.path}};
  // Translators: a loader among several, its USB port and its node ("1-2 (/dev/hidraw3)").
  if (loader.where.port.empty()) {
    return loader.error ? say(Msg("port unknown ({path}, no access)"), args)
                        : say(Msg("port unknown ({path})"), args);
  }
  return loader.error ? say(Msg("{port} ({path}, no access)"), args)
                      : say(Msg("{port} ({path})"), args);
}

}  // namespace

// Two loaders read "1-2 (/dev/hidraw3), 1-4 (/dev/hidraw5, no access)", in the order given; an
// empty list gives an empty text.
std::string CandidateList(const std::vector<MatchingDevice>& loaders, const text::Language& say) {
  std::string list;
  for (const MatchingDevice& loader : loaders)
    list += (list.empty() ? "" : ", ") + Candidate(loader, say);
  return list;
}

std::string SeveralLoadersReason(const std::vector<MatchingDevice>& loaders,
                                 const text::Language& say) {
  return say(text::MsgPlural("{count} loader is plugged in: {loaders}; choose one with --device "
                             "PORT or --device NODE",
                             "{count} loaders are plugged in: {loaders}; choose one with --device "
                             "PORT or --device NODE"),
             loaders.size(), {{"loaders", CandidateList(loaders, say)}});
}

// Starts as an array, so that no loaders give [] and not null. A port that is not known is null,
// and access is false when the loader carries an error.
Json CandidatesJson(const std::vector<MatchingDevice>& loaders) {
  Json list = Json::array();
  for (const MatchingDevice& loader : loaders) {
    Json entry;
    entry["port"] = loader.where.port.empty() ? Json() : Json(loader.where.port);
    entry["path"] = loader.where.path;
    entry["access"] = !loader.error.has_value();
    list.push_back(entry);
  }
  return list;
}

}  // namespace padwright::cli
