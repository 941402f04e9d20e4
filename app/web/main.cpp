// The page's program: the update window of the Halvern pad in the browser, on the devices the
// person gives the page through WebHID, or on the simulated pad (index.html?demo=SCENARIO).
// index.html?edition=third updates a 3rd Edition pad; the 2nd Edition is the default. The page
// speaks the language of index.html?lang=LL, else the browser's, else English.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/DemoScenario.h"
#include "app/web/PacedSimulation.h"
#include "app/web/PageText.h"
#include "app/web/WebEdition.h"
#include "app/web/WebPage.h"
#include "app/web/WebWizard.h"
#include "editions/EditionApart.h"
#include "editions/EditionProfile.h"
#include "hid/PlatformDevices.h"
#include "sim/SimulatedBus.h"
#include "text/Language.h"
#include "text/web/BrowserLanguage.h"

namespace {

using namespace padwright;

// The edition the address asks for; nothing, after saying so, for one there is not.
const EditionApart* ChosenEdition(const text::Language& say) {
  const EditionApart& second = SecondEditionApart();
  const EditionApart& third = ThirdEditionApart();
  const std::optional<std::string> name = web::PageQuery("edition");
  if (!name || *name == second.name) return &second;
  if (*name == third.name) return &third;
  web::RefusePage(say(web::kUnknownEditionText, {{"edition", *name},
                                                 {"second", std::string(second.name)},
                                                 {"third", std::string(third.name)}}),
                  false);
  return nullptr;
}

void RunDemo(const text::Language& say, const EditionProfile& edition,
             const std::string& scenario) {
  sim::SimulatedBus pad(sim::ClockMode::Virtual);
  const std::unique_ptr<web::PageClock> clock = web::BrowserPageClock();
  web::PacedSimulation paced(pad, *clock);
  ApplyDemoScenario(pad, scenario, edition, GamepadIdentity());
  // Nobody may take the page for the real updater.
  web::WebWizard wizard(say, paced, edition, GamepadIdentity(), web::WebWizard::Devices::Simulated,
                        say(web::kDemoCaption, {{"caption", std::string(edition.caption)}}),
                        web::DemoText(say, scenario), [&paced] { return paced.NextChangeIn(); });
  wizard.Exec();
}

void RunOnDevices(const text::Language& say, const EditionProfile& edition) {
  const std::unique_ptr<DeviceServices> devices = OpenPlatformDevices();
  web::WebWizard wizard(say, *devices, edition, GamepadIdentity(), web::WebWizard::Devices::Browser,
                        std::string(edition.caption), web::BarText(say, web::kConnectText));
  wizard.Exec();
}

}  // namespace

int main() {
  const text::Language say = text::FromBrowser();
  web::SetPageWords({.lang = web::PageLanguageTag(say),
                     .heading = say(web::kHeading),
                     .barLabel = say(web::kBarLabel),
                     .connect = say(web::kConnectButton),
                     .findPad = say(web::kFindPadButton),
                     .notBack = say(web::kNotBackButton),
                     .demoLink = say(web::kDemoLinkText)});
  const EditionApart* chosen = ChosenEdition(say);
  if (chosen == nullptr) return 0;
  const std::optional<web::WebEdition> loaded = web::WebEdition::Load(*chosen);
  if (!loaded) {
    web::RefusePage(say(web::kEditionNotLoadedText), false);
    return 0;
  }
  const EditionProfile* edition = &loaded->profile();
  if (const std::optional<std::string> demo = web::PageQuery("demo")) {
    const std::string scenario = demo->empty() ? std::string(kDefaultDemoScenario) : *demo;
    if (!IsDemoScenario(scenario)) {
      std::vector<std::pair<std::string, std::string>> choices;
      for (const auto& [name, description] : DemoScenarios()) {
        choices.emplace_back("?demo=" + name, web::ScenarioChoiceText(say, name, description));
      }
      web::RefusePage(web::UnknownScenarioText(say, scenario), false, choices);
      return 0;
    }
    RunDemo(say, *edition, scenario);
    return 0;
  }
  // No browser offers WebHID outside a secure context: that, not the browser, is what to change.
  if (!web::PageIsSecure()) {
    web::RefusePage(say(web::kInsecureText), true);
    return 0;
  }
  if (!web::PageHasWebHid()) {
    web::RefusePage(say(web::kNoWebHidText), true);
    return 0;
  }
  RunOnDevices(say, *edition);
  return 0;
}
