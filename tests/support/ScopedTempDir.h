// A directory of the test's own under the test temporary directory, removed with everything in it
// when the object goes, however the test leaves (a failed ASSERT returns early). Files a test
// writes go in here, so that no run leaves anything behind in the temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace padwright::testsupport {

class ScopedTempDir {
 public:
  // Creates <TempDir()>/padwright_<tag>_XXXXXX.
  explicit ScopedTempDir(std::string_view tag) {
    std::string pattern = ::testing::TempDir() + "padwright_" + std::string(tag) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory (the file itself is the test's to create).
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  // Writes `text` (bytes as they stand) to `name` inside the directory; returns its path.
  std::string Write(std::string_view name, std::string_view text) const {
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace padwright::testsupport
