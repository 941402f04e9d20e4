/*
 * Plays the pad's loader and the person handling it, on two paths that share one mutex and one
 * condition variable. Requests reach OnRequest, which records each command and queues the emulated
 * loader's reply. A separate thread running Person sleeps until a pull is due or the loader was
 * told to run, then unplugs the node and may plug in a gamepad. The flags it sets stay set, so one
 * DeskPad covers a single plug, pull and return. PlugLoader must come first, because Person does
 * nothing before it except stop.
 */
#include "tests/web/DeskPad.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"
#include "sim/Cipher.h"

namespace padwright::web::testing {

namespace {

namespace fs = std::filesystem;

// Lets every user reach the testbed: its folder (where a browser's device monitor also keeps
// what it needs), sysfs, the nodes' links and the sockets behind the emulated nodes.
void OpenTestbed(const HidrawTestbed& bed) {
  const fs::path root = bed.rootDir();
  // This replaces the folder's mode, giving 1777 as on /tmp: everyone may create files, but only a
  // file's owner, the folder's owner or root may remove them.
  fs::permissions(root, fs::perms::all | fs::perms::sticky_bit);
  if (fs::exists(root / "ioctl")) {
    fs::permissions(root / "ioctl", fs::perms::all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root / "ioctl")) {
      fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    }
  }
}

// What stands behind an emulated node (a pseudo-terminal, root's).
fs::path NodeTarget(const HidrawTestbed& bed, const EmulatedHidraw& device) {
  return fs::read_symlink(bed.rootDir() + device.devnode());
}

// The command is read after skipping the report's first byte. A report of any other length counts
// as command 0, so it still takes a place in the request count.
std::uint32_t CommandOf(std::span<const std::uint8_t> report) {
  return report.size() == kReportSize ? GetLe32(report.subspan(1), kOffCommand) : 0;
}

}  // namespace

DeskPad::DeskPad(HidrawTestbed& bed, DeskPadSetup setup)
    : bed_(bed), setup_(std::move(setup)), loader_(setup_.loader), person_([this] { Person(); }) {}

DeskPad::~DeskPad() {
  {
    // The flag changes under the mutex so that Person cannot miss it between testing its condition
    // and going to sleep.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  person_.join();
}

void DeskPad::PlugLoader() {
  EmulatedHidraw& node = bed_.Plug(
      {LoaderVid, LoaderPid},
      [this](EmulatedHidraw& device, std::span<const std::uint8_t> r) { OnRequest(device, r); });
  // Permissions are settled before plugged_ is set, so Person cannot unplug the node while they
  // are being changed.
  Plugged(node, setup_.lockLoader);
  {
    const std::lock_guard lock(mutex_);
    loaderNode_ = &node;
    plugged_ = true;
  }
  changed_.notify_all();
}

void DeskPad::PullLoader() {
  {
    const std::lock_guard lock(mutex_);
    pullDue_ = true;
  }
  changed_.notify_all();
  WaitPulled(std::chrono::seconds(10));
}

void DeskPad::Plugged(EmulatedHidraw& device, bool locked) {
  if (!setup_.openToEveryone) return;
  // Repeated at each plug, since it reaches only the entries that exist at that moment.
  OpenTestbed(bed_);
  const fs::path target = NodeTarget(bed_, device);
  if (locked) {
    // With no mode bits left, ordinary users are refused while root still gets through.
    fs::permissions(target, fs::perms::none);
  } else {
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write);
  }
}

void DeskPad::OnRequest(EmulatedHidraw& device, std::span<const std::uint8_t> report) {
  bool slow = false;
  {
    // The count before this request is its 0-based index: slowWrite 2 delays the third. The sleep
    // comes after the mutex is released, so the waits and getters go on meanwhile.
    const std::lock_guard lock(mutex_);
    slow = setup_.slowWrite && commands_.size() == *setup_.slowWrite;
  }
  // The program's write() returns only once this handler has: a device slow to take a report.
  if (slow) std::this_thread::sleep_for(setup_.slowWriteMs);
  {
    // State is tested afresh, as a pull may have come during the sleep; such a report is neither
    // recorded nor answered.
    const std::lock_guard lock(mutex_);
    if (pullDue_ || pulled_) return;  // the cable is on its way out: nothing answers
    commands_.push_back(CommandOf(report));
    // With pullAfter 3, requests one to three reach the loader. The fourth makes the size 4, is
    // recorded but never handed to the loader, and so cannot change its flash.
    if (setup_.pullAfter && commands_.size() > *setup_.pullAfter) {
      pullDue_ = true;
    } else if (const std::optional<Report> reply = loader_.OnRequest(report)) {
      device.QueueReport(*reply);
    }
  }
  changed_.notify_all();
}

void DeskPad::Person() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [this] { return stop_ || (plugged_ && (pullDue_ || loader_.runRequested())); });
  if (stop_) return;
  EmulatedHidraw& loader = *loaderNode_;
  // Decided once under the lock: when a pull and a run request are both pending, the pull wins and
  // no gamepad follows.
  const bool restart = !pullDue_;
  // The mutex is free during Unplug and Plug, so an OnRequest still under way can finish.
  lock.unlock();
  bed_.Unplug(loader);
  lock.lock();
  pulled_ = true;
  changed_.notify_all();
  if (!restart || !setup_.padReturn) return;
  // Only stop_ ends this delay early; the destructor need not sit out padReturn.
  if (changed_.wait_for(lock, *setup_.padReturn, [this] { return stop_; })) return;
  lock.unlock();
  // The pad comes back as a gamepad in the socket the loader left.
  const UsbIdentity pad = GamepadIdentity();
  EmulatedHidraw& back = bed_.Plug(
      padwright::testing::HidrawDeviceSetup(pad.vendorId, pad.productId).Port(loader.port()));
  Plugged(back, false);
  lock.lock();
  padBack_ = true;
  changed_.notify_all();
}

bool DeskPad::WaitRunRequested(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return loader_.runRequested(); });
}

bool DeskPad::WaitPadBack(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return padBack_; });
}

// Also true once the loader left to restart, since Person sets pulled_ on both paths.
bool DeskPad::WaitPulled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return pulled_; });
}

// Returns a copy taken under the mutex, so later writes do not change it.
std::vector<std::uint8_t> DeskPad::Flash() {
  const std::lock_guard lock(mutex_);
  const std::span<const std::uint8_t> flash = loader_.aprom();
  return {flash.begin(), flash.end()};
}

unsigned DeskPad::requests() {
  const std::lock_guard lock(mutex_);
  return static_cast<unsigned>(commands_.size());
}

bool DeskPad::runRequested() {
  const std::lock_guard lock(mutex_);
  return loader_.runRequested();
}

unsigned DeskPad::RequestsOf(std::uint32_t command) {
  const std::lock_guard lock(mutex_);
  unsigned count = 0;
  for (const std::uint32_t c : commands_) count += c == command ? 1 : 0;
  return count;
}

sim::LoaderConfig LoaderFor(const EditionProfile& edition, std::uint8_t version) {
  sim::LoaderConfig config;
  config.enciphered = edition.enciphered;
  if (version != 0) config.version = version;
  return config;
}

bool FlashHoldsTheImage(DeskPad& pad, const EditionProfile& edition) {
  FirmwareImage image;
  // An empty image fails here; otherwise comparing zero bytes would count as a match.
  if (!image.Load(SplitLines(edition.hexText)) || image.size() == 0) return false;
  std::vector<std::uint8_t> expected(image.bytes().begin(), image.bytes().end());
  // The edition's bytes are enciphered but the loader stores them in plain form, so the
  // expectation is deciphered from the same start address.
  if (edition.enciphered) sim::DecipherBytes(image.startAddress(), expected);
  const std::vector<std::uint8_t> flash = pad.Flash();
  // Must precede the comparison, which reads that far: an image of 1000 bytes at address 256 needs
  // at least 1256 bytes of flash.
  if (flash.size() < image.startAddress() + expected.size()) return false;
  return std::equal(expected.begin(), expected.end(),
                    flash.begin() + static_cast<std::ptrdiff_t>(image.startAddress()));
}

}  // namespace padwright::web::testing
