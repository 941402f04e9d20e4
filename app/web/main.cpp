// The page's program: the update window of the Halvern pad in the browser, on the devices the
// person gives the page through WebHID, or on the simulated pad (index.html?demo=SCENARIO).
// index.html?edition=third updates a 3rd Edition pad; the 2nd Edition is the default.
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

namespace {

using namespace padwright;

// The edition the address asks for; nothing, after saying so, for one there is not.
const EditionApart* ChosenEdition() {
  const EditionApart& second = SecondEditionApart();
  const EditionApart& third = ThirdEditionApart();
  const std::optional<std::string> name = web::PageQuery("edition");
  if (!name || *name == second.name) return &second;
  if (*name == third.name) return &third;
  web::RefusePage("There is no edition \"" + *name + "\" here; the editions are \"" +
                      std::string(second.name) + "\" and \"" + std::string(third.name) + "\".",
                  false);
  return nullptr;
}

void RunDemo(const EditionProfile& edition, const std::string& scenario) {
  sim::SimulatedBus pad(sim::ClockMode::Virtual);
  const std::unique_ptr<web::PageClock> clock = web::BrowserPageClock();
  web::PacedSimulation paced(pad, *clock);
  ApplyDemoScenario(pad, scenario, edition, GamepadIdentity());
  // Nobody may take the page for the real updater.
  web::WebWizard wizard(paced, edition, GamepadIdentity(), web::WebWizard::Devices::Simulated,
                        std::string(edition.caption) + " (simulation)", web::DemoText(scenario),
                        [&paced] { return paced.NextChangeIn(); });
  wizard.Exec();
}

void RunOnDevices(const EditionProfile& edition) {
  const std::unique_ptr<DeviceServices> devices = OpenPlatformDevices();
  web::WebWizard wizard(*devices, edition, GamepadIdentity(), web::WebWizard::Devices::Browser,
                        std::string(edition.caption), std::string(web::kConnectText));
  wizard.Exec();
}

}  // namespace

int main() {
  web::SetPageLabels(web::kConnectButton, web::kFindPadButton, web::kNotBackButton,
                     web::kDemoLinkText);
  const EditionApart* chosen = ChosenEdition();
  if (chosen == nullptr) return 0;
  const std::optional<web::WebEdition> loaded = web::WebEdition::Load(*chosen);
  if (!loaded) {
    web::RefusePage(web::kEditionNotLoadedText, false);
    return 0;
  }
  const EditionProfile* edition = &loaded->profile();
  if (const std::optional<std::string> demo = web::PageQuery("demo")) {
    const std::string scenario = demo->empty() ? std::string(kDefaultDemoScenario) : *demo;
    if (!IsDemoScenario(scenario)) {
      std::vector<std::pair<std::string, std::string>> choices;
      for (const auto& [name, description] : DemoScenarios()) {
        choices.emplace_back("?demo=" + name, name + ": " + description);
      }
      web::RefusePage(web::UnknownScenarioText(scenario), false, choices);
      return 0;
    }
    RunDemo(*edition, scenario);
    return 0;
  }
  // No browser offers WebHID outside a secure context: that, not the browser, is what to change.
  if (!web::PageIsSecure()) {
    web::RefusePage(web::kInsecureText, true);
    return 0;
  }
  if (!web::PageHasWebHid()) {
    web::RefusePage(web::kNoWebHidText, true);
    return 0;
  }
  RunOnDevices(*edition);
  return 0;
}
