/*
 * Parses a recorded trace, one JSON object per line, and plays it back as a bus with a loader and
 * a pad. Connections opened on the loader pass writes to WriteRequest and reads to ReadReply,
 * which move one shared cursor over the request and reply lines and push one virtual clock
 * forward. Bus lines are looked up by time instead, to decide which devices are present and when a
 * wait ends. The first deviation is kept in problem_; from then on no device is present and loader
 * transfers fail.
 */
#include "cli/Replay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/HexDigit.h"
#include "isp/IspPacket.h"
#include "text/Message.h"

namespace padwright::cli {

using text::Msg;
using text::MsgPlural;

namespace {

constexpr std::uint16_t kReplayLoaderRelease = 0x0100;

// The mask keeps the low byte, so the text is four characters and a terminator and fits the array;
// 0x1A0 gives "0xA0".
std::string Hex8(std::uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
  return text;
}

// The command field of a request report, when it is long enough to have one.
std::string CommandOf(std::span<const std::uint8_t> report) {
  // Byte 0 of a report lies before the packet, so the field needs 1 + kOffCommand + 4 bytes. A
  // shorter report gives "?" instead of a read past its end.
  if (report.size() < 1 + kOffCommand + 4) return "?";
  return Hex8(GetLe32(report.subspan(1), kOffCommand));
}

// Offers no descriptor to poll and no events: changes on the replayed bus are found by Waiter, on
// the virtual clock.
class ReplayNotifications final : public DeviceNotifications {
 public:
  int PollFd() const override { return -1; }
  std::vector<DeviceEvent> TakePending() override { return {}; }
};

// Keeps a reference to the Replay that opened it, which must outlive it. Position and clock live
// in the Replay, so a loader connection opened later goes on where the previous one stopped.
class ReplayConnection final : public HidConnection {
 public:
  ReplayConnection(Replay& replay, bool loader, UsbIdentity gamepad)
      : replay_(replay), loader_(loader), gamepad_(gamepad) {}

  std::optional<HidAttributes> GetAttributes() override {
    if (loader_) return HidAttributes{LoaderVid, LoaderPid, kReplayLoaderRelease};
    return HidAttributes{gamepad_.vendorId, gamepad_.productId, 0};
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds) override {
    if (!loader_) return {IoStatus::Completed, report.size()};  // the pad takes and ignores it
    return replay_.WriteRequest(report);
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    if (!loader_) {
      // Spending the whole time-out on the virtual clock lets a caller that polls until a deadline
      // reach it without real time passing.
      replay_.Sleep(timeout);
      return {IoStatus::TimedOut, 0};
    }
    return replay_.ReadReply(buffer, timeout);
  }

 private:
  Replay& replay_;
  bool loader_;
  UsbIdentity gamepad_;
};

// Checks the fields that a line of its kind needs and throws at the first misfit, worded as
// "name:number: why". Bus and failure lines return early, since len and hex are required of
// requests and replies alone.
TraceLine ParseLine(const std::string& text, std::size_t number, const std::string& name) {
  const auto fail = [&](const std::string& why) {
    return std::runtime_error(name + ":" + std::to_string(number) + ": " + why);
  };
  // With exceptions turned off, text that is not JSON yields a discarded value. That is not an
  // object, so the next check refuses it with the line's number.
  const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) throw fail("not a JSON object");
  TraceLine result;
  result.number = number;
  const auto time = line.find("t_ms");
  if (time == line.end() || !time->is_number_unsigned()) throw fail("no t_ms");
  result.timeMs = time->get<std::uint32_t>();
  const auto dir = line.find("dir");
  if (dir == line.end() || !dir->is_string()) throw fail("no dir");
  const std::string kind = dir->get<std::string>();
  if (kind == "bus") {
    const auto loader = line.find("loader");
    const auto pad = line.find("pad");
    if (loader == line.end() || !loader->is_boolean() || pad == line.end() || !pad->is_boolean())
      throw fail("a bus line needs the booleans loader and pad");
    result.kind = TraceLine::Kind::Bus;
    result.loader = loader->get<bool>();
    result.pad = pad->get<bool>();
    if (const auto port = line.find("port"); port != line.end() && port->is_string()) {
      result.port = port->get<std::string>();
    }
    return result;
  }
  if (kind == "failure") {
    // How the recorded run ended. A replay reaches its own verdict; from this line it learns only
    // what the bus did that the reports cannot show: the loader left at the end, and the words
    // the system said so in.
    const auto failure = line.find("failure");
    if (failure == line.end() || !failure->is_object())
      throw fail("a failure line needs an object");
    result.kind = TraceLine::Kind::Failure;
    // Without a cause this stays false, and a read that finds no further reply then runs out its
    // time-out instead of reporting the loader gone.
    result.loaderLeft = failure->value("cause", "") == "no-device";
    const auto reason = failure->find("osReason");
    if (reason != failure->end()) {
      if (!reason->is_string()) throw fail("a failure's osReason is a string");
      result.osReason = reason->get<std::string>();
    }
    return result;
  }
  if (kind == "request") {
    result.kind = TraceLine::Kind::Request;
  } else if (kind == "reply") {
    result.kind = TraceLine::Kind::Reply;
  } else {
    throw fail("unknown dir \"" + kind + "\"");
  }
  const auto len = line.find("len");
  const auto hex = line.find("hex");
  if (len == line.end() || !len->is_number_unsigned() || hex == line.end() || !hex->is_string())
    throw fail("no len or hex");
  const std::string digits = hex->get<std::string>();
  const std::size_t bytes = len->get<std::size_t>();
  // Two digits make one byte, so a len of 3 needs 6 digits. The decoding loop relies on this when
  // it indexes digits.
  if (digits.size() != 2 * bytes) throw fail("hex does not hold len bytes");
  // A reply may be shorter than kReportSize, but a request must have exactly that many bytes.
  if (bytes > kReportSize || (result.kind == TraceLine::Kind::Request && bytes != kReportSize))
    throw fail("a report of " + std::to_string(bytes) + " bytes");
  for (std::size_t i = 0; i < bytes; ++i) {
    const int hi = HexDigitValue(digits[2 * i]);
    const int lo = HexDigitValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) throw fail("hex holds a character that is not a hex digit");
    // "4f" gives hi 4 and lo 15, so 4 << 4 | 15 is 0x4F.
    result.bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return result;
}

}  // namespace

std::vector<TraceLine> ParseTrace(std::istream& in, const std::string& name) {
  std::vector<TraceLine> lines;
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    // Counted before empty lines are skipped, so that messages carry the line's real position in
    // the file.
    ++number;
    // Every line the trace writer writes ends with a line break: a last line without one was
    // cut where the writing stopped, and only counts when it is whole all the same.
    const bool unended = in.eof();
    // Accepts a trace with CRLF line ends: getline takes away just the '\n'.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    try {
      lines.push_back(ParseLine(text, number, name));
    } catch (const std::runtime_error&) {
      // A bad line that does end in a line break was not cut short, so it keeps its own message.
      if (!unended) throw;
      throw std::runtime_error(name + ":" + std::to_string(number) +
                               ": the trace is cut short in this line, so it ends before the "
                               "run did (was the disk full while it was written?)");
    }
  }
  if (lines.empty()) {
    throw std::runtime_error("the trace " + name +
                             " is empty: it holds no line to replay (the run that wrote it found "
                             "no loader, or could not write its trace)");
  }
  return lines;
}

std::vector<TraceLine> ReadTrace(const std::string& path) {
  const auto cannot = [&path](int error) {
    return std::runtime_error("cannot read the trace " + path + ": " + std::strerror(error));
  };
  struct stat info {};
  // On some systems a directory opens as a stream and fails at the first read, which would look
  // like an empty trace. Looking at the path first gives the real reason.
  if (::stat(path.c_str(), &info) != 0) throw cannot(errno);
  if (S_ISDIR(info.st_mode)) throw cannot(EISDIR);
  // The stream is not bound to set errno, so an old value is cleared first, and EACCES is used
  // when the failed open left none.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw cannot(errno != 0 ? errno : EACCES);
  std::vector<TraceLine> lines = ParseTrace(file, path);
  // A read error ends getline just as the end of the file does. Without this check the lines read
  // so far would pass for the whole trace.
  if (file.bad()) throw cannot(errno != 0 ? errno : EIO);
  return lines;
}

// ---- the replayed bus -----------------------------------------------------------------------

class Replay::Waiter final : public DeviceWaiter {
 public:
  explicit Waiter(Replay& replay) : replay_(replay) {}

  // Moves the clock to the next bus line later than now and returns true, or spends the time-out
  // and returns false. With looks at 1000 and 1500, now 1000 and a time-out of 300, the next look
  // is 500 away, so the clock goes to 1300 and the result is false. With no time-out and no later
  // look it returns false at once with the clock unmoved, so a caller must not simply wait again
  // for a change.
  bool WaitForChange(std::optional<Milliseconds> timeout) override {
    for (const TraceLine& line : replay_.lines_) {
      // Looks at the current time are passed over as well, so each true result moves the clock
      // forward and repeated waits come to an end.
      if (line.kind != TraceLine::Kind::Bus || line.timeMs <= replay_.nowMs_) continue;
      if (timeout && line.timeMs - replay_.nowMs_ > *timeout) break;
      replay_.nowMs_ = line.timeMs;
      return true;
    }
    if (timeout) replay_.nowMs_ += *timeout;
    return false;
  }

 private:
  Replay& replay_;
};

Replay::Replay(std::vector<TraceLine> lines, UsbIdentity gamepad)
    : lines_(std::move(lines)), gamepad_(gamepad), waiter_(std::make_unique<Waiter>(*this)) {
  hasRequests_ = std::any_of(lines_.begin(), lines_.end(),
                             [](const TraceLine& l) { return l.kind == TraceLine::Kind::Request; });
  for (const TraceLine& line : lines_) {
    if (line.kind == TraceLine::Kind::Bus && !line.port.empty()) {
      port_ = line.port;
      break;
    }
  }
}

// Defined here because destroying waiter_ needs the complete Waiter, which the header just
// declares.
Replay::~Replay() = default;

std::vector<std::string> Replay::ListHidInterfaces() {
  std::vector<std::string> paths;
  if (LoaderPresent()) paths.emplace_back(kLoaderPath);
  if (PadPresent()) paths.emplace_back(kPadPath);
  return paths;
}

std::vector<HidInterface> Replay::DescribeHidInterfaces() {
  std::vector<HidInterface> interfaces;
  for (std::string& path : ListHidInterfaces()) interfaces.push_back({std::move(path), {}, port_});
  return interfaces;
}

// Presence is checked again at the open, so a path listed earlier gives null once its device has
// left the replayed bus.
std::unique_ptr<HidConnection> Replay::Open(const std::string& path) {
  if (path == kLoaderPath && LoaderPresent())
    return std::make_unique<ReplayConnection>(*this, true, gamepad_);
  if (path == kPadPath && PadPresent())
    return std::make_unique<ReplayConnection>(*this, false, gamepad_);
  return nullptr;
}

std::uint32_t Replay::TickCount() {
  return static_cast<std::uint32_t>(nowMs_);
}

void Replay::Sleep(Milliseconds ms) {
  nowMs_ += ms;
}

std::unique_ptr<DeviceNotifications> Replay::RegisterForNotifications() {
  return std::make_unique<ReplayNotifications>();
}

DeviceWaiter& Replay::waiter() {
  return *waiter_;
}

std::size_t Replay::requestsRecorded() const {
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(),
                    [](const TraceLine& l) { return l.kind == TraceLine::Kind::Request; }));
}

std::string Replay::Problem(const text::Language& say) const {
  if (problem_) return problem_(say);
  // With no mismatch, the first request or reply still ahead of the cursor tells where the run
  // stopped short. Bus and failure lines are not something a run has to consume and are passed
  // over. Asked in the middle of a run, this therefore names the next line due, even though
  // nothing has gone wrong.
  for (std::size_t i = cursor_; i < lines_.size(); ++i) {
    const TraceLine& line = lines_[i];
    if (line.kind == TraceLine::Kind::Request) {
      return say(MsgPlural("line {line}: the run ended after {matched} of the trace's {count} "
                           "request; request {next} (command {command}) was never sent",
                           "line {line}: the run ended after {matched} of the trace's {count} "
                           "requests; request {next} (command {command}) was never sent"),
                 requestsRecorded(),
                 {{"line", std::to_string(line.number)},
                  {"matched", std::to_string(matched_)},
                  {"next", std::to_string(matched_ + 1)},
                  {"command", CommandOf(line.bytes)}});
    }
    if (line.kind == TraceLine::Kind::Reply) {
      return say(Msg("line {line}: the run ended without reading this recorded reply"),
                 {{"line", std::to_string(line.number)}});
    }
  }
  return {};
}

// Before RunAprom has been sent, the loader is there whatever the bus lines say, provided the
// trace has a request. Afterwards the look for the current time decides, and a trace without looks
// means it is gone.
bool Replay::LoaderPresent() const {
  if (problem_ || !hasRequests_) return false;
  if (!runApromSent_) return true;
  const TraceLine* look = BusLook();
  return look != nullptr && look->loader;
}

bool Replay::PadPresent() const {
  if (problem_ || !runApromSent_) return false;
  const TraceLine* look = BusLook();
  return look != nullptr && look->pad;
}

// With looks at 1000 and 1500, a clock of 1200 gives the one at 1500, and so does 2000, as the
// last one known. Returns null when the trace has no bus line. The search stops at the first
// match, so it counts on the lines being in order of time.
const TraceLine* Replay::BusLook() const {
  const TraceLine* last = nullptr;
  for (const TraceLine& line : lines_) {
    if (line.kind != TraceLine::Kind::Bus) continue;
    if (line.timeMs >= nowMs_) return &line;
    last = &line;
  }
  return last;
}

// Request and bus lines on the way are passed over. A reply met first means the loader still
// answered, and gives null.
const TraceLine* Replay::LoaderLeftBefore(std::size_t from) const {
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].kind == TraceLine::Kind::Reply) return nullptr;
    if (lines_[i].kind == TraceLine::Kind::Failure) {
      return lines_[i].loaderLeft ? &lines_[i] : nullptr;
    }
  }
  return nullptr;
}

// Keeps the first deviation, since whatever follows it is a consequence. Setting problem_ is also
// what makes LoaderPresent and PadPresent false.
void Replay::Mismatch(Wording text) {
  if (!problem_) problem_ = std::move(text);
}

// Compares the report with the next line that is not a bus line. The cursor, the clock and the
// count move on after a full match alone, so a mismatch leaves the position where it was for the
// message.
IoResult Replay::WriteRequest(std::span<const std::uint8_t> report) {
  if (!LoaderPresent()) return {IoStatus::Failed, 0};
  std::size_t i = cursor_;
  while (i < lines_.size() && lines_[i].kind == TraceLine::Kind::Bus) ++i;
  const std::string number = std::to_string(matched_ + 1);
  const std::string command = CommandOf(report);
  if (i == lines_.size() || lines_[i].kind == TraceLine::Kind::Failure) {
    const std::size_t matched = matched_;
    // The wordings capture copies, as they run later, when Problem is asked, and the report's
    // bytes may be gone by then.
    Mismatch([=](const text::Language& say) {
      return say(MsgPlural("request {number} (command {command}) was sent, but the trace ends "
                           "after {count} request",
                           "request {number} (command {command}) was sent, but the trace ends "
                           "after {count} requests"),
                 matched, {{"number", number}, {"command", command}});
    });
    return {IoStatus::Failed, 0};
  }
  const TraceLine& line = lines_[i];
  const std::string at = std::to_string(line.number);
  if (line.kind != TraceLine::Kind::Request) {
    Mismatch([=](const text::Language& say) {
      return say(Msg("line {line}: request {number} (command {command}) was sent where the trace "
                     "reads a reply first"),
                 {{"line", at}, {"number", number}, {"command", command}});
    });
    return {IoStatus::Failed, 0};
  }
  // The form with four iterators stops at the end of the shorter side. Two valid iterators mean a
  // differing byte; one at its end means that the lengths differ and the common part agrees.
  const auto [sent, recorded] =
      std::mismatch(report.begin(), report.end(), line.bytes.begin(), line.bytes.end());
  if (sent != report.end() || recorded != line.bytes.end()) {
    const std::string was = CommandOf(line.bytes);
    if (sent != report.end() && recorded != line.bytes.end()) {
      // Counted from 0 over the whole report, so byte 1 is the first byte of the packet.
      const std::string byte = std::to_string(sent - report.begin());
      const std::string recordedByte = Hex8(*recorded);
      const std::string sentByte = Hex8(*sent);
      Mismatch([=](const text::Language& say) {
        return say(Msg("line {line}: request {number} (command {command}) differs from the trace "
                       "at report byte {byte}: recorded {recorded}, sent {sent} (recorded command "
                       "{was})"),
                   {{"line", at},
                    {"number", number},
                    {"command", command},
                    {"byte", byte},
                    {"recorded", recordedByte},
                    {"sent", sentByte},
                    {"was", was}});
      });
    } else {
      const std::size_t recordedLength = line.bytes.size();
      const std::string sentLength = std::to_string(report.size());
      Mismatch([=](const text::Language& say) {
        return say(MsgPlural("line {line}: request {number} (command {command}) differs from the "
                             "trace in length: recorded {count} byte, sent {sent} (recorded "
                             "command {was})",
                             "line {line}: request {number} (command {command}) differs from the "
                             "trace in length: recorded {count} bytes, sent {sent} (recorded "
                             "command {was})"),
                   recordedLength,
                   {{"line", at},
                    {"number", number},
                    {"command", command},
                    {"sent", sentLength},
                    {"was", was}});
      });
    }
    return {IoStatus::Failed, 0};
  }
  // Moves forward to the recorded time but not back, in case the run is already later than the
  // recording was.
  nowMs_ = std::max<std::uint64_t>(nowMs_, line.timeMs);
  cursor_ = i + 1;
  ++matched_;
  // From here on the bus looks decide what is present. This comes after the match, so a refused
  // RunAprom does not switch the bus over.
  if (GetLe32(report.subspan(1), kOffCommand) == kCmdRunAprom) runApromSent_ = true;
  return {IoStatus::Completed, report.size()};
}

IoResult Replay::ReadReply(std::span<std::uint8_t> buffer, Milliseconds timeout) {
  if (problem_) return {IoStatus::Failed, 0};
  std::size_t i = cursor_;
  while (i < lines_.size() && lines_[i].kind == TraceLine::Kind::Bus) ++i;
  // Asked before the time-out case, because a loader that has left must give Gone at once rather
  // than a read that waits in vain.
  if (const TraceLine* left = LoaderLeftBefore(i)) {
    // The recorded run read nothing more: the loader left the bus.
    nowMs_ = std::max<std::uint64_t>(nowMs_, left->timeMs);
    return {IoStatus::Gone, 0, left->osReason};
  }
  if (i == lines_.size() || lines_[i].kind != TraceLine::Kind::Reply) {
    // Nothing came for this read in the recorded run.
    nowMs_ += timeout;
    return {IoStatus::TimedOut, 0};
  }
  const TraceLine& line = lines_[i];
  // For a reply at 900, a clock of 500 and a time-out of 300, 900 > 800, so the clock goes to 800
  // and the read times out. The cursor stays, and the next such read reaches to 1100 and gets the
  // reply at 900.
  if (line.timeMs > nowMs_ + timeout) {
    // It came later than this read waits: a late reply, left for the next read.
    nowMs_ += timeout;
    return {IoStatus::TimedOut, 0};
  }
  nowMs_ = std::max<std::uint64_t>(nowMs_, line.timeMs);
  // The smaller length bounds the copy on both sides, and the caller learns it from the result.
  // The cursor passes the whole reply either way.
  const std::size_t n = std::min(buffer.size(), line.bytes.size());
  std::copy_n(line.bytes.begin(), n, buffer.begin());
  cursor_ = i + 1;
  return {IoStatus::Completed, n};
}

}  // namespace padwright::cli
