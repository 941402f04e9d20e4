// A text a person reads, as the program names it: its English source text with named
// placeholders ("{port}", "{reason}"), which is also the key of its translations. Msg and MsgPlural
// are what tools/update-po.sh extracts into po/padwright.pot, so every text goes through one of
// them where it is written.
#pragma once

#include <string>
#include <string_view>

namespace padwright::text {

struct Message {
  std::string_view source;
};

// A text whose words follow a count: the English singular and plural; a catalogue holds as many
// forms as its language has.
struct PluralMessage {
  std::string_view singular;
  std::string_view plural;
};

consteval Message Msg(const char* source) {
  return Message{source};
}

consteval PluralMessage MsgPlural(const char* singular, const char* plural) {
  return PluralMessage{singular, plural};
}

// The value of one placeholder: {name} in the text becomes value.
struct Arg {
  std::string_view name;
  std::string value;
};

}  // namespace padwright::text
