// The page around the window (page.js): what the address asks for, what the browser offers, and
// the bar above the stage with its Connect and Find pad buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/FormWindow.h"

namespace padwright::web {

// The value of `name` in the page's query (index.html?demo=v39), if it is there.
std::optional<std::string> PageQuery(std::string_view name);

// Whether the browser can reach HID devices (navigator.hid).
bool PageHasWebHid();

// The system the browser runs on, as it tells.
HostSystem PageHost();

// The labels of the bar's buttons and of the link to the demo.
void SetPageLabels(std::string_view connect, std::string_view findPad, std::string_view notBack,
                   std::string_view demoLink);

// The bar's line, and whether its Connect button and the question about the pad (Find pad, It
// did not come back) show.
void SetBar(std::string_view text, bool connect, bool findPad);

// The program has ended: the stage goes and the bar says `text`.
void ClosePage(std::string_view text);

// The page cannot run the wizard: the bar says why, and offers the demo where that can run.
void RefusePage(std::string_view text, bool offerDemo);

}  // namespace padwright::web
