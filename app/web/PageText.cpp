/*
 * Builds the page's texts that have parts to fill in: each looks up a whole message in the
 * language passed in and puts the values in by name, which leaves word order to the translation.
 * Button captions are looked up in that same language first, so a line and the buttons it names
 * agree. The functions share no state and can be called in any order.
 */
#include "app/web/PageText.h"

namespace padwright::web {

std::string BarText(const text::Language& say, text::Message line) {
  // All five names are supplied whichever line comes in, so a line may use any of them:
  // kSuccessText takes {finished}, kRetryText both {connect} and {update}. A line with a new
  // placeholder needs its value added here.
  return say(line, {{"connect", say(kConnectButton)},
                    {"findPad", say(kFindPadButton)},
                    {"update", CaptionIn(ControlId::BitBtn1, say)},
                    {"finished", CaptionIn(ControlId::BitBtn2, say)},
                    {"done", CaptionIn(ControlId::BitBtn3, say)}});
}

std::string DemoText(const text::Language& say, std::string_view scenario) {
  return say(Msg("A demonstration on a simulated pad (scenario \"{scenario}\"): nothing is "
                 "written to a real pad."),
             {{"scenario", std::string(scenario)}});
}

std::string UnknownScenarioText(const text::Language& say, std::string_view scenario) {
  return say(Msg("There is no demonstration \"{scenario}\". These are the ones there are, each on "
                 "a simulated pad:"),
             {{"scenario", std::string(scenario)}});
}

std::string ScenarioChoiceText(const text::Language& say, std::string_view name,
                               std::string_view description) {
  // Translators: one entry of the list of demonstrations: its name as the address takes it, and
  // what it shows.
  return say(Msg("{name}: {description}"),
             {{"name", std::string(name)}, {"description", std::string(description)}});
}

std::string NoAccessLine(const text::Language& say, std::string_view why, HostSystem host) {
  const bool onLinux = host == HostSystem::Linux;
  // Without a reason a separate message is used, since the other would show empty brackets. The
  // advice therefore stands in both branches, and a change to it has to be made twice.
  if (why.empty()) {
    return onLinux ? say(Msg("The pad is there in update mode, but this browser may not open it. "
                             "Install the rules file 70-padwright.rules from this page's folder, "
                             "then plug the pad in again: sudo cp 70-padwright.rules "
                             "/etc/udev/rules.d/ and then sudo udevadm control --reload"))
                   : say(Msg("The pad is there in update mode, but this browser may not open it. "
                             "Close any other program that uses the pad, then plug it in again."));
  }
  // Translators: {reason} is the browser's own message, in the browser's words.
  return onLinux ? say(Msg("The pad is there in update mode, but this browser may not open it "
                           "({reason}). Install the rules file 70-padwright.rules from this page's "
                           "folder, then plug the pad in again: sudo cp 70-padwright.rules "
                           "/etc/udev/rules.d/ and then sudo udevadm control --reload"),
                       {{"reason", std::string(why)}})
                 : say(Msg("The pad is there in update mode, but this browser may not open it "
                           "({reason}). Close any other program that uses the pad, then plug it in "
                           "again."),
                       {{"reason", std::string(why)}});
}

std::string PageLanguageTag(const text::Language& say) {
  std::string tag(say.code());
  // A lang attribute separates subtags with hyphens: "pt_BR" becomes "pt-BR", while "en" passes
  // unchanged.
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace padwright::web
