// Our marked region in kimi-code's config.toml: replaced in place, refused
// where it cannot stand, and recognised by kimi-code's own reading.

#include "setup/toml_hooks_edit.h"

#include <gtest/gtest.h>

namespace hook::setup {
namespace {

const AgentWiring& kimi() { return *find_wiring("kimi-code"); }
const WiringValues kValues = {"/opt/bin/hook-adapter", "inst-1", "3", "/tmp/c/endpoint.json"};

TEST(TomlHooksEdit, TheRegionIsReplacedWhereItStands) {
  const auto installed = install_toml_hooks("a = 1\n", kimi(), kValues);
  ASSERT_TRUE(installed);
  const std::string later = "[later]\nb = 2\n";  // the user added a table after it
  std::string moved = installed.value();
  moved.append(later);
  WiringValues next = kValues;
  next.revision.assign(1, '4');  // (assigning a literal trips a g++ 12 -Wrestrict false alarm)
  const auto reinstalled = install_toml_hooks(moved, kimi(), next);
  ASSERT_TRUE(reinstalled);
  EXPECT_EQ(reinstalled->find("--revision 3"), std::string::npos);
  EXPECT_NE(reinstalled->find("--revision 4"), std::string::npos);
  EXPECT_TRUE(reinstalled->ends_with("[later]\nb = 2\n"));
  EXPECT_EQ(remove_toml_hooks(reinstalled.value()).value(), "a = 1\n[later]\nb = 2\n");

  const auto hooks = read_toml_hooks(reinstalled.value());
  ASSERT_TRUE(hooks);
  ASSERT_EQ(hooks->size(), served_events(kimi()).size());
  EXPECT_EQ(hooks->front().arguments, hook_arguments(kimi(), next, "SessionStart"));
}

TEST(TomlHooksEdit, RefusesTextThatCannotHoldTheRegion) {
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"a = \n", "not valid TOML"},
      {"hooks = [{ event = \"Stop\", command = \"x\" }]\n", "would not fit"},
      {std::string(kTomlBeginMarker) + "\n", "marker lines"},
      {std::string(kTomlEndMarker) + "\n" + std::string(kTomlBeginMarker) + "\n", "marker lines"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const auto installed = install_toml_hooks(row.text, kimi(), kValues);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.why().find(row.why), std::string::npos) << installed.why();
  }
}

}  // namespace
}  // namespace hook::setup
