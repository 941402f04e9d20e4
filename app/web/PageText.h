// What the page says around the window: the bar above the stage in each of its states. The
// window's own pictures, strips, reason and hint are the wizard's, as in every other window.
#pragma once

#include <string>
#include <string_view>

#include "app/FormWindow.h"

namespace padwright::web {

// Before the pad is there: how to start it in update mode and let the page see it.
inline constexpr std::string_view kConnectText =
    "Hold L3 and D-pad right while you plug the pad in, then press Connect and choose it in the "
    "browser's list.";
inline constexpr std::string_view kConnectButton = "Connect";

// While the pad is written, and until the result shows: nothing to press, the cable alone.
inline constexpr std::string_view kWritingText =
    "The pad is being updated. Leave the cable alone and keep this page open until the result "
    "shows.";

// The result, and what to do next.
inline constexpr std::string_view kSuccessText =
    "The pad runs its new firmware. Press Finished to close Padwright; the pad can be unplugged.";
inline constexpr std::string_view kRetryText =
    "The update did not complete: why, and what to do, is written under the picture. To try "
    "again, hold L3 and D-pad right while you plug the pad in again; press Connect if the page "
    "does not offer Update.";
inline constexpr std::string_view kFinalText =
    "The update cannot be done with this pad: why is written under the picture. Press Done to "
    "close Padwright.";

// The page sees the pad in update mode (the ready screen): nothing more to connect.
inline constexpr std::string_view kReadyText =
    "The pad is connected in update mode: press Update to write the new firmware. Leave the cable "
    "alone until the result shows.";

// After a verified image, until the page sees the pad back: why the browser asks once more.
inline constexpr std::string_view kPadQuestionText =
    "The firmware is written and the pad restarts as a gamepad, which this page may see only "
    "once you choose it: press Find pad when it is back.";
inline constexpr std::string_view kFindPadButton = "Find pad";
// The person's answer that the pad has not come back: the judgement need not wait for it.
inline constexpr std::string_view kNotBackButton = "It did not come back";
// The person closed the chooser without choosing the pad: the page could not look, and asks
// again.
inline constexpr std::string_view kPadNotCheckedText =
    "This page could not check the pad: it was not chosen in the browser's list. Press Find pad "
    "once the pad is back and choose it, or say that it did not come back.";

// The page outside a secure context (plain HTTP from a host that is not this computer): no
// browser offers WebHID there.
inline constexpr std::string_view kInsecureText =
    "This page needs a secure context to reach USB devices: open it over HTTPS, from localhost or "
    "as a file on this computer.";

// The edition's firmware, a file beside the page, did not come.
inline constexpr std::string_view kEditionNotLoadedText =
    "The firmware for the pad could not be loaded: the page's folder is not complete. Take the "
    "whole folder again, or reload the page.";

// The page without WebHID (Firefox, Safari, phones): what to use instead.
inline constexpr std::string_view kNoWebHidText =
    "This browser cannot reach USB devices (it has no WebHID). Open this page in Chrome, Edge or "
    "Opera on a computer, or use the Padwright program for Windows or Linux.";
inline constexpr std::string_view kDemoLinkText = "See the update on a simulated pad";

// The page on the simulated pad.
inline std::string DemoText(std::string_view scenario) {
  return "A demonstration on a simulated pad (scenario \"" + std::string(scenario) +
         "\"): nothing is written to a real pad.";
}

// A loader the browser may not open, for the page's hint: `why` in the browser's words.
inline std::string NoAccessLine(std::string_view why, HostSystem host) {
  std::string line = "The pad is there in update mode, but this browser may not open it";
  if (!why.empty()) line += " (" + std::string(why) + ")";
  if (host == HostSystem::Linux) {
    return line +
           ". Install the rules file 70-padwright.rules from this page's folder, then plug the pad "
           "in again: sudo cp 70-padwright.rules /etc/udev/rules.d/ and then sudo udevadm control "
           "--reload";
  }
  return line + ". Close any other program that uses the pad, then plug it in again.";
}

// The page's title: what it is, whatever the edition.
inline constexpr std::string_view kPageTitle = "Padwright: firmware update for the Halvern pad";
inline constexpr std::string_view kDemoPageTitle =
    "Padwright: firmware update for the Halvern pad (simulation)";

// An address with a scenario the demo does not have: the scenarios there are.
inline std::string UnknownScenarioText(std::string_view scenario) {
  return "There is no demonstration \"" + std::string(scenario) +
         "\". These are the ones there are, each on a simulated pad:";
}

// The window has closed ("Finished" or "Done").
inline constexpr std::string_view kClosedText =
    "Padwright has finished. Reload the page to start again.";

}  // namespace padwright::web
