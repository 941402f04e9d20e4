// A private X server for end-to-end tests of the window programs: Xvfb on a free display, the
// programs started as child processes with an environment of the test's choosing, their window
// found by its title and read back pixel by pixel, and real clicks through xdotool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

struct _XDisplay;

namespace padwright::testing {

// A child process. Its output goes to a file; destroying the object ends it (SIGTERM, then
// SIGKILL) if it still runs.
class ChildProcess {
 public:
  // Starts `argv[0]` (searched in PATH when it has no slash) with exactly `env`; `passAsFd3`,
  // when given, is the child's descriptor 3. Throws std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& logPath, int passAsFd3 = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the process to end, at most `timeout`; its exit status as from waitpid, or nullopt
  // when it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool running();
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string logPath_;
};

// The environment of this process less the variables named (and less LD_PRELOAD), plus `extra`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra,
                                         const std::vector<std::string>& drop = {});

class XvfbServer {
 public:
  // Starts Xvfb on a display it picks itself, with one screen of `screen` ("WIDTHxHEIGHTxDEPTH");
  // throws std::runtime_error when it does not come up.
  explicit XvfbServer(const std::string& logDir, const std::string& screen = "1280x1024x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"

  // The top-level window whose title is `title`, once it is mapped; 0 when none is within the
  // time.
  unsigned long FindWindow(const std::string& title, std::chrono::milliseconds timeout);
  // The mapped top-level windows whose title is `title`, lowest first.
  std::vector<unsigned long> WindowsTitled(const std::string& title);
  // The window's content as it is on the screen now (RGB32), or a null image.
  QImage Capture(unsigned long window);
  // A real click of the left button at (x, y) in the window, through xdotool.
  bool Click(unsigned long window, int x, int y);
  // Gives the window the keyboard focus and types `keys` (xdotool key names, e.g. "Return",
  // "KP_Enter") as real key presses.
  bool Key(unsigned long window, const std::string& keys);
  // Where the window's content lies on the screen; an empty rectangle when it is gone.
  QRect Geometry(unsigned long window);
  // What a window manager sends when the user presses the close box: WM_DELETE_WINDOW.
  bool RequestClose(unsigned long window);
  // Lays a black window over the whole of `window` for a moment and takes it away again, as
  // another program's window would: what it covered shows black until `window` paints it anew.
  bool CoverAndUncover(unsigned long window);

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
  std::string logDir_;
  _XDisplay* connection_ = nullptr;
};

}  // namespace padwright::testing
