// The page's program: the update window of the Halvern pad in the browser, on the devices the
// person gives the page through WebHID, or on the simulated pad (index.html?demo=SCENARIO).
// index.html?edition=third updates a 3rd Edition pad; the 2nd Edition is the default.
#include <memory>
#include <optional>
#include <string>

#include "app/DemoScenario.h"
#include "app/web/PacedSimulation.h"
#include "app/web/PageText.h"
#include "app/web/WebPage.h"
#include "app/web/WebWizard.h"
#include "editions/EditionProfile.h"
#include "hid/PlatformDevices.h"
#include "sim/SimulatedBus.h"

namespace {

using namespace padwright;

// The edition the address asks for; nothing, after saying so, for one there is not.
const EditionProfile* ChosenEdition() {
  const std::optional<std::string> name = web::PageQuery("edition");
  if (!name || *name == SecondEdition().name) return &SecondEdition();
  if (*name == ThirdEdition().name) return &ThirdEdition();
  web::RefusePage("There is no edition \"" + *name + "\" here; the editions are \"" +
                      std::string(SecondEdition().name) + "\" and \"" +
                      std::string(ThirdEdition().name) + "\".",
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
  const EditionProfile* edition = ChosenEdition();
  if (edition == nullptr) return 0;
  if (const std::optional<std::string> demo = web::PageQuery("demo")) {
    const std::string scenario = demo->empty() ? std::string(kDefaultDemoScenario) : *demo;
    if (!IsDemoScenario(scenario)) {
      web::RefusePage(UnknownDemoScenario(scenario), true);
      return 0;
    }
    RunDemo(*edition, scenario);
    return 0;
  }
  if (!web::PageHasWebHid()) {
    web::RefusePage(web::kNoWebHidText, true);
    return 0;
  }
  RunOnDevices(*edition);
  return 0;
}
