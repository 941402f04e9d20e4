// What the page says around the window: its heading, title and landmarks, the bar above the stage
// in each of its states, and what it says when it cannot run the wizard. The window's own
// pictures, strips, reason and hint are the wizard's, as in every other window. Every text here
// is a message, shown in the page's language; index.html carries none of them.
#pragma once

#include <string>
#include <string_view>

#include "app/FormWindow.h"
#include "text/Language.h"
#include "text/Message.h"

namespace padwright::web {

using text::Msg;

// ---- the page itself -------------------------------------------------------------------------

// The page's title: what it is, whatever the edition.
inline constexpr text::Message kPageTitle = Msg("Padwright: firmware update for the Halvern pad");
inline constexpr text::Message kDemoPageTitle =
    Msg("Padwright: firmware update for the Halvern pad (simulation)");
// The page's heading, for those who find their way by headings (it is not drawn).
inline constexpr text::Message kHeading = Msg("Firmware update for the Halvern pad");
// Translators: the accessible name of the bar above the window: its line and buttons about the
// pad and about the page.
inline constexpr text::Message kBarLabel = Msg("The pad and this page");
// Translators: the accessible name of the window's progress bar.
inline constexpr text::Message kProgressLabel = Msg("Progress");
// The window's caption on the simulated pad, so that nobody takes the page for the real updater.
// Translators: {caption} is the window's caption.
inline constexpr text::Message kDemoCaption = Msg("{caption} (simulation)");

// ---- the bar's buttons and link ----------------------------------------------------------------

// Translators: the bar's button that opens the browser's list of devices, to choose the pad in
// update mode.
inline constexpr text::Message kConnectButton = Msg("Connect");
// Translators: the bar's button that opens the browser's list of devices, to choose the pad once
// it is back as a gamepad.
inline constexpr text::Message kFindPadButton = Msg("Find pad");
// The person's answer that the pad has not come back: the judgement need not wait for it.
inline constexpr text::Message kNotBackButton = Msg("It did not come back");
inline constexpr text::Message kDemoLinkText = Msg("See the update on a simulated pad");

// ---- the bar's lines ---------------------------------------------------------------------------
// The lines name the buttons as they show: {connect} and {findPad} the bar's, {update},
// {finished} and {done} the window's.

// Before the pad is there: how to start it in update mode and let the page see it.
inline constexpr text::Message kConnectText =
    Msg("Hold L3 and D-pad right while you plug the pad in, then press {connect} and choose it in "
        "the browser's list.");

// While the pad is written, and until the result shows: nothing to press, the cable alone.
inline constexpr text::Message kWritingText =
    Msg("The pad is being updated. Leave the cable alone and keep this page open until the result "
        "shows.");

// The result, and what to do next.
inline constexpr text::Message kSuccessText =
    Msg("The pad runs its new firmware. Press {finished} to close Padwright; the pad can be "
        "unplugged.");
inline constexpr text::Message kRetryText =
    Msg("The update did not complete: why, and what to do, is written under the picture. To try "
        "again, hold L3 and D-pad right while you plug the pad in again; press {connect} if the "
        "page does not offer {update}.");
inline constexpr text::Message kFinalText =
    Msg("The update cannot be done with this pad: why is written under the picture. Press {done} "
        "to close Padwright.");

// The page sees the pad in update mode (the ready screen): nothing more to connect.
inline constexpr text::Message kReadyText =
    Msg("The pad is connected in update mode: press {update} to write the new firmware. Leave the "
        "cable alone until the result shows.");

// After a verified image, until the page sees the pad back: why the browser asks once more.
inline constexpr text::Message kPadQuestionText =
    Msg("The firmware is written and the pad restarts as a gamepad, which this page may see only "
        "once you choose it: press {findPad} when it is back.");
// The person closed the chooser without choosing the pad: the page could not look, and asks
// again.
inline constexpr text::Message kPadNotCheckedText =
    Msg("This page could not check the pad: it was not chosen in the browser's list. Press "
        "{findPad} once the pad is back and choose it, or say that it did not come back.");

// The window has closed ("Finished" or "Done").
inline constexpr text::Message kClosedText =
    Msg("Padwright has finished. Reload the page to start again.");

// ---- why the page cannot run the wizard --------------------------------------------------------

// The page outside a secure context (plain HTTP from a host that is not this computer): no
// browser offers WebHID there.
inline constexpr text::Message kInsecureText =
    Msg("This page needs a secure context to reach USB devices: open it over HTTPS, from "
        "localhost or as a file on this computer.");

// The edition's firmware, a file beside the page, did not come.
inline constexpr text::Message kEditionNotLoadedText =
    Msg("The firmware for the pad could not be loaded: the page's folder is not complete. Take "
        "the whole folder again, or reload the page.");

// The page without WebHID (Firefox, Safari, phones): what to use instead.
inline constexpr text::Message kNoWebHidText =
    Msg("This browser cannot reach USB devices (it has no WebHID). Open this page in Chrome, Edge "
        "or Opera on a computer, or use the Padwright program for Windows or Linux.");

// An address that names an edition there is not.
// Translators: {edition} is what the address asked for, {second} and {third} the editions' names
// as the address takes them.
inline constexpr text::Message kUnknownEditionText =
    Msg("There is no edition \"{edition}\" here; the editions are \"{second}\" and \"{third}\".");

// ---- the texts with their parts filled in ------------------------------------------------------

// A line of the bar in `say`, the buttons it names as they show.
std::string BarText(const text::Language& say, text::Message line);

// The page on the simulated pad.
std::string DemoText(const text::Language& say, std::string_view scenario);

// An address with a scenario the demo does not have: the line above the scenarios there are, and
// one entry of their list.
std::string UnknownScenarioText(const text::Language& say, std::string_view scenario);
std::string ScenarioChoiceText(const text::Language& say, std::string_view name,
                               std::string_view description);

// A loader the browser may not open, for the page's hint: `why` in the browser's words (empty
// when it gave none), and what to do on `host`.
std::string NoAccessLine(const text::Language& say, std::string_view why, HostSystem host);

// The language's tag as a page's lang attribute takes it ("en", "pt-BR", "zh-CN").
std::string PageLanguageTag(const text::Language& say);

}  // namespace padwright::web
