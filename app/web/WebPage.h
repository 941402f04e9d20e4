// The page around the window (page.js): what the address asks for, what the browser offers, and
// the bar above the stage with its Connect and Find pad buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/FormWindow.h"

namespace padwright::web {

// The value of `name` in the page's query (index.html?demo=v39), if it is there.
std::optional<std::string> PageQuery(std::string_view name);

// Whether the browser can reach HID devices (navigator.hid).
bool PageHasWebHid();

// The system the browser runs on, as it tells.
HostSystem PageHost();

// Whether the page runs in a secure context (HTTPS, localhost or a file): WebHID needs one.
bool PageIsSecure();

// The page's own words in its language: its lang attribute, heading, the bar's name, the labels
// of the bar's buttons and of the link to the demo.
struct PageWords {
  std::string lang;
  std::string heading;
  std::string barLabel;
  std::string connect;
  std::string findPad;
  std::string notBack;
  std::string demoLink;
};
void SetPageWords(const PageWords& words);

// The bar's line and what it offers: Connect, the question about the pad (Find pad, It did not
// come back), the link to the demo.
struct BarState {
  std::string text;
  bool connect = false;
  bool findPad = false;
  bool demo = false;
};
void SetBar(const BarState& bar);

// The program has ended: the stage goes and the bar says `text`.
void ClosePage(std::string_view text);

// The page cannot run the wizard: the bar says why, and offers the demo where that can run, or
// the addresses to go on with (`choices`: the query and what it shows, each).
void RefusePage(std::string_view text, bool offerDemo,
                const std::vector<std::pair<std::string, std::string>>& choices = {});

}  // namespace padwright::web
