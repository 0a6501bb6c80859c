#include "setup/wiring.h"

#include <gtest/gtest.h>

#include <string>

namespace hook::setup {
namespace {

// The plugin's four values are filled in one pass: a value that spells one
// of the placeholders is left as it is, wherever that placeholder comes.
TEST(OpencodePlugin, ValuesThatSpellAPlaceholderAreNotFilledAgain) {
  const char* const placeholders[] = {"/path/to/hook-adapter", "INSTALLATION", "REVISION", "ENDPOINT"};
  struct Row {
    std::string name;
    WiringValues values;
  };
  std::vector<Row> rows;
  for (const char* placeholder : placeholders) {
    rows.push_back({std::string("installation ") + placeholder,
                    {"/opt/hook-adapter", placeholder, "12", "/run/c/endpoint.json"}});
  }
  rows.push_back({"every value another's placeholder",
                  {"ENDPOINT", "REVISION", "INSTALLATION", "/path/to/hook-adapter"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plugin = opencode_plugin(row.values);
    const WiringValues& v = row.values;
    for (const std::string& line :
         {"  adapter: \"" + v.adapter + "\", // HOOK_ADAPTER_PATH\n",
          "  installation: \"" + v.installation + "\", // HOOK_ADAPTER_INSTALLATION\n",
          "  revision: \"" + v.revision + "\", // HOOK_ADAPTER_REVISION\n",
          "  endpoint: \"" + v.endpoint + "\", // HOOK_ADAPTER_ENDPOINT"}) {
      EXPECT_NE(plugin.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace hook::setup
