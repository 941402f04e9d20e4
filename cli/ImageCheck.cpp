// padwright-image-check: the build's check of an edition's image, run when the build is configured,
// before the image is compiled into a program. It refuses what `padwright-cli update --firmware`
// refuses, through the same LoadFirmwareFile and with the same words, and then holds a plain
// image to the checksum the edition expects.
//
//   padwright-image-check EDITION FILE CHECKSUM ENCIPHERED
//
// EDITION is the edition's name ("second"), CHECKSUM its expected checksum (0xNNNN or decimal),
// ENCIPHERED 1 when the file holds the bytes enciphered for the loader, else 0. Exit 0 when the
// image can be built in, 1 with the reason on stderr when not, 2 on a wrong command line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/FirmwareFile.h"
#include "cli/Numbers.h"

namespace {

using padwright::cli::FirmwareFileOptions;
using padwright::cli::Hex16;

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

int Refuse(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: padwright-image-check EDITION FILE CHECKSUM ENCIPHERED\n");
    return 2;
  }
  const std::string edition = argv[1];
  const std::string option = "PADWRIGHT_" + Upper(edition);
  FirmwareFileOptions options;
  options.path = argv[2];
  options.checksum = padwright::cli::ParseChecksum(argv[3]);
  options.enciphered = std::string(argv[4]) == "1";
  if (!options.checksum) {
    return Refuse(option + "_CHECKSUM is \"" + argv[3] +
                  "\", which is not a 16-bit checksum (0xNNNN or decimal, at most 0xFFFF).");
  }

  const padwright::cli::FirmwareFileResult loaded = LoadFirmwareFile(options);
  if (!loaded) {
    return Refuse("The " + edition + " edition's image (" + option +
                  "_HEX) is refused, as padwright-cli update --firmware refuses it:\n" +
                  loaded.Describe(options.path));
  }
  for (const std::string& warning : loaded.warnings) std::fprintf(stderr, "%s\n", warning.c_str());

  // The loader sums what it wrote; for a plain image that is the image's own Sum16, so a mismatch
  // is known now rather than after an update that fails its verification. An enciphered image's
  // deciphered sum cannot be worked out here.
  const std::uint16_t sum16 = loaded.file->sum16();
  if (!options.enciphered && sum16 != *options.checksum) {
    return Refuse("The " + edition + " edition's image " + options.path + " has Sum16 " +
                  Hex16(sum16) + ", but its expected checksum is " + Hex16(*options.checksum) +
                  ": the loader would report " + Hex16(sum16) +
                  " and every update would fail its verification. If this is the right image, "
                  "configure with -D" +
                  option + "_CHECKSUM=" + Hex16(sum16) +
                  ". To look at the image with padwright-cli hex before this build can finish, "
                  "build padwright-cli in a build folder configured without -D" +
                  option +
                  "_HEX (cmake -S SOURCE -B FOLDER && cmake --build FOLDER --target "
                  "padwright-cli), then run FOLDER/cli/padwright-cli hex " +
                  options.path + ".");
  }
  return 0;
}
