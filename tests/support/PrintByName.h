// GoogleTest shows a test's parameter in its messages ("where GetParam() = ..."); a case that has
// a name shows as that name instead of its bytes. A test file brings it in with
// `using testsupport::PrintTo;` in the namespace that declares its cases.
#pragma once

#include <ostream>
#include <string_view>

namespace padwright::testsupport {

template <typename Case>
requires requires(const Case& c) {
  std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << std::string_view(c.name);
}

}  // namespace padwright::testsupport
