// Why an open of a hidraw node was refused, told from udev's own files in a tree of our own: the
// rule's directories in their order of precedence, a masked rule, the uaccess tag in udev's
// database and the group lines of a bench's copy of the rule.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "hid/linux/UdevAccess.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedTempDir;

// Only the first rule line is live; the one with GROUP is commented out. A case using this text
// therefore expects a rule in force and an empty group.
constexpr const char* kShippedRule =
    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", ATTRS{idProduct}==\"a316\", "
    "TAG+=\"uaccess\"\n"
    "#SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", ATTRS{idProduct}==\"a316\", "
    "GROUP=\"plugdev\", MODE=\"0660\"\n";

// The live GROUP line stands beside a live uaccess line, so the group has to be found although the
// tag is there too.
std::string GroupRule(const std::string& group) {
  return "# a bench's copy\n"
         "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", ATTRS{idProduct}==\"a316\", "
         "TAG+=\"uaccess\"\n"
         "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", ATTRS{idProduct}==\"a316\", GROUP=\"" +
         group + "\", MODE=\"0660\"\n";
}

// A system's root in a temporary directory: the node /dev/hidraw3 (character device 243:3) and
// whatever of udev's files a case puts there.
class FakeRoot {
 public:
  // Making a device node commonly needs privileges, so a failure is kept for the test to turn into
  // a skip. The reason is taken straight after mknod, before another call can change errno.
  FakeRoot() : dir_("udev_access") {
    fs::create_directories(dir_.path() / "dev");
    node_ = (dir_.path() / "dev/hidraw3").string();
    made_ = ::mknod(node_.c_str(), S_IFCHR | 0600, makedev(243, 3)) == 0;
    if (!made_) refusal_ = std::strerror(errno);
  }

  std::string root() const { return dir_.path().string(); }
  bool made() const { return made_; }
  const std::string& refusal() const { return refusal_; }

  // The directory must begin with a slash, which is cut off because joining an absolute path would
  // drop the temporary root and write into the real system. The returned path includes the root,
  // as the diagnosis is expected to report it. The stream is a temporary, so it is closed before
  // the return.
  std::string Rule(const std::string& directory, const std::string& text) const {
    const fs::path path = dir_.path() / directory.substr(1) / std::string(kUdevRuleName);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  // Creating the link throws if the name is taken, so call this only for a directory that has no
  // rule file yet.
  void Mask(const std::string& directory) const {
    const fs::path path = dir_.path() / directory.substr(1) / std::string(kUdevRuleName);
    fs::create_directories(path.parent_path());
    fs::create_symlink("/dev/null", path);
  }
  // udev names a character device's database file by major and minor number, so c243:3 must stay
  // in step with the makedev call in the constructor. The caller's tags bring their own newlines,
  // and a second call replaces the file.
  void Tag(const std::string& tags) const {
    fs::create_directories(dir_.path() / "run/udev/data");
    std::ofstream(dir_.path() / "run/udev/data/c243:3") << "I:1234\nE:ID_BUS=usb\n" << tags;
  }
  // A failed assertion returns from this helper alone: the test is marked failed, but the case's
  // set-up goes on. The group is looked up in the host's group database, not in the tree.
  void NodeGroup(const char* group) const {
    const struct group* entry = ::getgrnam(group);
    ASSERT_NE(entry, nullptr) << group;
    ASSERT_EQ(::chown(node_.c_str(), 0, entry->gr_gid), 0);
  }

 private:
  ScopedTempDir dir_;
  std::string node_;
  bool made_ = false;
  std::string refusal_;
};

TEST(UdevAccessTest, TellsWhyAnOpenWasRefused) {
  struct Case {
    const char* name;
    std::function<std::string(const FakeRoot&)> setUp;  // returns the rule in force, if any
    RefusedAccess kind;
    const char* group = "";
  };
  const Case cases[] = {
      {"no_rule", [](const FakeRoot&) { return std::string(); }, RefusedAccess::RuleMissing},
      {"tagged_node",
       [](const FakeRoot& f) {
         f.Tag("G:uaccess\nG:seat\n");
         return f.Rule("/usr/lib/udev/rules.d", kShippedRule);
       },
       RefusedAccess::NotAtSeat},
      {"tag_as_current_tag",
       [](const FakeRoot& f) {
         f.Tag("Q:uaccess\n");
         return f.Rule("/lib/udev/rules.d", kShippedRule);
       },
       RefusedAccess::NotAtSeat},
      {"node_made_before_the_rule",
       [](const FakeRoot& f) {
         // The database knows the node, but with another tag: the rule exists and has left no
         // trace here.
         f.Tag("G:seat\n");
         return f.Rule("/usr/lib/udev/rules.d", kShippedRule);
       },
       RefusedAccess::RuleNotApplied},
      {"masked_in_etc",
       [](const FakeRoot& f) {
         // The node still carries the tag, which must not count once the file in /etc hides the
         // shipped rule.
         f.Tag("G:uaccess\n");
         f.Rule("/usr/lib/udev/rules.d", kShippedRule);
         f.Mask("/etc/udev/rules.d");
         return std::string();
       },
       RefusedAccess::RuleMissing},
      {"empty_file_in_run_masks",
       [](const FakeRoot& f) {
         f.Rule("/usr/local/lib/udev/rules.d", kShippedRule);
         f.Rule("/run/udev/rules.d", "");
         return std::string();
       },
       RefusedAccess::RuleMissing},
      {"bench_copy_with_the_node_in_its_group",
       [](const FakeRoot& f) {
         f.Rule("/usr/lib/udev/rules.d", kShippedRule);
         f.NodeGroup("daemon");
         return f.Rule("/etc/udev/rules.d", GroupRule("daemon"));
       },
       RefusedAccess::NotInGroup, "daemon"},
      {"bench_copy_but_the_node_made_before_it",
       [](const FakeRoot& f) {
         f.Rule("/usr/lib/udev/rules.d", kShippedRule);
         // The node's group, root, differs from the rule's, daemon. The rule's group is still
         // expected in the diagnosis; only the kind differs from the case above.
         f.NodeGroup("root");
         return f.Rule("/etc/udev/rules.d", GroupRule("daemon"));
       },
       RefusedAccess::RuleNotApplied, "daemon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeRoot fake;
    // This skips the whole test, not just the one case.
    if (!fake.made()) GTEST_SKIP() << "cannot make a device node here: " << fake.refusal();
    const std::string rule = c.setUp(fake);
    for (int error : {EACCES, EPERM}) {
      const AccessDiagnosis diagnosis = DiagnoseRefusedOpen("/dev/hidraw3", error, fake.root());
      EXPECT_EQ(diagnosis.kind, c.kind);
      EXPECT_EQ(diagnosis.rule, rule);
      EXPECT_EQ(diagnosis.group, c.group);
    }
    // The tree is the same as above, so the error number alone must decide here.
    for (int error : {ENOENT, EBUSY, ENODEV}) {
      EXPECT_EQ(DiagnoseRefusedOpen("/dev/hidraw3", error, fake.root()).kind,
                RefusedAccess::NotRefused)
          << "not a refusal of access: " << std::strerror(error);
    }
  }
}

TEST(UdevAccessTest, OnlyAGroupLineInForceCounts) {
  EXPECT_EQ(RuleGroup(kShippedRule), "") << "the shipped rule has its group lines commented out";
  EXPECT_EQ(RuleGroup(GroupRule("plugdev")), "plugdev");
  EXPECT_EQ(RuleGroup("  # GROUP=\"plugdev\"\n\tKERNEL==\"hidraw*\", GROUP=\"bench\"\n"), "bench");
  EXPECT_EQ(RuleGroup("GROUP=\"\"\n"), "");
}

}  // namespace
}  // namespace padwright
