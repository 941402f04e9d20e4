// Why the system refused to open a hidraw node (EACCES, EPERM), as far as udev's own files tell:
// whether the udev rule that ships with the updater is in force, and what it did to the node. So
// a message can say what to do: install the rule, plug the pad in again, or, where the rule is in
// force but gives this user nothing (a bench user over SSH, a service: uaccess reaches only the
// user at the seat), turn on the rule's group lines or join the group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace padwright {

// The rule's file name, in every directory udev reads rules from.
inline constexpr std::string_view kUdevRuleName = "70-padwright.rules";

enum class RefusedAccess {
  NotRefused,      // the error was not a refusal of access
  RuleMissing,     // no rule of that name is in force (none installed, or masked)
  RuleNotApplied,  // the rule is in force, but the node was made without it (plugged in before
                   // the rule was installed or changed): plug the pad in again
  NotAtSeat,       // the rule tagged the node uaccess, yet this user may not open it: the user is
                   // not at the seat, so the rule's group lines are the way
  NotInGroup,      // the rule's group lines are in force and the node has that group: this user
                   // is not in it (or joined it after logging in)
};

struct AccessDiagnosis {
  RefusedAccess kind = RefusedAccess::NotRefused;
  std::string rule;   // the rule file in force, when there is one
  std::string group;  // the group its GROUP= lines give the node, when they are in force
};

// udev's rule directories, the one that wins first: a file in an earlier directory takes the
// place of one of the same name in a later one.
const std::vector<std::string>& UdevRuleDirectories();

// The rule file of kUdevRuleName that udev uses, under `root` (empty: this system's /); empty
// when there is none or the first one found masks it (a link to /dev/null, or an empty file).
std::string InstalledUdevRule(const std::string& root = {});

// The group the rule's GROUP="..." lines give, when one of them is in force (not commented out).
std::string RuleGroup(std::string_view ruleText);

// Whether udev's database (under `root`) has the character device major:minor tagged uaccess.
bool UdevTaggedUaccess(unsigned major, unsigned minor, const std::string& root = {});

// Why opening `node` failed with `error` (an errno value); `root` as above, also for the node.
AccessDiagnosis DiagnoseRefusedOpen(const std::string& node, int error,
                                    const std::string& root = {});

}  // namespace padwright
