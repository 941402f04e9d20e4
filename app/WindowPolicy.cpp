/*
 * Works out how the window fits its screen and what its hint and error lines say, from the
 * arguments alone and without keeping state. PlaceWindow settles the scale and the outer rectangle
 * together, using the same rounding for its fit test as for the size it returns. The text
 * functions fall back to wording of their own when an error brings none.
 */
#include "app/WindowPolicy.h"

#include <algorithm>
#include <cmath>

#include "isp/FailureAdvice.h"

namespace padwright {

namespace {

// One axis: the start of a span `length` inside [first, first + room), as near `want` as fits.
int PlaceAlong(int want, int length, int first, int room) {
  // A span that is too long is centred and overhangs both ends: 800 in a room of 700 starts at
  // -50. Returning early also keeps the clamp's lower bound from exceeding its upper one.
  if (length > room) return first + (room - length) / 2;
  return std::clamp(want, first, first + room - length);
}

// Rounds up so that nothing is cut off. The small subtraction absorbs floating-point noise: 100 *
// 1.1 comes out slightly above 110 and would otherwise become 111.
int ScaledUp(int logical, double scale) {
  return static_cast<int>(std::ceil(logical * scale - 1e-9));
}

}  // namespace

// Picks the first scale that is not below the wanted one, which relies on kPictureScales being in
// ascending order. Beyond the largest, the last index is returned.
std::size_t PictureScaleIndex(double scale) {
  for (std::size_t i = 0; i < kPictureScales.size(); ++i) {
    if (kPictureScales[i] + 1e-9 >= scale) return i;
  }
  return kPictureScales.size() - 1;
}

// A scale added to kPictureScales needs a suffix here: the array grows with it, and a missing
// entry would compile as an empty suffix.
std::string_view PictureScaleSuffix(std::size_t index) {
  constexpr std::array<std::string_view, kPictureScales.size()> kSuffixes{"", "@1.5x", "@2x",
                                                                          "@3x"};
  return kSuffixes[std::min(index, kSuffixes.size() - 1)];
}

WindowGeometry PlaceWindow(double scale, const FrameMargins& m, const Rect& workArea) {
  const int extraWidth = m.left + m.right;
  const int extraHeight = m.top + m.bottom;
  double fitted = scale;
  const auto fits = [&](double s) {
    return ScaledUp(kClientWidth, s) + extraWidth <= workArea.width &&
           ScaledUp(kClientHeight, s) + extraHeight <= workArea.height;
  };
  if (!fits(fitted)) {
    // The largest scale (in steps of 1/96, as a system's scales go) at which the whole window
    // fits; never below a quarter of the design, however small the area.
    const double byWidth = static_cast<double>(workArea.width - extraWidth) / kClientWidth;
    const double byHeight = static_cast<double>(workArea.height - extraHeight) / kClientHeight;
    // A ratio of 0.8 is 76.8 steps and becomes 76/96. Rounding down keeps the scaled size within
    // the area; only the floor of 0.25 can break that, and PlaceAlong then centres the window. The
    // clamp needs a scale of at least 0.25.
    fitted = std::floor(std::min(byWidth, byHeight) * 96.0) / 96.0;
    fitted = std::clamp(fitted, 0.25, scale);
  }
  const int width = ScaledUp(kClientWidth, fitted) + extraWidth;
  const int height = ScaledUp(kClientHeight, fitted) + extraHeight;
  return {Rect{PlaceAlong(kFormLeft, width, workArea.left, workArea.width),
               PlaceAlong(kFormTop, height, workArea.top, workArea.height), width, height},
          fitted};
}

// Goes down one step at a time until the caption fits. It stops at 1 even if that is still too
// wide.
int FittedCaptionHeight(int height, int room, const std::function<int(int)>& widthAt) {
  while (height > 1 && widthAt(height) > room) --height;
  return height;
}

std::string PluggedInNormallyHint(const text::Language& say) {
  UpdateFailure failure;
  failure.phase = FailurePhase::Lookup;
  failure.cause = FailureCause::PadNotInUpdateMode;
  return AdviceLine(failure, say);
}

std::string NoAccessHint(const InaccessibleDevice& loader, HostSystem host,
                         const text::Language& say) {
  using text::Msg;
  std::string remedy = loader.error.remedy;
  // The remedy that came with the error takes precedence; the host decides only when there is
  // none.
  if (remedy.empty()) {
    switch (host) {
      case HostSystem::Linux:
        remedy = say(Msg("install 70-padwright.rules, then replug it."));
        break;
      case HostSystem::Windows:
        remedy =
            say(Msg("close any other program that uses the pad (another updater, a game launcher), "
                    "then replug it."));
        break;
      case HostSystem::MacOS:
      case HostSystem::Other:
        remedy = say(Msg("close any other program that uses the pad, then replug it."));
        break;
    }
  }
  // Translators: {reason} is the system's own words for the refusal; {remedy} is one of the
  // lines "install 70-padwright.rules, then replug it." and the like.
  return say(Msg("The pad is there but cannot be opened ({path}: {reason}): {remedy}"),
             {{"path", loader.where.path},
              {"reason", loader.error.text.empty() ? say(Msg("refused")) : loader.error.text},
              {"remedy", remedy}});
}

std::string UnexpectedErrorText(const std::exception_ptr& error, const text::Language& say) {
  try {
    // A null pointer must not be rethrown, so it skips to the general sentence, as do an empty
    // what() and exceptions not derived from std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return say(text::Msg("An unexpected error ended the program."));
}

}  // namespace padwright
