// A firmware image from a file instead of an edition built into the program: the HEX text read
// and checked completely, the checksum the loader is expected to report, and an edition profile
// over them that the engine takes like a built-in one. The profile views the text the object
// owns, so the object stays where it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "editions/EditionProfile.h"

namespace padwright::cli {

struct FirmwareFileOptions {
  std::string path;
  // What the loader reports after programming the image. For a plain image it may be left out
  // and is then the image's Sum16; an image for an enciphering loader needs it, because the
  // loader sums the deciphered bytes, which cannot be computed here.
  std::optional<std::uint16_t> checksum;
  bool enciphered = false;  // the file holds the bytes enciphered for the loader
};

class FirmwareFile {
 public:
  FirmwareFile(const FirmwareFileOptions& options, std::string text, std::uint32_t start,
               std::uint32_t size, std::uint16_t sum16);
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  const EditionProfile& profile() const { return profile_; }
  const std::string& path() const { return path_; }
  std::uint32_t start() const { return start_; }
  std::uint32_t size() const { return size_; }
  std::uint16_t sum16() const { return sum16_; }
  // The checksum came from the image itself rather than from the command line.
  bool checksumFromImage() const { return checksumFromImage_; }

 private:
  std::string path_;
  std::string text_;
  std::uint32_t start_;
  std::uint32_t size_;
  std::uint16_t sum16_;
  bool checksumFromImage_;
  EditionProfile profile_;
};

struct FirmwareFileResult {
  std::unique_ptr<FirmwareFile> file;  // null when the file was refused
  std::size_t line = 0;                // 1-based line of the problem; 0 when not one line's
  std::string reason;                  // why it was refused
  explicit operator bool() const { return file != nullptr; }
  // "FILE:LINE: reason" (without the line when there is none).
  std::string Describe(const std::string& path) const;
};

// Reads and checks the whole file with the updater's own HEX loader before any device is touched:
// it must load, hold data, and end within the pad's application flash (kApromSize bytes).
FirmwareFileResult LoadFirmwareFile(const FirmwareFileOptions& options);

// Parses a checksum given on the command line: 0xNNNN or decimal, at most 0xFFFF.
std::optional<std::uint16_t> ParseChecksum(const std::string& text);

}  // namespace padwright::cli
