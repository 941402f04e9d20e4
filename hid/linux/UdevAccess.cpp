/*
 * Turns a refused open of a device node into a diagnosis, using only files and the node's
 * metadata. DiagnoseRefusedOpen looks for the rule file in force, then for a group named in it,
 * and only when there is no group for the uaccess tag in udev's database. No rule ends the search,
 * and a group in the rule decides the answer alone. The paths looked up start with the caller's
 * root, but the group name is resolved on the running system.
 */
#include "hid/linux/UdevAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace padwright {
namespace {

// A file that cannot be opened reads as empty text, so callers see no lines rather than an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that hides a rule of its name without giving one.
bool Masks(const std::string& path) {
  std::array<char, 64> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator, so the length comes from n.
  if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == "/dev/null") {
    return true;
  }
  struct stat info {};
  // stat follows links, so a link to an empty regular file masks as well.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// The lines of `text`, each without its line end.
std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line end, end is npos and substr takes the rest. The views point into the caller's
    // text, which must outlive them.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

const std::vector<std::string>& UdevRuleDirectories() {
  static const std::vector<std::string> directories = {
      "/etc/udev/rules.d",     "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
      "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
  };
  return directories;
}

std::string InstalledUdevRule(const std::string& root) {
  for (const std::string& directory : UdevRuleDirectories()) {
    const std::string path = root + directory + "/" + std::string(kUdevRuleName);
    struct stat info {};
    // lstat also finds a link whose target is missing. The first entry found ends the search even
    // when it masks the rule, so later directories cannot bring it back.
    if (::lstat(path.c_str(), &info) != 0) continue;
    return Masks(path) ? std::string() : path;
  }
  return {};
}

std::string RuleGroup(std::string_view ruleText) {
  constexpr std::string_view kGroup = "GROUP=\"";
  for (std::string_view line : LinesOf(ruleText)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // The quote must follow the single '=', so a GROUP=="x" match is passed over while
    // GROUP="input" yields input.
    const std::size_t at = line.find(kGroup);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + kGroup.size());
    const std::size_t end = rest.find('"');
    if (end != std::string_view::npos && end > 0) return std::string(rest.substr(0, end));
  }
  return {};
}

bool UdevTaggedUaccess(unsigned major, unsigned minor, const std::string& root) {
  const std::string path =
      root + "/run/udev/data/c" + std::to_string(major) + ":" + std::to_string(minor);
  // "G:" lists every tag the device was given, "Q:" the tags it has now.
  const std::string text = ReadText(path);
  for (std::string_view line : LinesOf(text)) {
    if (line == "G:uaccess" || line == "Q:uaccess") return true;
  }
  return false;
}

AccessDiagnosis DiagnoseRefusedOpen(const std::string& node, int error, const std::string& root) {
  AccessDiagnosis diagnosis;
  if (error != EACCES && error != EPERM) return diagnosis;
  diagnosis.rule = InstalledUdevRule(root);
  if (diagnosis.rule.empty()) {
    diagnosis.kind = RefusedAccess::RuleMissing;
    return diagnosis;
  }
  struct stat info {};
  const bool known = ::stat((root + node).c_str(), &info) == 0;
  diagnosis.group = RuleGroup(ReadText(diagnosis.rule));
  if (!diagnosis.group.empty()) {
    // getgrnam_r, since a station asks from its workers' threads.
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // getgrnam_r returns 0 for an unknown group too, leaving found null. The strings of entry live
    // in buffer.
    const bool named =
        ::getgrnam_r(diagnosis.group.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr;
    const bool given = known && named && info.st_gid == entry.gr_gid;
    diagnosis.kind = given ? RefusedAccess::NotInGroup : RefusedAccess::RuleNotApplied;
    return diagnosis;
  }
  // Without a successful stat, info holds no device number, so known is tested first.
  const bool tagged = known && UdevTaggedUaccess(major(info.st_rdev), minor(info.st_rdev), root);
  diagnosis.kind = tagged ? RefusedAccess::NotAtSeat : RefusedAccess::RuleNotApplied;
  return diagnosis;
}

}  // namespace padwright
