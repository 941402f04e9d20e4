/*
 * Plugs, pulls and renames a USB gadget by writing single values to files in its configfs
 * directory. Bind, Unbind and SetIdentity go through WriteAttribute, which turns a failed or
 * partial write into an exception.
 */
#include "tests/vm/gadget/ConfigfsGadget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace padwright::vmtest {

namespace {

// Pads to four digits: 0x1a2 becomes "0x01a2", six characters and the terminator, which fit the
// buffer.
std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

ConfigfsGadget::ConfigfsGadget(std::filesystem::path dir, std::string udc)
    : dir_(std::move(dir)), udc_(std::move(udc)) {}

void ConfigfsGadget::WriteAttribute(const std::string& name, const std::string& value) const {
  const std::string path = (dir_ / name).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  const std::string line = value + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    // A short write sets no errno, so it is reported as EIO.
    throw std::system_error(written < 0 ? error : EIO, std::generic_category(),
                            "cannot write \"" + value + "\" to " + path);
  }
}

void ConfigfsGadget::Bind() {
  WriteAttribute("UDC", udc_);
}

void ConfigfsGadget::Unbind() {
  WriteAttribute("UDC", "");
}

void ConfigfsGadget::SetIdentity(UsbIdentity identity) {
  WriteAttribute("idVendor", Hex16(identity.vendorId));
  WriteAttribute("idProduct", Hex16(identity.productId));
}

}  // namespace padwright::vmtest
