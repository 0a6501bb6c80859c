#pragma once

// install and uninstall of one configuration file, safe against a writer
// that changes it at the same time (the agent saving its settings): the file
// is read, the edit planned from what was read, and the result renamed into
// place only if the file is still exactly what was read. If it changed, the
// change starts over from the new content, up to kStartOvers times.

#include <string>

#include "setup/config_file.h"
#include "setup/edit_plan.h"
#include "setup/outcome.h"
#include "setup/wiring.h"

namespace hook::setup {

inline constexpr int kStartOvers = 3;

struct ChangeRequest {
  const AgentWiring* wiring = nullptr;
  const WiringValues* values = nullptr;  // null: uninstall
  std::string path;                      // from configuration_path
  std::string keep_directory;            // never removed when the file goes (HOME)
  bool dry_run = false;
  // codex: the hooks go into config.toml's [[hooks.EVENT]] tables (`path` is
  // that config.toml), not into hooks.json.
  bool codex_tables = false;
};

struct ChangeDone {
  enum class Result {
    NothingThere,  // uninstall: there is no file
    AlreadyRight,  // nothing to change
    Written,
    Removed,
    Shown,  // dry run: `diff` holds the change (empty: none)
  };
  Result result = Result::AlreadyRight;
  std::string path;  // the file edited (a followed link's target)
  bool backed_up = false;
  std::string backup_problem;  // written, but FILE.bak could not be replaced: why, and where the old text is
  int start_overs = 0;
  std::string diff;
};

Outcome<ChangeDone> change_configuration(const ChangeRequest& request,
                                         const BeforeRename& before_rename = {});

}  // namespace hook::setup
