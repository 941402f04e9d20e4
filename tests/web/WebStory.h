// The fixture of the browser's stories: the umockdev hidraw testbed, the browser's policy that
// grants the test page the loader's vendor, and the browser, whose console and log a failing story
// shows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "testing/BrowserDriver.h"
#include "testing/HidrawTestbed.h"
#include "tests/web/PageDriver.h"

namespace padwright::web::testing {

using padwright::testing::BrowserOptions;
using padwright::testing::HidGrantPolicy;
using padwright::testing::HidrawTestbed;

class WebStory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HidGrantPolicy::Possible()) {
      GTEST_SKIP() << "the browser's policy folder is root's: run the browser stories as root";
    }
    // Another program's policy about HID devices would take the grants away from some stories:
    // the policy says which file, rather than the stories failing one by one.
    try {
      policy_.emplace();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  void TearDown() override {
    if (HasFailure() && browser_) {
      std::string log;
      for (const std::string& line : browser_->console()) log += line + "\n";
      ADD_FAILURE() << "the page's console:\n"
                    << log << "the browser's log:\n"
                    << BrowserLogTail(*browser_);
    }
    browser_.reset();
  }

  Browser& OpenPage(const std::string& query = "", BrowserOptions options = {}) {
    return OpenUrl(PageUrl(query), std::move(options));
  }

  Browser& OpenUrl(const std::string& url, BrowserOptions options = {}) {
    browser_.emplace(options);
    browser_->Open(url);
    return *browser_;
  }

  HidrawTestbed bed_;
  std::optional<HidGrantPolicy> policy_;
  std::optional<Browser> browser_;
};

}  // namespace padwright::web::testing
