// The window's design: every control with its name, kind, place, design visibility and caption,
// in stacking order, lowest first.
#include <algorithm>
#include <array>
#include <cstddef>

#include "app/FormWindow.h"
#include "text/Message.h"

namespace padwright {

namespace {

// Holds one compile-time table that fixes both what the window contains and how its controls
// overlap. Lookups by id go through IndexOf, and a static_assert proves at build time that it
// finds every listed id. The form pushes its visibility flags in table order and reads them back
// through DesignIndex, so the row order is shared state: its click search walks the rows from last
// to first.
constexpr Rect kFull{0, 0, kClientWidth, kClientHeight};
constexpr Rect kStrip{0, 407, kClientWidth, 73};
constexpr Rect kProgress{80, 391, 481, 17};
// Centred: (640 - 128) / 2 = 256. It spans y 391 to 422 and so overlaps the strip from 407 on; the
// button rows must stay after the strips to receive clicks there.
constexpr Rect kButton{256, 391, 128, 32};
constexpr Rect kMemo{321, 8, 307, 66};

using enum ControlId;
using text::Msg;
using enum ControlKind;

constexpr std::array<ControlDesign, 20> kDesign{{
    {Image10, "Image10", Picture, kFull, true, ""},
    {Image11, "Image11", Picture, kFull, true, ""},
    {Image12, "Image12", Picture, kFull, true, ""},
    {Image13, "Image13", Picture, kFull, true, ""},
    {Image14, "Image14", Picture, kFull, true, ""},
    {Image15, "Image15", Picture, kFull, true, ""},
    {Image16, "Image16", Picture, kFull, true, ""},
    {Image17, "Image17", Picture, kFull, true, ""},
    {Image18, "Image18", Picture, kFull, true, ""},
    {Image20, "Image20", Strip, kStrip, true, ""},
    {Image21, "Image21", Strip, kStrip, true, ""},
    {Image22, "Image22", Strip, kStrip, true, ""},
    {Image23, "Image23", Strip, kStrip, true, ""},
    {Image24, "Image24", Strip, kStrip, true, ""},
    {Image25, "Image25", Strip, kStrip, true, ""},
    {ProgressBar1, "ProgressBar1", ProgressBar, kProgress, true, ""},
    {BitBtn1, "BitBtn1", Button, kButton, false, Msg("Update").source},
    {BitBtn2, "BitBtn2", Button, kButton, true, Msg("Finished").source},
    {BitBtn3, "BitBtn3", Button, kButton, true, Msg("Done").source},
    {Memo1, "Memo1", TextBox, kMemo, false, ""},
}};

constexpr std::size_t IndexOf(ControlId id) {
  for (std::size_t i = 0; i < kDesign.size(); ++i)
    if (kDesign[i].id == id) return i;
  // The table's size means not found; DesignOf would then index past the end.
  return kDesign.size();
}

// Every control the window port names has exactly one entry.
constexpr bool CoversEveryControl() {
  constexpr std::array kIds{Image10, Image11,      Image12, Image13, Image14, Image15, Image16,
                            Image17, Image18,      Image20, Image21, Image22, Image23, Image24,
                            Image25, ProgressBar1, BitBtn1, BitBtn2, BitBtn3, Memo1};
  // Equal counts plus every distinct id found leave no room for a duplicate or extra row.
  if (kIds.size() != kDesign.size()) return false;
  return std::all_of(kIds.begin(), kIds.end(),
                     [](ControlId id) { return IndexOf(id) < kDesign.size(); });
}
static_assert(CoversEveryControl(), "the design must list every control once");

}  // namespace

std::span<const ControlDesign> FormDesign() {
  return kDesign;
}

const ControlDesign& DesignOf(ControlId id) {
  return kDesign[IndexOf(id)];
}

std::size_t DesignIndex(ControlId id) {
  return IndexOf(id);
}

std::string CaptionIn(ControlId id, const text::Language& say) {
  const std::string_view caption = DesignOf(id).caption;
  // Controls without a caption return here, so the language is never asked for an empty message.
  return caption.empty() ? std::string() : say(text::Message{caption});
}

const ControlDesign* FindComponent(std::string_view name) {
  const auto it = std::find_if(kDesign.begin(), kDesign.end(),
                               [name](const ControlDesign& c) { return c.name == name; });
  // The pointer refers to the static table, so it stays valid and callers never free it.
  return it == kDesign.end() ? nullptr : &*it;
}

}  // namespace padwright
