// The headless window, the front the wizard's own tests run on, holds to the same contract as the
// windows that ship.
#include <cmath>
#include <memory>

#include "sim/SimulatedBus.h"
#include "testing/HeadlessWindow.h"
#include "tests/conformance/FormWindowConformance.h"

namespace padwright::conformance {
namespace {

// Text the headless window would draw: lines of about 6.5 pixels a character at the line's size,
// each kLineFontHeight + 3 pixels high, from the top of its place.
ShownText Laid(const std::string& text, const Rect& place) {
  const int perLine = std::max(1, static_cast<int>(place.width / 6.5));
  const int lines = std::max(1, static_cast<int>((text.size() + perLine - 1) / perLine));
  return {text, Rect{place.left, place.top, place.width, lines * (kLineFontHeight + 3)}, lines};
}

class HeadlessDriver final : public WindowDriver {
 public:
  HeadlessDriver() : window_(pad_) {}

  FormWindow& window() override { return window_; }
  void SetEvents(FormEvents events) override { window_.SetEvents(std::move(events)); }
  HostSystem expectedHost() const override { return HostSystem::Linux; }

  void Click(ControlId button) override { window_.Click(button); }
  void PressKey(Key key) override {
    switch (key) {
      case Key::Return:
        window_.PressKey(HeadlessWindow::Key::Return);
        break;
      case Key::Space:
        window_.PressKey(HeadlessWindow::Key::Space);
        break;
      case Key::Escape:
        window_.PressKey(HeadlessWindow::Key::Escape);
        break;
    }
  }
  void RequestClose() override { window_.RequestClose(); }
  void AnswerCloseQuestion(bool close) override { window_.SetCloseAnswer(close); }
  std::string LastCloseQuestion() override { return window_.lastCloseQuestion(); }

  void Run(Milliseconds ms) override { window_.RunFor(ms); }
  std::uint64_t NowMs() override { return window_.NowUs() / 1000; }

  bool Shows(ControlId id) override { return window_.IsVisible(id); }
  int ProgressShown() override { return window_.progress(); }
  std::optional<ShownText> Text(TextPlace place) override {
    if (place == TextPlace::Hint) {
      if (window_.hintText().empty()) return std::nullopt;
      return Laid(window_.hintText(), kHintBounds);
    }
    if (window_.failureText().empty()) return std::nullopt;
    return Laid(window_.failureText(), kReasonBounds);
  }
  bool Closed() override { return window_.closed(); }

 private:
  sim::SimulatedBus pad_;
  HeadlessWindow window_;
};

INSTANTIATE_FORM_WINDOW_CONFORMANCE([] { return std::make_unique<HeadlessDriver>(); });

}  // namespace
}  // namespace padwright::conformance
