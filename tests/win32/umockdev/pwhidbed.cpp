// The device side of the Windows program's story on wine's HID stack: the pad's loader (and,
// after RunAprom, the pad under its normal identity) behind emulated /dev/hidrawN nodes.
//
//   pwhidbed [--edition second|third] [--pad VID:PID]
//
// --pad: the pad's identity under its normal firmware, as the program under test was built with
// (hexadecimal; by default this build's own).
// Runs under libumockdev-preload.so.0. Prints "ready UMOCKDEV_DIR" first: wine's processes
// started with that directory and the same preload see the emulated nodes. Then takes one command
// per line on stdin and answers each with one line; events arrive as lines of their own:
//
//   plug loader | plug pad          -> "plugged loader|pad /dev/hidrawN"
//   plug other VID:PID              -> "plugged other /dev/hidrawN": some other HID device
//   unplug loader|pad               -> "unplugged loader|pad 1", or "... 0" where it was not
//   plugged unplug other                    -> "unplugged other": all of them unplug-one other ->
//   "unplugged other 1": the one plugged last; "... 0": none unplug other VID:PID            ->
//   "unplugged other VID:PID": the others of that identity unplug-loader-at BYTES          ->
//   "armed": the loader is pulled once BYTES are programmed,
//                                      event "unplugged loader at N"
//   return-after-run MILLISECONDS   -> "armed": after RunAprom the loader goes and the pad comes
//                                      back that much later, events "unplugged loader",
//                                      "plugged pad /dev/hidrawN"
//   return-after-run never          -> "armed": after RunAprom the loader goes, the pad never
//                                      comes back
//   status                          -> "status requests N programmed N runaprom 0|1 image N
//                                      other-writes N" (image: the size of the edition's image
//                                      in bytes; other-writes: reports written to the devices
//                                      plugged as "other")
//   ioctls                          -> "ioctls" and the requests no device knew, in hex
//
// Event "runaprom flash ok" (or "runaprom flash differs at OFFSET") when the loader is told to
// run the new firmware: its flash is compared with the edition's image then. Ends on "quit" or
// at the end of its input.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "sim/Cipher.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright::winetest {
namespace {

using testing::EmulatedHidraw;
using testing::HidrawDeviceSetup;
using testing::HidrawNode;
using testing::HidrawTestbed;
using testing::OwnedFd;
using Clock = std::chrono::steady_clock;

// "VID:PID" in hexadecimal.
std::optional<UsbIdentity> ParseIdentity(const std::string& text) {
  unsigned vid = 0;
  unsigned pid = 0;
  if (std::sscanf(text.c_str(), "%x:%x", &vid, &pid) != 2 || vid > 0xFFFF || pid > 0xFFFF) {
    return std::nullopt;
  }
  return UsbIdentity{static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid)};
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What the loader's handler on umockdev's worker thread has to tell the main thread.
class Signals {
 public:
  Signals() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_.get() < 0) throw std::runtime_error("eventfd failed");
  }
  int fd() const { return fd_.get(); }
  void Raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
  }
  void Drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &count, sizeof count);
  }

 private:
  OwnedFd fd_;
};

class Bed {
 public:
  Bed(const EditionProfile& edition, UsbIdentity pad)
      : edition_(edition), pad_(pad), loader_(LoaderConfigOf(edition)) {
    const std::vector<std::string> lines = SplitLines(edition.hexText);
    if (!image_.Load(lines)) throw std::runtime_error("the edition's image does not load");
  }

  int Run() {
    Say("ready " + bed_.rootDir());
    std::string pending;
    bool open = true;
    while (open) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, TimeoutMs());
      if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
      if (fds[1].revents & POLLIN) {
        signals_.Drain();
        HandleLoaderNews();
      }
      if (padDue_ && Clock::now() >= *padDue_) {
        padDue_.reset();
        Say("plugged pad " + PlugPad().devnode());
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          open = Command(line);
        }
      }
    }
    return 0;
  }

 private:
  static sim::LoaderConfig LoaderConfigOf(const EditionProfile& edition) {
    sim::LoaderConfig config;
    config.enciphered = edition.enciphered;
    return config;
  }

  int TimeoutMs() const {
    if (!padDue_) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*padDue_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
  }

  bool Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb, what;
    in >> verb >> what;
    if (verb == "plug" && what == "loader") {
      Say("plugged loader " + PlugLoader().devnode());
    } else if (verb == "plug" && what == "pad") {
      Say("plugged pad " + PlugPad().devnode());
    } else if (verb == "plug" && what == "other") {
      std::string identity;
      in >> identity;
      if (const std::optional<UsbIdentity> other = ParseIdentity(identity)) {
        others_.push_back(&Plug(other->vendorId, other->productId));
        Say("plugged other " + others_.back()->devnode());
      } else {
        Say("error plug other wants VID:PID");
      }
    } else if (verb == "unplug" && (what == "loader" || what == "pad")) {
      EmulatedHidraw* device = what == "loader" ? loaderNode_ : padNode_;
      const bool there = device != nullptr && device->plugged();
      if (there) bed_.Unplug(*device);
      // A pad still to come back comes no more: it would turn up in the next story.
      if (what == "pad") padDue_.reset();
      Say("unplugged " + what + (there ? " 1" : " 0"));
    } else if (verb == "unplug-one" && what == "other") {
      const bool there = !others_.empty();
      if (there) {
        bed_.Unplug(*others_.back());
        others_.pop_back();
      }
      Say(std::string("unplugged other ") + (there ? "1" : "0"));
    } else if (verb == "unplug" && what == "other") {
      std::string identity;
      in >> identity;
      std::optional<UsbIdentity> only;
      if (!identity.empty()) {
        only = ParseIdentity(identity);
        if (!only) {
          Say("error unplug other wants VID:PID");
          return true;
        }
      }
      std::vector<EmulatedHidraw*> kept;
      for (EmulatedHidraw* device : std::exchange(others_, {})) {
        if (only && (device->setup().vendorId != only->vendorId ||
                     device->setup().productId != only->productId)) {
          kept.push_back(device);
        } else {
          bed_.Unplug(*device);
        }
      }
      others_ = std::move(kept);
      Say(only ? "unplugged other " + identity : std::string("unplugged other"));
    } else if (verb == "unplug-loader-at") {
      const std::lock_guard lock(mutex_);
      unplugAt_ = static_cast<std::uint32_t>(std::stoul(what));
      Say("armed");
    } else if (verb == "return-after-run") {
      returnAfter_ = std::chrono::milliseconds(what == "never" ? 0 : std::stoul(what));
      padReturns_ = what != "never";
      Say("armed");
    } else if (verb == "status") {
      std::size_t otherWrites = 0;
      for (const EmulatedHidraw* device : others_) otherWrites += device->Writes().size();
      const std::lock_guard lock(mutex_);
      Say("status requests " + std::to_string(loader_.requestsHandled()) + " programmed " +
          std::to_string(loader_.programmedBytes()) + " runaprom " +
          (loader_.runRequested() ? "1" : "0") + " image " + std::to_string(image_.size()) +
          " other-writes " + std::to_string(otherWrites));
    } else if (verb == "ioctls") {
      std::string list = "ioctls";
      std::vector<const EmulatedHidraw*> nodes(others_.begin(), others_.end());
      nodes.push_back(loaderNode_);
      nodes.push_back(padNode_);
      for (const EmulatedHidraw* node : nodes) {
        if (node == nullptr) continue;
        for (const unsigned long request : node->UnknownIoctls()) {
          char hex[32];
          std::snprintf(hex, sizeof hex, " %lx", request);
          list += hex;
        }
      }
      Say(list);
    } else if (verb == "quit") {
      return false;
    } else {
      Say("error unknown command: " + line);
    }
    return true;
  }

  // Every plug brings a loader fresh from reset.
  EmulatedHidraw& PlugLoader() {
    {
      const std::lock_guard lock(mutex_);
      loader_ = sim::EmulatedLoader(LoaderConfigOf(edition_));
      runSeen_ = false;
    }
    loaderNode_ = &Plug(LoaderVid, LoaderPid,
                        [this](EmulatedHidraw& self, std::span<const std::uint8_t> request) {
                          OnRequest(self, request);
                        });
    return *loaderNode_;
  }

  EmulatedHidraw& PlugPad() {
    padNode_ = &Plug(pad_.vendorId, pad_.productId);
    return *padNode_;
  }

  // wine's winedevice.exe opens the nodes as a session leader without O_NOCTTY: FIFO nodes.
  EmulatedHidraw& Plug(std::uint16_t vid, std::uint16_t pid,
                       EmulatedHidraw::WriteHandler onWrite = {}) {
    return bed_.Plug(HidrawDeviceSetup(vid, pid).Node(HidrawNode::Fifo), std::move(onWrite));
  }

  // On umockdev's worker thread.
  void OnRequest(EmulatedHidraw& self, std::span<const std::uint8_t> request) {
    const std::lock_guard lock(mutex_);
    if (std::optional<Report> reply = loader_.OnRequest(request)) {
      self.QueueInput(std::span<const std::uint8_t>(*reply).subspan(1));
    }
    const bool crossed = unplugAt_ && loader_.programmedBytes() >= *unplugAt_;
    if (crossed || (loader_.runRequested() && !runSeen_)) signals_.Raise();
  }

  // On the main thread.
  void HandleLoaderNews() {
    bool run = false;
    std::optional<std::uint32_t> pulledAt;
    std::string flash;
    {
      const std::lock_guard lock(mutex_);
      if (unplugAt_ && loader_.programmedBytes() >= *unplugAt_) {
        pulledAt = loader_.programmedBytes();
        unplugAt_.reset();
      }
      if (loader_.runRequested() && !runSeen_) {
        runSeen_ = true;
        run = true;
        flash = CompareFlash();
      }
    }
    if (pulledAt && loaderNode_ != nullptr) {
      bed_.Unplug(*loaderNode_);
      Say("unplugged loader at " + std::to_string(*pulledAt));
    }
    if (run) {
      Say("runaprom flash " + flash);
      if (returnAfter_ && loaderNode_ != nullptr) {
        bed_.Unplug(*loaderNode_);
        Say("unplugged loader");
        if (padReturns_) padDue_ = Clock::now() + *returnAfter_;
      }
    }
  }

  // The flash against the image, as the loader has written it (deciphered).
  std::string CompareFlash() const {
    const auto image = image_.bytes();
    std::vector<std::uint8_t> expected(image.begin(), image.end());
    if (edition_.enciphered) sim::DecipherBytes(image_.startAddress(), expected);
    const auto flash = loader_.aprom();
    if (expected.empty() || image_.startAddress() + expected.size() > flash.size()) {
      return "differs at 0";
    }
    for (std::size_t k = 0; k < expected.size(); ++k) {
      if (flash[image_.startAddress() + k] != expected[k]) {
        return "differs at " + std::to_string(image_.startAddress() + k);
      }
    }
    return "ok";
  }

  const EditionProfile& edition_;
  const UsbIdentity pad_;
  FirmwareImage image_;

  std::mutex mutex_;  // guards the loader and what the worker thread reads
  sim::EmulatedLoader loader_;
  std::optional<std::uint32_t> unplugAt_;
  bool runSeen_ = false;
  Signals signals_;

  EmulatedHidraw* loaderNode_ = nullptr;
  EmulatedHidraw* padNode_ = nullptr;
  std::vector<EmulatedHidraw*> others_;
  std::optional<std::chrono::milliseconds> returnAfter_;
  bool padReturns_ = true;
  std::optional<Clock::time_point> padDue_;
  // Last, so it goes first: no call from umockdev's worker thread outlives the loader.
  HidrawTestbed bed_;
};

}  // namespace
}  // namespace padwright::winetest

int main(int argc, char** argv) {
  using namespace padwright;
  const EditionProfile* edition = &SecondEdition();
  UsbIdentity pad = GamepadIdentity();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--edition" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "third") {
        edition = &ThirdEdition();
      } else if (name != "second") {
        std::fprintf(stderr, "unknown edition %s\n", name.c_str());
        return 2;
      }
    } else if (arg == "--pad" && i + 1 < argc) {
      const std::optional<UsbIdentity> given = winetest::ParseIdentity(argv[++i]);
      if (!given) {
        std::fprintf(stderr, "--pad wants VID:PID in hexadecimal\n");
        return 2;
      }
      pad = *given;
    } else {
      std::fprintf(stderr, "usage: %s [--edition second|third] [--pad VID:PID]\n", argv[0]);
      return 2;
    }
  }
  try {
    winetest::Bed bed(*edition, pad);
    return bed.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pwhidbed: %s\n", e.what());
    return 1;
  }
}
