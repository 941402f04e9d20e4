/*
 * Runs programs under test on a private X server and looks at their windows from outside.
 * ChildProcess starts a program with its output going to a log file, and ends and reaps it on
 * destruction. XvfbServer builds on it: it starts Xvfb, learns the display number through a pipe,
 * and opens its own Xlib connection. A caller then finds a window by title and passes its id to
 * the methods that capture, cover, click, type or close. Mouse and keyboard input is produced by
 * short xdotool runs, while the rest goes through the shared connection.
 */
#include "tests/qt/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <QSysInfo>

extern char** environ;

namespace padwright::testing {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPollInterval{50};

// A spawn set-up that closes the child's inherited descriptors: the test process holds the
// emulated devices' terminals, and a child keeping one open would keep a pulled device alive.
class SpawnActions {
 public:
  // The child carries out these actions in the order they are added. Standard error is duplicated
  // from descriptor 1 after the log is opened there, and passAsFd3 is copied to 3 before the
  // closing step would remove it. It must not be 0, 1 or 2, as those have been replaced by then.
  SpawnActions(const std::string& logPath, int passAsFd3) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    if (passAsFd3 >= 0) posix_spawn_file_actions_adddup2(&actions_, passAsFd3, 3);
    // Closes everything from 4 up when descriptor 3 is in use, otherwise from 3 up.
    posix_spawn_file_actions_addclosefrom_np(&actions_, passAsFd3 >= 0 ? 4 : 3);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The pointers borrow from the given strings, which must stay alive and unchanged while the result
// is used. The closing null is the end mark that argv and envp need.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logPath, int passAsFd3) {
  const SpawnActions actions(logPath, passAsFd3);
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> envp = CStrings(env);
  pid_t pid = -1;
  // Looks the program up in PATH. The error comes back as the return value and not in errno, hence
  // strerror(rc).
  const int rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), envp.data());
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  return pid;
}

// An entry without '=' is returned whole, since substr then takes everything.
std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

// ---- ChildProcess ---------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& logPath,
                           int passAsFd3)
    : logPath_(logPath) {
  pid_ = Spawn(argv, env, logPath, passAsFd3);
  // The pidfd becomes readable when the child exits, which lets WaitForExit wait with a timeout.
  // It is -1 if the kernel does not offer the call.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  // running() also reaps a child that has ended. The signals therefore go out only while the pid
  // is still held by this child, never to another process that was given the same number.
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!WaitForExit(milliseconds(3000))) {
      ::kill(pid_, SIGKILL);
      // Waits again after SIGKILL so that the child is reaped and does not stay behind as a
      // zombie.
      WaitForExit(milliseconds(3000));
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Gives the raw wait status, to be read with WIFEXITED and WEXITSTATUS, or nothing if the child
// has not ended in time. A child can be reaped only once, so the status is kept and later calls
// return it at once.
std::optional<int> ChildProcess::WaitForExit(milliseconds timeout) {
  if (status_) return status_;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return std::nullopt;
  }
  int status = 0;
  // With a pidfd, poll has just reported the exit and waitpid does not block. Without one nothing
  // is known yet, so WNOHANG keeps the call from hanging.
  if (::waitpid(pid_, &status, pidfd_ >= 0 ? 0 : WNOHANG) == pid_) status_ = status;
  return status_;
}

bool ChildProcess::running() {
  return !WaitForExit(milliseconds(0)).has_value();
}

// Reads what has been written so far, also while the child is running; a log that cannot be opened
// gives an empty string.
std::string ChildProcess::Log() const {
  std::ifstream in(logPath_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names in extra are dropped from the inherited entries first, so a variable never appears twice:
// with "DISPLAY=:5" in extra, the inherited DISPLAY goes. LD_PRELOAD is not inherited, but one
// given in extra is still passed on.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra,
                                         const std::vector<std::string>& drop) {
  std::vector<std::string> dropped = drop;
  dropped.push_back("LD_PRELOAD");
  for (const std::string& e : extra) dropped.push_back(NameOf(e));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool keep = true;
    for (const std::string& name : dropped) keep = keep && NameOf(entry) != name;
    if (keep) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// ---- XvfbServer -----------------------------------------------------------------------------

XvfbServer::XvfbServer(const std::string& logDir, const std::string& screen) : logDir_(logDir) {
  // Close-on-exec keeps both ends out of other programs started meanwhile. The child gets the
  // write end as descriptor 3.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Xvfb writes the display number it took to descriptor 3 once it accepts connections.
  try {
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                             "-nolisten", "tcp", "-noreset"},
                    EnvironmentWith({}), logDir + "/Xvfb.log", fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so if Xvfb dies early, read returns 0 and the loop
  // ends without waiting for the 20 seconds. Otherwise "99" and a newline give the display ":99".
  std::string number;
  const Clock::time_point deadline = Clock::now() + milliseconds(20000);
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  // From here on a throw also stops Xvfb: server_ is already constructed, so its destructor runs
  // although this object's does not.
  if (number.empty()) throw std::runtime_error("Xvfb did not come up; see " + logDir + "/Xvfb.log");
  display_ = ":" + number;
  connection_ = XOpenDisplay(display_.c_str());
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to Xvfb on " + display_);
}

// The body runs before the members are destroyed, so the connection is closed while the server is
// still up. The other way round, Xlib would meet a broken connection.
XvfbServer::~XvfbServer() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
}

// Looks only at direct children of the root window, which is where top-level windows are when no
// window manager puts them inside frames. Windows that are not viewable are left out.
std::vector<unsigned long> XvfbServer::WindowsTitled(const std::string& title) {
  const Atom netWmName = XInternAtom(connection_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(connection_, "UTF8_STRING", False);
  std::vector<unsigned long> found;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children, &count) ==
      0) {
    return found;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(connection_, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 1024 bytes of title are read; a longer title would
    // be cut and not match.
    if (XGetWindowProperty(connection_, children[i], netWmName, 0, 256, False, utf8, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      if (std::string(reinterpret_cast<char*>(data), items) == title) found.push_back(children[i]);
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Looks before it checks the deadline, so a zero timeout still searches once. Returns 0, which is
// no valid window id, when nothing turns up. Of several matches the first is the lowest in the
// stacking order.
unsigned long XvfbServer::FindWindow(const std::string& title, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const std::vector<unsigned long> found = WindowsTitled(title);
    if (!found.empty()) return found.front();
    if (Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Returns a null image when the window's attributes or pixels cannot be read.
QImage XvfbServer::Capture(unsigned long window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(connection_, window, &attributes) == 0) return QImage();
  XImage* image = XGetImage(connection_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return QImage();
  QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
      image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
      QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
    // The server's pixels are laid out as QImage's RGB32 already.
    for (int y = 0; y < attributes.height; ++y) {
      // Copied row by row because the two images may pad their rows differently.
      std::memcpy(out.scanLine(y),
                  image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(attributes.width) * 4);
    }
    XDestroyImage(image);
    return out;
  }
  // The slow way for other layouts: XGetPixel takes care of byte order and pixel size. A pixel
  // 0x336699 is split into 0x33, 0x66 and 0x99.
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out.setPixel(x, y,
                   qRgb(static_cast<int>((pixel & image->red_mask) >> 16),
                        static_cast<int>((pixel & image->green_mask) >> 8),
                        static_cast<int>(pixel & image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return out;
}

// Lays a black window exactly over the given one and removes it, so that the program has to paint
// its window again. The syncs wait for the server only, so a caller must still give the program
// time to repaint.
bool XvfbServer::CoverAndUncover(unsigned long window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(connection_, window, &attributes) == 0) return false;
  int x = 0;
  int y = 0;
  Window child = 0;
  const Window root = DefaultRootWindow(connection_);
  if (!XTranslateCoordinates(connection_, window, root, 0, 0, &x, &y, &child)) return false;
  XSetWindowAttributes cover{};
  // Keeps a window manager, if there is one, from moving or framing the cover.
  cover.override_redirect = True;
  cover.background_pixel = BlackPixel(connection_, DefaultScreen(connection_));
  const Window over =
      XCreateWindow(connection_, root, x, y, static_cast<unsigned>(attributes.width),
                    static_cast<unsigned>(attributes.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
  XMapRaised(connection_, over);
  XSync(connection_, False);
  std::this_thread::sleep_for(milliseconds(200));
  XDestroyWindow(connection_, over);
  XSync(connection_, False);
  return true;
}

// The position is relative to the window's top-left corner. True means that xdotool exited with 0,
// not that the program has handled the click.
bool XvfbServer::Click(unsigned long window, int x, int y) {
  // No --sync: it waits for the pointer to move, forever when it is there already.
  ChildProcess xdotool({"xdotool", "mousemove", "--window", std::to_string(window),
                        std::to_string(x), std::to_string(y), "click", "1"},
                       EnvironmentWith({"DISPLAY=" + display_}), logDir_ + "/xdotool.log");
  const std::optional<int> status = xdotool.WaitForExit(milliseconds(10000));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool XvfbServer::Key(unsigned long window, const std::string& keys) {
  // Without a window manager the focus is set directly (XSetInputFocus); the keys then go
  // through the XTEST extension like a keyboard's.
  ChildProcess xdotool({"xdotool", "windowfocus", std::to_string(window), "key", keys},
                       EnvironmentWith({"DISPLAY=" + display_}), logDir_ + "/xdotool.log");
  const std::optional<int> status = xdotool.WaitForExit(milliseconds(10000));
  // An empty status means xdotool did not finish in time; it is tested first because the macros
  // need a value. The ChildProcess destructor then ends the run.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The attributes give a position relative to the parent window, so the inner corner is translated
// to root coordinates. The result leaves out borders, and is an empty rectangle on failure.
QRect XvfbServer::Geometry(unsigned long window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(connection_, window, &attributes) == 0) return {};
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XTranslateCoordinates(connection_, window, DefaultRootWindow(connection_), 0, 0, &x, &y,
                            &child) == 0) {
    return {};
  }
  return {x, y, attributes.width, attributes.height};
}

// Asks politely, as a window manager does for its close button, so the program can run its own
// closing code. True says only that the message was sent; the window may stay open.
bool XvfbServer::RequestClose(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  const Status sent = XSendEvent(connection_, window, False, NoEventMask, &event);
  // Without the flush the message could stay in Xlib's buffer until some later request.
  XFlush(connection_);
  return sent != 0;
}

}  // namespace padwright::testing
