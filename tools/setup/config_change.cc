/*
 * Runs an install, uninstall or dry run on one configuration file as a cycle of read, plan and
 * apply. attempt does a single cycle and fills in done; change_configuration looks at the returned
 * Replaced to finish, refuse or begin again with a fresh read. attempt sets the result before the
 * file operation runs, so done holds good only once that attempt reports no change in between.
 */
#include "setup/config_change.h"

#include "setup/line_diff.h"

namespace hook::setup {
namespace {

// One attempt: what was read, planned and (unless a dry run) carried out.
Outcome<Replaced> attempt(const ChangeRequest& request, const BeforeRename& before_rename, ChangeDone& done) {
  const auto file = read_for_edit(request.path);
  if (!file) return refuse(file.why());
  done.path = file->path;
  const LayerForm form = request.codex_tables ? LayerForm::CodexToml : agent_file_form(*request.wiring);
  const auto plan = plan_edit(*request.wiring, form, file.value(), request.values);
  if (!plan) return refuse(file->path + ": " + plan.why());
  using Action = EditPlan::Action;
  // The empty Replaced reads as unchanged, so a dry run ends after one attempt, before any file
  // operation.
  if (request.dry_run) {
    done.result = ChangeDone::Result::Shown;
    if (plan->action != Action::Keep) {
      done.diff = unified_diff(file->text, plan->text, file->exists ? file->path : "/dev/null",
                               plan->action == Action::Remove ? "/dev/null" : file->path);
    }
    return Replaced{};
  }
  switch (plan->action) {
    case Action::Keep:
      done.result = file->exists ? ChangeDone::Result::AlreadyRight : ChangeDone::Result::NothingThere;
      return Replaced{};
    case Action::Remove:
      done.result = ChangeDone::Result::Removed;
      return remove_file(file.value(), request.keep_directory, before_rename);
    case Action::Write:
      done.result = ChangeDone::Result::Written;
      done.backed_up = plan->backup;
      return replace_file(file.value(), plan->text, plan->backup, before_rename);
  }
  return refuse("unknown plan");
}

}  // namespace

Outcome<ChangeDone> change_configuration(const ChangeRequest& request, const BeforeRename& before_rename) {
  ChangeDone done;
  // With kStartOvers at 3 this allows 4 attempts, start_overs running from 0 to 3.
  for (done.start_overs = 0; done.start_overs <= kStartOvers; ++done.start_overs) {
    const auto replaced = attempt(request, before_rename, done);
    if (!replaced) return refuse(replaced.why());
    if (!replaced->changed_meanwhile) {
      if (!replaced->backup_problem.empty()) {
        // The edit itself is in place by now, so a backup that failed is reported with the success
        // and not as a refusal.
        done.backed_up = false;
        done.backup_problem = replaced->backup_problem;
      }
      return done;
    }
  }
  return refuse(
      done.path + " changed " + std::to_string(kStartOvers + 1) +
      " times while hook-adapter-setup was editing it, each time between reading it and writing it; "
      "something keeps rewriting it (the agent?). Close it and try again");
}

}  // namespace hook::setup
