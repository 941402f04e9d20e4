// What the page says around the window: the bar above the stage in each of its states. The
// window's own pictures, strips, reason and hint are the wizard's, as in every other window.
#pragma once

#include <string>
#include <string_view>

namespace padwright::web {

// Before the pad is there: how to start it in update mode and let the page see it.
inline constexpr std::string_view kConnectText =
    "Hold L3 and D-pad right while you plug the pad in, then press Connect and choose it in the "
    "browser's list.";
inline constexpr std::string_view kConnectButton = "Connect";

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
// The person closed the chooser without choosing the pad, and the judgement could not wait.
inline constexpr std::string_view kPadNotChosenText =
    "The pad was not chosen in the browser's list, so this page could not see it come back.";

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

// The window has closed ("Finished" or "Done").
inline constexpr std::string_view kClosedText =
    "Padwright has finished. Reload the page to start again.";

}  // namespace padwright::web
