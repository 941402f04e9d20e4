/*
 * Plays the loader over a gadget's HID node in a single thread. Serve binds the gadget, opens the
 * node and then polls it together with the stop descriptor. OnRequest passes each whole report to
 * the emulated loader, applies the planned fault and queues the replies by due time, and Serve
 * writes each one once it is due. When OnRequest returns true the loop ends, the gadget is
 * unbound, and the plan decides whether it comes back under the pad's identity.
 */
#include "tests/vm/gadget/GadgetLoader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "hid/linux/UniqueFd.h"
#include "isp/IspPacket.h"

namespace padwright::vmtest {

namespace {

using Clock = std::chrono::steady_clock;

// How long the gadget's node may take to appear after binding (devtmpfs makes it as the function
// binds; the margin is for a slow emulated machine).
constexpr std::chrono::milliseconds kNodeWait{5000};
constexpr std::chrono::milliseconds kNodeRetry{50};

// Rounds up, so that 0.4 ms left gives 1 and not a zero timeout that would spin. Capped at a
// minute: with 120 s left poll may wake early, and the callers' loops work out the rest again.
int PollTimeoutMs(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

const char* GadgetEndingName(GadgetEnding ending) {
  switch (ending) {
    case GadgetEnding::PadReturned:
      return "pad-returned";
    case GadgetEnding::PadGone:
      return "pad-gone";
    case GadgetEnding::Unplugged:
      return "unplugged";
    case GadgetEnding::TimedOut:
      return "timed-out";
    case GadgetEnding::Stopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// The loader is built from plan_, not from the moved-from parameter; this relies on plan_ being
// declared before loader_.
GadgetLoader::GadgetLoader(ConfigfsGadget gadget, std::string hidgNode, GadgetPlan plan)
    : gadget_(std::move(gadget)),
      hidgNode_(std::move(hidgNode)),
      plan_(std::move(plan)),
      loader_(plan_.loader) {
  for (const sim::Fault& f : plan_.faults) {
    if (f.kind == sim::FaultKind::ShortReply) {
      throw std::invalid_argument(
          "a short reply cannot travel through a USB gadget: the host's kernel drops input "
          "reports shorter than the report descriptor's 64 bytes");
    }
  }
}

// Counts from start_, which Serve sets before any request can be logged.
std::uint64_t GadgetLoader::Us(Clock::time_point t) const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(t - start_).count());
}

bool GadgetLoader::Pause(int stopFd, std::chrono::milliseconds ms) {
  const Clock::time_point until = Clock::now() + ms;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    pollfd stop{stopFd, POLLIN, 0};
    // A signal handler's interruption (EINTR) goes round again with only the remaining time, so
    // the pause is not lengthened.
    const int ready = ::poll(&stop, 1, PollTimeoutMs(now, until));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
  }
}

// The order matters: other gadgets are pulled first, then the fault is matched against the
// loader's state before this request, and the request is logged before the loader acts on it.
bool GadgetLoader::OnRequest(const Report& request, Clock::time_point now) {
  const std::uint32_t k = requests_++;
  for (OtherUnplug& other : plan_.otherUnplugs)
    if (other.request == k) other.gadget.Unbind();
  const sim::Fault* fault = sim::FaultFor(plan_.faults, requestCounter_.See(k, loader_, request));
  const std::optional<sim::FaultKind> kind =
      fault != nullptr ? std::optional<sim::FaultKind>{fault->kind} : std::nullopt;
  log_.push_back(LogEntry{Us(now), true, k, kind, request});
  // The loader never sees this request, so its flash stays as the earlier requests left it.
  if (kind == sim::FaultKind::Unplug) {
    unplugged_ = true;
    return true;
  }

  const bool wasRunning = loader_.runRequested();
  const std::optional<Report> reply = loader_.OnRequest(request);
  // Only the change to running ends the service, and no reply to that request is queued.
  if (!wasRunning && loader_.runRequested()) return true;
  // With NoReply the loader has already carried out the request; only its answer is lost.
  if (!reply || kind == sim::FaultKind::NoReply) return false;

  // Due after the loader's processing time; a late reply adds its delay to that.
  Outgoing out{now + std::chrono::microseconds{loader_.lastProcessingUs()}, k, kind, *reply};
  std::vector<Outgoing> queued;
  if (kind == sim::FaultKind::LateReply) {
    out.due += std::chrono::milliseconds{fault->delayMs};
  } else if (kind == sim::FaultKind::WrongEcho) {
    auto payload = Payload(out.bytes);
    PutLe16(payload, kOffChecksumEcho,
            static_cast<std::uint16_t>(GetLe16(payload, kOffChecksumEcho) + 1));
  } else if (kind == sim::FaultKind::StaleReply) {
    // A copy numbered two lower goes out ahead of the right reply: 5 before 7. Both have the same
    // due time, so the insertion below keeps that order.
    Outgoing stale = out;
    auto payload = Payload(stale.bytes);
    PutLe32(payload, kOffPacketNumber, GetLe32(payload, kOffPacketNumber) - 2);
    queued.push_back(stale);
  } else if (kind == sim::FaultKind::DuplicateReply) {
    queued.push_back(out);
  }
  queued.push_back(out);
  // A reply delayed to 900 ms lands behind one due at 20 ms, so the front is the earliest, as
  // Serve expects.
  for (Outgoing& o : queued) {
    // Stable by due time: replies due at once keep their order.
    const auto at = std::upper_bound(
        outgoing_.begin(), outgoing_.end(), o.due,
        [](Clock::time_point due, const Outgoing& queuedReply) { return due < queuedReply.due; });
    outgoing_.insert(at, std::move(o));
  }
  return false;
}

GadgetEnding GadgetLoader::Serve(int stopFd) {
  start_ = Clock::now();
  const Clock::time_point deadline = start_ + plan_.limit;
  gadget_.Bind();

  UniqueFd node;
  for (const Clock::time_point until = Clock::now() + kNodeWait;;) {
    node = UniqueFd(::open(hidgNode_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (node) break;
    // Only a node that does not exist yet is worth retrying; other errors throw at once.
    if (errno != ENOENT || Clock::now() >= until) {
      throw std::system_error(errno, std::generic_category(), "cannot open " + hidgNode_);
    }
    if (!Pause(stopFd, kNodeRetry)) return GadgetEnding::Stopped;
  }

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return GadgetEnding::TimedOut;
    const bool replyDue = !outgoing_.empty() && outgoing_.front().due <= now;
    Clock::time_point wakeAt = deadline;
    // Sleeps no longer than until the next reply is due. One already due needs no timer, as
    // POLLOUT wakes the poll; asking for POLLOUT with nothing due would make a writable node wake
    // it over and over.
    if (!outgoing_.empty() && !replyDue) wakeAt = std::min(wakeAt, outgoing_.front().due);
    pollfd fds[2] = {{stopFd, POLLIN, 0},
                     {node.get(), static_cast<short>(POLLIN | (replyDue ? POLLOUT : 0)), 0}};
    const int ready = ::poll(fds, 2, PollTimeoutMs(now, wakeAt));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) return GadgetEnding::Stopped;

    if ((fds[1].revents & POLLOUT) != 0 && replyDue) {
      const Outgoing& out = outgoing_.front();
      // Byte 0 of a Report is not part of the payload and does not travel through the node; the
      // read below likewise fills from byte 1 and leaves byte 0 zero.
      const ssize_t n = ::write(node.get(), out.bytes.data() + 1, kPayloadSize);
      // The reply leaves the queue only once written whole; after EAGAIN it stays in front for the
      // next round.
      if (n == static_cast<ssize_t>(kPayloadSize)) {
        log_.push_back(LogEntry{Us(Clock::now()), false, out.index, out.fault, out.bytes});
        outgoing_.erase(outgoing_.begin());
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "cannot write to " + hidgNode_);
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      Report request{};
      const ssize_t n = ::read(node.get(), request.data() + 1, kPayloadSize);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + hidgNode_);
      }
      // Only whole output reports are requests, as for the emulated loader on every bus.
      if (n == static_cast<ssize_t>(kPayloadSize) && OnRequest(request, Clock::now())) break;
    }
  }

  // The loader leaves the bus: pulled by the plan, or restarting into the application.
  node.Reset();
  // Replies still queued are dropped here, as from a device that has left the bus.
  gadget_.Unbind();
  if (unplugged_) return GadgetEnding::Unplugged;
  if (!plan_.padReturn) return GadgetEnding::PadGone;
  if (!Pause(stopFd, *plan_.padReturn)) return GadgetEnding::Stopped;
  // Must come between Unbind and Bind, so that the host enumerates the new identity.
  gadget_.SetIdentity(plan_.gamepad);
  gadget_.Bind();
  return GadgetEnding::PadReturned;
}

}  // namespace padwright::vmtest
