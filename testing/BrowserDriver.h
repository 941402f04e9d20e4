// Chromium in tests and benchmarks: the browser driven through the DevTools protocol, and the
// managed policy that lets pages use HID devices without the chooser.
//
// Chromium, headless, driven through the DevTools protocol over a pipe (--remote-debugging-pipe:
// the protocol's JSON messages, each ended by a NUL byte, on the browser's descriptors 3 and 4).
// No port is opened and nothing but this process talks to the browser.
//
// The browser runs in a process group of its own with a fresh profile in a temporary folder,
// without background networking, extensions or first-run pages; it inherits this process's
// environment (so under the umockdev preload it sees the testbed's hidraw nodes). Destroying the
// object closes the browser and ends its process group, and removes the profile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace padwright::testing {

using Json = nlohmann::json;

struct BrowserOptions {
  // Runs the browser as this user and group (root's tests run it as "nobody", whom file
  // permissions bind); nothing: as this process.
  std::optional<std::pair<uid_t, gid_t>> user;
  // The browser window's size in CSS pixels, and its device pixel ratio.
  int width = 1024;
  int height = 768;
  double deviceScale = 1.0;
  // More of the browser's switches ("--disable-blink-features=WebHID").
  std::vector<std::string> switches{};
  // Without a window; false shows it on $DISPLAY (to try by hand what headless cannot show, such
  // as the browser's device chooser).
  bool headless = true;
};

class Browser {
 public:
  explicit Browser(const BrowserOptions& options = {});
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Attaches to the browser's page, so that commands can go to the page before anything is opened
  // in it. (The start attaches already, once a page of its own has proven the browser works.)
  void Attach();

  // Opens `url` in the browser's page and attaches to it; returns once the document has been
  // parsed (its deferred scripts may still be starting), at most `timeout` after the navigation.
  void Open(const std::string& url,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // One command of the protocol, to the page (or the browser when `toBrowser`); its result, or
  // throws std::runtime_error with the protocol's error.
  Json Send(const std::string& method, const Json& params = Json::object(), bool toBrowser = false);

  // The value of a JavaScript expression in the page (awaited when it is a promise); throws with
  // the exception's text when it throws.
  Json Evaluate(const std::string& expression);

  // Evaluates `expression` every `every` until it is true; false when `timeout` passed first. An
  // expression that throws (a page between two documents) counts as not yet true.
  bool WaitFor(const std::string& expression, std::chrono::milliseconds timeout,
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

  // A mouse click (press and release of the left button) at a point of the page, in CSS pixels:
  // as the person's click, with the user activation it gives.
  void ClickAt(double x, double y);
  // A click at the centre of the element with this id; false when it has no box (hidden).
  bool ClickElement(const std::string& id);
  // A key pressed and released on the element that has the focus: "Enter", " ", "Escape".
  void PressKey(const std::string& key);

  // The page as it is drawn now, as a PNG file's bytes.
  std::string Screenshot();

  // What the page wrote to its console, what the browser logged about it (a policy's refusals
  // among it) and the exceptions it did not catch, as text lines.
  const std::vector<std::string>& console() const { return console_; }
  // The address of every request the page has made (the files it fetched), in order.
  const std::vector<std::string>& requested() const { return requested_; }
  // The browser's own messages (its standard error), for a failing test's output.
  std::string BrowserLog() const;

 private:
  // Starts the browser and proves the start (see Start in the source); Stop ends it and removes
  // its profile.
  void Launch();
  bool Start();
  void Stop();
  Json Send(const std::string& method, const Json& params, bool toBrowser,
            std::chrono::milliseconds timeout);
  // Reads messages until the response to `id` has come; keeps the events.
  Json Await(int id, std::chrono::milliseconds timeout, const std::string& method);
  void Keep(const Json& event);
  void Close();

  const BrowserOptions options_;
  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::filesystem::path profile_;
  std::string pending_;
  int nextId_ = 1;
  std::string session_;
  std::vector<std::string> console_;
  std::vector<std::string> requested_;
};

// The installed browser's command; empty when there is none.
std::string BrowserCommand();

// The browser's policy WebHidAllowDevicesForUrls, which lets the pages of some origins use some
// HID devices without the person picking them: what the chooser would grant, for tests. The
// browser reads it when it starts.
//
// Tests run in processes of their own, often several at once, and the browser takes the policy
// from one file only: every process writes the same file with the same grants (kTestGrants), and
// the last one to leave removes it (a shared lock counts them).
class HidGrantPolicy {
 public:
  // The grants every test gets: pages from files may use every device of the loader's vendor
  // (the loader and the pad after its restart); pages served from 127.0.0.1 on kLoaderOnlyPort
  // only the loader, so that the restarted pad stays hidden until it is chosen.
  static constexpr std::uint16_t kLoaderOnlyPort = 38127;
  // Pages from 127.0.0.1 on kEveryDevicePort get every device of the loader's vendor and the
  // bystander the device port's conformance cases plug beside it (kBystander).
  static constexpr std::uint16_t kEveryDevicePort = 38129;
  static constexpr std::uint16_t kBystanderVendor = 0x046D;
  static constexpr std::uint16_t kBystanderProduct = 0xC52B;

  // Writes the policy; throws std::runtime_error when the browser's policy folder cannot be
  // written (it is root's), or when another file there sets a policy about HID devices too
  // (Conflicts): the browser would take one file's grants only, and which is not defined.
  HidGrantPolicy();
  ~HidGrantPolicy();
  HidGrantPolicy(const HidGrantPolicy&) = delete;
  HidGrantPolicy& operator=(const HidGrantPolicy&) = delete;

  // Whether this process may write the policy.
  static bool Possible();
  // The other policy files that set a policy about HID devices: "FILE sets KEY" each.
  static std::vector<std::string> Conflicts();
  static std::filesystem::path File();

 private:
  int lock_ = -1;
};

}  // namespace padwright::testing
