// One USB gadget made in configfs (/sys/kernel/config/usb_gadget/NAME) and the device controller
// it plugs into. Binding it to the controller plugs the device into the host's port behind that
// controller; unbinding it pulls the device out, as a cable would.
#pragma once

#include <filesystem>
#include <string>

#include "editions/EditionProfile.h"

namespace padwright::vmtest {

class ConfigfsGadget {
 public:
  // `dir`: the gadget's directory; `udc`: the controller's name (/sys/class/udc/NAME).
  ConfigfsGadget(std::filesystem::path dir, std::string udc);

  // Plug and pull. Each throws std::system_error with the file and the system's reason.
  void Bind();
  void Unbind();
  // Only while unbound: the identity the device enumerates with the next time it is plugged.
  void SetIdentity(UsbIdentity identity);

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& udc() const { return udc_; }

 private:
  void WriteAttribute(const std::string& name, const std::string& value) const;

  std::filesystem::path dir_;
  std::string udc_;
};

}  // namespace padwright::vmtest
