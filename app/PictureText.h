// What each picture and strip of the window shows, in words: the accessible name a screen reader
// announces for it. The strips' exact words; for the pictures their title and what they depict.
// Every window front reads its names from here: PictureText in English, which is what the English
// pictures show, PictureName in the language whose pictures the window shows.
#pragma once

#include <string>
#include <string_view>

#include "app/FormWindow.h"
#include "text/Language.h"
#include "text/Message.h"

namespace padwright {

// The text of a picture or strip as a message; empty for the other controls.
constexpr text::Message PictureMessage(ControlId id) {
  using text::Msg;
  switch (id) {
    case ControlId::Image10:
      return Msg(
          "Firmware Update. Step1: the pad with the L3 stick and the D-pad's right arrow "
          "highlighted, and a PC");
    case ControlId::Image11:
      return Msg(
          "Firmware Update. Step2: the pad with L3 and the D-pad's right arrow highlighted, its "
          "USB cable plugged into the PC");
    case ControlId::Image12:
      return Msg("Firmware Update. The pad and a PC");
    case ControlId::Image13:
    case ControlId::Image14:
      return Msg("Firmware Update. The PC and the pad joined by the USB cable");
    case ControlId::Image15:
    case ControlId::Image16:
      return Msg("Firmware Update. The PC sending the firmware to the pad over the USB cable");
    case ControlId::Image17:
      return Msg("Firmware Update. The pad with a green check mark");
    case ControlId::Image18:
      return Msg("Firmware Update. The pad with a red cross");
    case ControlId::Image20:
      return Msg(
          "Step1. Press L3 and D-Pad to the right at the same time. Step2. While pressing, "
          "connect the USB to the PC.");
    case ControlId::Image21:
      return Msg("DO NOT disconnect the USB during update");
    case ControlId::Image22:
      return Msg("Updating... Do NOT remove the controller");
    case ControlId::Image23:
      return Msg("Update successful!");
    case ControlId::Image24:
      return Msg("Update unsuccessful! Try to restart the process.");
    case ControlId::Image25:
      return Msg("Update unsuccessful!");
    default:
      return text::Message{};
  }
}

// The English text of a picture or strip; empty for the other controls.
constexpr std::string_view PictureText(ControlId id) {
  return PictureMessage(id).source;
}

// The text of a picture or strip in a language, for the pictures drawn in that language.
inline std::string PictureName(ControlId id, const text::Language& language) {
  const text::Message message = PictureMessage(id);
  return message.source.empty() ? std::string() : language(message);
}

}  // namespace padwright
