// What each picture and strip of the window shows, in words: the accessible name a screen reader
// announces for it.
#pragma once

#include <string_view>

#include "app/FormWindow.h"

namespace padwright::win32 {

// The text of a picture or strip; empty for the other controls.
constexpr std::string_view PictureName(ControlId id) {
  switch (id) {
    case ControlId::Image10:
      return "Firmware Update. Step1: press L3 and the D-pad to the right.";
    case ControlId::Image11:
      return "Firmware Update. Step2: connect the pad's USB cable to the PC.";
    case ControlId::Image12:
      return "Firmware Update. The pad and the PC.";
    case ControlId::Image13:
    case ControlId::Image14:
      return "Firmware Update. The pad is connected to the PC.";
    case ControlId::Image15:
    case ControlId::Image16:
      return "Firmware Update. The firmware goes from the PC to the pad.";
    case ControlId::Image17:
      return "Firmware Update. The pad with a check mark.";
    case ControlId::Image18:
      return "Firmware Update. The pad with a cross.";
    case ControlId::Image20:
      return "Step1. Press L3 and D-Pad to the right at the same time. "
             "Step2. While pressing, connect the USB to the PC.";
    case ControlId::Image21:
      return "DO NOT disconnect the USB during update";
    case ControlId::Image22:
      return "Updating... Do NOT remove the controller";
    case ControlId::Image23:
      return "Update successful!";
    case ControlId::Image24:
      return "Update unsuccessful! Try to restart the process.";
    default:
      return "";
  }
}

}  // namespace padwright::win32
