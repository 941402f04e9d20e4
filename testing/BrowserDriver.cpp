/*
 * Starts a Chromium process for tests and exchanges NUL-terminated JSON messages with it over two
 * pipes. Page operations such as Open, Evaluate and ClickAt come down to Send, which writes a
 * numbered command and has Await read until the reply with that number arrives; events met on the
 * way go through Keep into the console and request lists. Those lists therefore grow only while a
 * command is waiting for its reply. A test whose pages need HID devices constructs HidGrantPolicy
 * first, since its file has to be in place when the browser starts.
 */
#include "testing/BrowserDriver.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "editions/EditionProfile.h"

namespace padwright::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The limit for commands sent without a timeout of their own, including those Attach sends during
// a start.
constexpr auto kCommandTimeout = std::chrono::seconds(30);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
// How long a start may take before it counts as hung, and how many starts are tried.
constexpr auto kStartTimeout = std::chrono::seconds(10);
// Counts the first start too: with 3, a hang is followed by at most two more starts before Launch
// gives up.
constexpr int kStarts = 3;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// A command the browser did not answer in time.
class BrowserTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A pipe may take only part of a long message, so the loop goes on from `done` until the whole of
// it is written. A write interrupted by a signal is repeated.
void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("the browser's pipe is closed: " + std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
}

// Where Debian's Chromium reads the policies an administrator sets.
const std::filesystem::path kPolicyFolder = "/etc/chromium/policies/managed";
// Counts the processes that use the policy file (shared locks).
const std::filesystem::path kPolicyLock = "/tmp/padwright-test-hid-policy.lock";

// A JSON string comes out bare, since dump() would put quotes and escapes around it; other values
// come out as JSON text, such as 42 or null.
std::string Describe(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

// The path is fixed at compile time. Without the macro it is empty, which Start turns into an
// exception before it creates anything.
std::string BrowserCommand() {
#ifdef PADWRIGHT_CHROMIUM
  return PADWRIGHT_CHROMIUM;
#else
  return {};
#endif
}

// Under the testbed's preload library a start of the browser now and then leaves one of the
// processes it forks stuck before its exec: the preload library's open() waits for a lock that
// another of the browser's threads held at the fork. The browser then never finishes a navigation.
// So a start is proven by a navigation of its own, and a start that hangs is ended and made anew.
Browser::Browser(const BrowserOptions& options) : options_(options) {
  Launch();
}

// Tells two failures apart: Start returns false for a hang, which is tried again, and throws for
// anything else, which goes straight to the caller. Both paths run Stop first, so that the next
// start finds no process, descriptor or session of the last one.
void Browser::Launch() {
  for (int start = 1;; ++start) {
    bool started = false;
    try {
      started = Start();
    } catch (...) {
      Stop();  // a constructor that throws leaves no browser behind
      throw;
    }
    if (started) return;
    Stop();
    if (start == kStarts) {
      Fail("the browser hung each of the " + std::to_string(kStarts) + " times it was started");
    }
    std::fprintf(stderr, "the browser hung when it started; starting it again\n");
  }
}

// Builds a profile folder, the two pipes and the process, then has the browser navigate once. Each
// resource goes into its member as soon as it can, because after a failure Stop cleans up from the
// members alone.
bool Browser::Start() {
  const std::string command = BrowserCommand();
  if (command.empty()) Fail("no Chromium was found when the tests were configured");

  // mkdtemp writes the chosen name over the X's in this string, so it cannot be const.
  std::string folder = (std::filesystem::temp_directory_path() / "padwright-browser-XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) Fail("mkdtemp failed");
  profile_ = folder;
  // mkdtemp makes a folder that only its owner can enter; a browser running as another user could
  // not use its profile there without this.
  if (options_.user) {
    if (::chown(folder.c_str(), options_.user->first, options_.user->second) != 0) {
      Fail("cannot give the browser's profile to its user");
    }
  }

  // The browser reads from `commands` and writes to `replies`; index 0 is the reading end of each.
  // Close-on-exec keeps these descriptors out of other programs this process starts.
  std::array<int, 2> commands{};
  std::array<int, 2> replies{};
  if (::pipe2(commands.data(), O_CLOEXEC) != 0 || ::pipe2(replies.data(), O_CLOEXEC) != 0) {
    Fail("pipe2 failed");
  }

  const std::string log = (profile_ / "browser.log").string();
  // The arguments are put together before the fork, so the child only has to point at them.
  std::vector<std::string> args = {
      command,
      "--no-sandbox",
      "--remote-debugging-pipe",
      "--user-data-dir=" + (profile_ / "profile").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-breakpad",
      "--password-store=basic",
      "--window-size=" + std::to_string(options_.width) + "," + std::to_string(options_.height),
      "--force-device-scale-factor=" + std::to_string(options_.deviceScale),
  };
  if (options_.headless) args.push_back("--headless=new");
  // The caller's switches follow the built-in ones, and the page to open comes last.
  args.insert(args.end(), options_.switches.begin(), options_.switches.end());
  args.push_back("about:blank");

  // Parent and child both call setpgid, so the group exists whichever of them runs first. Close
  // relies on it when it signals -pid_. From here to execv the child leaves only by _exit, which
  // runs none of the exit handlers it shares with the parent.
  pid_ = ::fork();
  if (pid_ < 0) Fail("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Out of the way first: a pipe's end may itself be descriptor 3 or 4.
    const int in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    // Both ends are copied to 10 or above before either target is touched. If replies[1] were
    // descriptor 3, a direct dup2 of the command pipe onto 3 would close it before it could be
    // copied to 4.
    const int out = ::fcntl(replies[1], F_DUPFD_CLOEXEC, 10);
    // Descriptors made by dup2 lack close-on-exec, so 3 and 4 survive execv while the copies at 10
    // and above close.
    if (in < 0 || out < 0 || ::dup2(in, 3) != 3 || ::dup2(out, 4) != 4) _exit(126);
    // Opened while the child still has the parent's rights, then handed to the browser's user
    // below. If it cannot be opened, the browser keeps the parent's standard error.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd >= 0) ::dup2(logFd, 2);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    if (options_.user) {
      if (logFd >= 0 && ::fchown(logFd, options_.user->first, options_.user->second) != 0)
        _exit(126);
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. A failed step ends the child rather than letting the browser run with more rights
      // than asked for.
      if (::setgroups(0, nullptr) != 0 || ::setgid(options_.user->second) != 0 ||
          ::setuid(options_.user->first) != 0) {
        _exit(126);
      }
    }
    ::setenv("HOME", profile_.c_str(), 1);
    // execv wants a null-terminated array of pointers; they point into `args`, which must stay
    // unchanged until the call.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed.
    _exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(commands[0]);
  ::close(replies[1]);
  // The parent has just closed its copies of the browser's ends. With replies[1] still open here,
  // read() could never report the end of the stream after the browser exits.
  toBrowser_ = commands[1];
  fromBrowser_ = replies[0];
  // The start is proven by a page of its own.
  const std::filesystem::path probe = profile_ / "start.html";
  // The temporary stream is destroyed at the end of this statement, so the page is on disk before
  // the browser is told to open it.
  std::ofstream(probe) << "<!doctype html><title>start</title>\n";
  try {
    // The first command goes to the browser itself, as there is no session yet; Attach then
    // creates one, and the navigation goes to the page. The limit applies to each command, not to
    // the start as a whole.
    Send("Target.getTargets", Json::object(), true, kStartTimeout);
    Attach();
    Send("Page.navigate", {{"url", "file://" + probe.string()}}, false, kStartTimeout);
  } catch (const BrowserTimeout&) {
    // Only a missed deadline counts as a hang. A closed pipe or a protocol error is another
    // exception type and passes through to Launch.
    return false;
  }
  return true;
}

Browser::~Browser() {
  Stop();
}

// Works on a browser that was started only in part, since unset members are skipped. Close comes
// first because it still writes to the pipe, and the profile goes last, when the processes using
// it have been ended. Clearing session_ is needed for another start: Attach does nothing while it
// holds a value.
void Browser::Stop() {
  Close();
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  toBrowser_ = -1;
  fromBrowser_ = -1;
  std::error_code ignored;
  // The error code keeps a failed removal from throwing, as the destructor comes through here.
  std::filesystem::remove_all(profile_, ignored);
  profile_.clear();
  pending_.clear();
  session_.clear();
  console_.clear();
}

// Asks the browser to quit, without waiting for a reply, and kills its process group if it is
// still running after kCloseTimeout. A second call finds pid_ at -1 and does nothing.
void Browser::Close() {
  if (pid_ <= 0) return;
  try {
    const int id = nextId_++;
    WriteAll(toBrowser_, Json{{"id", id}, {"method", "Browser.close"}}.dump() + '\0');
  } catch (const std::exception&) {
    // Gone already: the wait below finds it.
  }
  const auto deadline = Clock::now() + kCloseTimeout;
  int status = 0;
  // waitpid returns 0 only while the child is still running; its pid once reaped, or -1 on an
  // error, ends the loop as well.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What the browser started (its zygote, renderers) goes with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Does nothing when a session exists, so Open can call it each time. Otherwise it takes the last
// target of type "page", or creates one when there is none.
void Browser::Attach() {
  if (!session_.empty()) return;
  const Json targets = Send("Target.getTargets", Json::object(), true);
  std::string page;
  for (const Json& target : targets["targetInfos"]) {
    if (target["type"] == "page") page = target["targetId"];
  }
  if (page.empty()) page = Send("Target.createTarget", {{"url", "about:blank"}}, true)["targetId"];
  // In flat mode a page's messages travel on the same pipe, marked with a sessionId. session_ has
  // to be set before the enable commands, because Send copies it into them; without those commands
  // the browser would not send the events Keep collects.
  session_ =
      Send("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, true)["sessionId"];
  Send("Runtime.enable");
  Send("Page.enable");
  Send("Log.enable");
  Send("Network.enable");
}

void Browser::Open(const std::string& url, std::chrono::milliseconds timeout) {
  Attach();
  const Json navigated = Send("Page.navigate", {{"url", url}});
  // A navigation that fails, for instance on a refused connection, still gets a normal reply with
  // this field, so Send does not throw for it.
  if (navigated.contains("errorText")) {
    Fail("cannot open " + url + ": " + Describe(navigated["errorText"]));
  }
  if (!WaitFor("document.readyState !== 'loading' && location.href === " + Json(url).dump(),
               timeout)) {
    Fail("the page " + url + " did not load");
  }
}

Json Browser::Send(const std::string& method, const Json& params, bool toBrowser) {
  return Send(method, params, toBrowser, kCommandTimeout);
}

// Ids are not reused, even across starts. If a command times out and its reply comes later, a
// following Await sees a different id and hands it to Keep, which ignores it for having no method.
Json Browser::Send(const std::string& method, const Json& params, bool toBrowser,
                   std::chrono::milliseconds timeout) {
  const int id = nextId_++;
  Json message{{"id", id}, {"method", method}, {"params", params}};
  if (!toBrowser && !session_.empty()) message["sessionId"] = session_;
  WriteAll(toBrowser_, message.dump() + '\0');
  const Json reply = Await(id, timeout, method);
  if (reply.contains("error")) Fail(method + ": " + Describe(reply["error"]["message"]));
  return reply.value("result", Json::object());
}

Json Browser::Await(int id, std::chrono::milliseconds timeout, const std::string& method) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // One read may bring several messages or a piece of one. From "A\0B\0C" this loop takes A and
    // B, and C stays in pending_ until its NUL arrives. Buffered messages are handled before the
    // deadline is checked, so a reply already here is not reported as late.
    for (std::size_t end = pending_.find('\0'); end != std::string::npos;
         end = pending_.find('\0')) {
      Json message = Json::parse(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      // Messages behind the reply stay buffered for the next Await.
      if (message.contains("id") && message["id"] == id) return message;
      Keep(message);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw BrowserTimeout("the browser did not answer " + method + " in time");
    pollfd readable{fromBrowser_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // poll's own timeout returns 0 and goes back to the deadline check above, which throws.
    if (ready <= 0) continue;
    std::array<char, 65536> chunk{};
    const ssize_t n = ::read(fromBrowser_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means that the writing end has been closed.
    if (n <= 0) Fail("the browser has gone");
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Turns the events of interest into text; other messages are dropped.
void Browser::Keep(const Json& event) {
  const std::string method = event.value("method", "");
  const Json& params = event.contains("params") ? event["params"] : Json::object();
  if (method == "Runtime.consoleAPICalled") {
    std::string line = "console." + params.value("type", std::string("log")) + ":";
    for (const Json& arg : params["args"]) {
      // Primitive arguments carry a value, objects only a description: console.log("a", {})
      // becomes "console.log: a Object".
      line += " " + (arg.contains("value") ? Describe(arg["value"])
                                           : Describe(arg.value("description", Json("?"))));
    }
    console_.push_back(line);
  } else if (method == "Runtime.exceptionThrown") {
    const Json& details = params["exceptionDetails"];
    std::string text = details.value("text", std::string("exception"));
    if (details.contains("exception")) {
      text += " " + Describe(details["exception"].value("description", Json("")));
    }
    console_.push_back("exception: " + text);
  } else if (method == "Log.entryAdded") {
    const Json& entry = params["entry"];
    console_.push_back("log." + entry.value("level", std::string("info")) + ": " +
                       entry.value("text", std::string()));
  } else if (method == "Network.requestWillBeSent") {
    requested_.push_back(params["request"].value("url", std::string()));
  } else if (method == "Page.javascriptDialogOpening") {
    console_.push_back("dialog: " + params.value("message", std::string()));
  }
}

Json Browser::Evaluate(const std::string& expression) {
  const Json result =
      Send("Runtime.evaluate",
           {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  // A script that throws still gives a successful protocol reply, so this is checked apart from
  // the error Send looks for.
  if (result.contains("exceptionDetails")) {
    const Json& details = result["exceptionDetails"];
    std::string text = details.value("text", std::string("exception"));
    if (details.contains("exception")) {
      text += " " + Describe(details["exception"].value("description", Json("")));
    }
    Fail("evaluating " + expression + ": " + text);
  }
  // An expression that yields undefined has no value in the reply and comes back as JSON null.
  return result["result"].value("value", Json());
}

std::string Browser::Screenshot() {
  const std::string encoded = Send("Page.captureScreenshot", {{"format", "png"}})["data"];
  // The protocol sends it in base64.
  std::string png;
  png.reserve(encoded.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : encoded) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // strchr would find the string's own terminator for a NUL character, so that case is ruled out
    // first.
    const char* at = c == '\0' ? nullptr : std::strchr(digits, c);
    if (at == nullptr) continue;  // padding
    // Each character adds six bits, and a byte is taken whenever eight are waiting. "iV" gives 34
    // and 21: 34 * 64 + 21 = 2197 with 12 bits, and 2197 >> 4 = 137, or 0x89, the first byte of a
    // PNG. Used bits move up and are cut off by the mask.
    bits = (bits << 6) | static_cast<std::uint32_t>(at - digits);
    count += 6;
    if (count >= 8) {
      count -= 8;
      png.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return png;
}

bool Browser::WaitFor(const std::string& expression, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds every) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    try {
      // Only the JSON value true ends the wait; a truthy result such as 1 or "yes" does not. The
      // expression is evaluated at least once, even with a timeout of zero.
      if (Evaluate(expression) == Json(true)) return true;
    } catch (const std::runtime_error&) {
      // Not there yet: the page is between two documents.
    }
    // Checked between evaluations, so a slow one can carry the wait past `timeout`.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

void Browser::ClickAt(double x, double y) {
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Send("Input.dispatchMouseEvent",
         {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
  }
}

bool Browser::ClickElement(const std::string& id) {
  // The script returns the centre in viewport coordinates, or null when the element is missing or
  // has no area. With left 10 and width 40, x is 30. Nothing is scrolled into view.
  const Json point = Evaluate("(() => { const e = document.getElementById(" + Json(id).dump() +
                              "); if (!e) return null; const r = e.getBoundingClientRect();"
                              " if (r.width === 0 || r.height === 0) return null;"
                              " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  if (!point.is_array()) return false;
  ClickAt(point[0].get<double>(), point[1].get<double>());
  return true;
}

// The three named keys get the codes a real keyboard event has; another key is sent with its name
// alone.
void Browser::PressKey(const std::string& key) {
  Json down{{"type", "keyDown"}, {"key", key}};
  if (key == "Enter") {
    down.update({{"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}});
  } else if (key == " ") {
    down.update({{"code", "Space"}, {"windowsVirtualKeyCode", 32}, {"text", " "}});
  } else if (key == "Escape") {
    down.update({{"code", "Escape"}, {"windowsVirtualKeyCode", 27}});
  }
  Send("Input.dispatchKeyEvent", down);
  Json up = down;
  up["type"] = "keyUp";
  // Text belongs to the press, so the release is sent without it.
  up.erase("text");
  Send("Input.dispatchKeyEvent", up);
}

// The file lies in the profile folder, so it must be read before the browser object is destroyed.
// A file that cannot be opened gives an empty string.
std::string Browser::BrowserLog() const {
  std::ifstream file(profile_ / "browser.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace padwright::testing

namespace padwright::testing {

std::filesystem::path HidGrantPolicy::File() {
  return kPolicyFolder / "padwright-tests.json";
}

// Creates the folder when it is missing, so asking has a side effect.
bool HidGrantPolicy::Possible() {
  std::error_code error;
  std::filesystem::create_directories(kPolicyFolder, error);
  return !error && ::access(kPolicyFolder.c_str(), W_OK) == 0;
}

std::vector<std::string> HidGrantPolicy::Conflicts() {
  // The policies that decide which pages may use which HID devices; the browser takes each from
  // one file only, and which one wins when several set it is not defined.
  static const std::array<const char*, 5> kHidPolicies{
      "WebHidAllowDevicesForUrls", "WebHidAllowAllDevicesForUrls",
      "WebHidAllowDevicesWithHidUsagesForUrls", "WebHidBlockedForUrls",
      "DefaultWebHidGuardSetting"};
  std::vector<std::string> conflicts;
  std::error_code error;
  // With the error code, a folder that is missing or unreadable gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(kPolicyFolder, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".json" || path == File()) continue;
    std::ifstream in(path);
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object.
    const Json policy = Json::parse(in, nullptr, false);
    if (!policy.is_object()) continue;  // the browser ignores it as well
    for (const char* key : kHidPolicies) {
      if (policy.contains(key)) conflicts.push_back(path.string() + " sets " + key);
    }
  }
  // Directory order is unspecified; sorting keeps the message the same from run to run.
  std::sort(conflicts.begin(), conflicts.end());
  return conflicts;
}

HidGrantPolicy::HidGrantPolicy() {
  if (!Possible())
    Fail("the browser's policy folder " + kPolicyFolder.string() + " cannot be written");
  if (const std::vector<std::string> conflicts = Conflicts(); !conflicts.empty()) {
    std::string text = "another policy file in " + kPolicyFolder.string() +
                       " decides about HID devices too, and the browser would take only one "
                       "file's word for it (";
    for (std::size_t i = 0; i < conflicts.size(); ++i) text += (i ? "; " : "") + conflicts[i];
    Fail(text + "): move it away while the browser stories run");
  }
  lock_ = ::open(kPolicyLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The shared lock is taken before the file is written and held until destruction, so a process
  // that leaves meanwhile does not take itself for the last one.
  if (lock_ < 0 || ::flock(lock_, LOCK_SH) != 0) Fail("cannot lock " + kPolicyLock.string());
  const Json everything = Json::array({Json{{"vendor_id", LoaderVid}}});
  const Json loader = Json::array({Json{{"vendor_id", LoaderVid}, {"product_id", LoaderPid}}});
  const Json bystanders =
      Json::array({Json{{"vendor_id", LoaderVid}},
                   Json{{"vendor_id", kBystanderVendor}, {"product_id", kBystanderProduct}}});
  const Json policy{
      {"WebHidAllowDevicesForUrls",
       Json::array({Json{{"devices", everything}, {"urls", {"file://"}}},
                    Json{{"devices", loader},
                         {"urls", {"http://127.0.0.1:" + std::to_string(kLoaderOnlyPort)}}},
                    Json{{"devices", bystanders},
                         {"urls", {"http://127.0.0.1:" + std::to_string(kEveryDevicePort)}}}})}};
  // Whole or not at all, for a browser that starts meanwhile.
  const std::filesystem::path part = File().string() + "." + std::to_string(::getpid());
  {
    // The process id in the name keeps simultaneous writers apart, and the name no longer ends in
    // .json, so Conflicts passes over it. The block closes the stream before the rename puts the
    // file in place.
    std::ofstream out(part);
    out << policy.dump(2) << '\n';
    if (!out) Fail("cannot write " + part.string());
  }
  std::filesystem::rename(part, File());
}

HidGrantPolicy::~HidGrantPolicy() {
  // The last user removes it.
  if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
    // The exclusive lock is refused while another holder has a shared one, and LOCK_NB makes that
    // an immediate answer. The policy then stays for the others.
    std::error_code ignored;
    std::filesystem::remove(File(), ignored);
  }
  ::close(lock_);
}

}  // namespace padwright::testing
