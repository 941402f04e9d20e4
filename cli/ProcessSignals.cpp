// What a request from outside does, whichever way the system delivers it.
#include "cli/ProcessSignals.h"

#include <stdexcept>

namespace padwright::cli {

namespace {

// The instance the handlers reach; set while one exists.
std::atomic<ProcessSignals*> g_active{nullptr};

}  // namespace

ProcessSignals::ProcessSignals() {
  static_assert(std::atomic<ProcessSignals*>::is_always_lock_free);
  static_assert(std::atomic<const WakeEvent*>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
  ProcessSignals* expected = nullptr;
  // Registered before the handlers are installed, so a request that arrives at once already finds
  // the instance.
  if (!g_active.compare_exchange_strong(expected, this))
    throw std::logic_error("signal handling is installed twice");
  InstallHandlers();
}

ProcessSignals::~ProcessSignals() {
  // The reverse of the constructor: handlers go first, then the pointer they use.
  RemoveHandlers();
  g_active.store(nullptr);
}

void ProcessSignals::ArmImmediateStop(std::string warning, std::string out, std::string err,
                                      int exitCode) {
  // Lowered while the texts change, because Stop reads them only when it finds `armed_` set; it is
  // raised again once all four values are in place.
  armed_.store(false);
  warning_ = std::move(warning);
  out_ = std::move(out);
  err_ = std::move(err);
  exitCode_ = exitCode;
  armed_.store(true);
}

void ProcessSignals::Disarm() {
  armed_.store(false);
}

void ProcessSignals::OnStopRequest() {
  if (ProcessSignals* self = g_active.load()) self->Stop();
}

void ProcessSignals::OnResize() {
  if (ProcessSignals* self = g_active.load()) self->resized_.store(true);
}

void ProcessSignals::Stop() {
  // Counts from construction, not from arming, so after an earlier unarmed request the next armed
  // one already ends the process.
  const int count = ++requests_;
  stop_.Request();
  wake_.Signal();
  if (const WakeEvent* forward = forward_.load()) forward->Signal();
  // Unarmed, a request does no more than set the stop request and raise the wake-ups, however
  // often it comes.
  if (!armed_.load()) return;
  if (count == 1) {
    WriteRaw(Stream::Err, warning_);
    return;
  }
  WriteRaw(Stream::Err, err_);
  WriteRaw(Stream::Out, out_);
  ExitAtOnce(exitCode_);
}

}  // namespace padwright::cli
