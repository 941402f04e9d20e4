// A firmware image from a file instead of an edition built into the program: the HEX text read
// and checked completely, the checksum the loader is expected to report, and an edition profile
// over them that the engine takes like a built-in one. The profile views the text the object
// owns, so the object stays where it was made.
//
// A file from a maintainer's tools is taken a little more loosely than the text built into the
// program, and checked more strictly: a UTF-8 byte order mark and blank lines (wherever they are)
// are passed over, and what follows the end-of-file record is not read, but said; records that
// give one address two different bytes are found, as is a start other than 0. The engine gets the
// records alone, one per line, so it loads them by its own unchanged rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editions/EditionProfile.h"

namespace padwright::cli {

// The largest file taken as an image: far above the HEX text of any image for the pad's
// application flash (about 200 KiB for 0x11000 bytes), so that the wrong file (a disk image,
// /dev/zero) is refused before it fills the memory.
inline constexpr std::size_t kMaxImageFileBytes = 16u << 20;

// Reads the whole of `path` ("-": standard input), at most kMaxImageFileBytes; returns why it
// cannot ("cannot be read: Is a directory", "is larger than 16 MiB ..."), or empty.
std::string ReadImageFile(const std::string& path, std::string& text);

// Two records that give one address different bytes.
struct HexConflict {
  std::uint32_t address = 0;
  std::size_t line = 0;         // the later record's line in the file
  std::uint8_t byte = 0;        // what it gives
  std::size_t earlierLine = 0;  // the earlier record's line
  std::uint8_t earlierByte = 0;
  // "line 9 gives 0x12 for address 0x00000010, where line 3 gave 0x34"
  std::string Describe() const;
};

// An Intel HEX file as the command line sees it.
struct HexFileReport {
  bool ok = false;       // the records load as the engine loads them
  std::size_t line = 0;  // on failure: the line of the file (1-based), 0 when not one line's
  std::string reason;    // on failure: why
  // The records the engine is given: without a byte order mark, blank lines or anything after
  // the end-of-file record, each ended by '\n'.
  std::string records;
  std::size_t fileLines = 0;  // lines in the file
  std::uint32_t start = 0;    // the image, as loaded
  std::uint32_t size = 0;
  std::uint16_t sum16 = 0;
  // Bytes of the image that no record gives: they are sent as 0x00.
  std::uint32_t gapBytes = 0;
  // The address ranges the records give, [first, end), merged and in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  // The first line after the end-of-file record that is not blank (0: none); it is not read.
  std::size_t dataAfterEnd = 0;
  // The first address given two different bytes (the later record's byte is loaded).
  std::optional<HexConflict> conflict;
};

// Examines HEX text (a file's whole content).
HexFileReport ExamineHexFile(std::string_view text);

// The byte no record gives is sent as this.
inline constexpr std::uint8_t kGapFill = 0x00;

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
  FirmwareFile(const FirmwareFileOptions& options, std::string records, std::uint32_t start,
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
  // What the file holds that does not stop the update but should be known (data after the
  // end-of-file record), one sentence each.
  std::vector<std::string> warnings;
  explicit operator bool() const { return file != nullptr; }
  // "FILE:LINE: reason" (without the line when there is none).
  std::string Describe(const std::string& path) const;
};

// Reads and checks the whole file before any device is touched: it must load with the updater's
// own HEX loader, hold data, give no address two different bytes, start at 0 and end within the
// pad's application flash (kApromSize bytes).
FirmwareFileResult LoadFirmwareFile(const FirmwareFileOptions& options);

// Parses a checksum given on the command line: 0xNNNN or decimal, at most 0xFFFF.
std::optional<std::uint16_t> ParseChecksum(const std::string& text);

}  // namespace padwright::cli
