// hook-adapter-setup: writes, removes and checks the hooks that make each
// agent start hook-adapter, in the agents' own configuration files.

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/command_line.h"
#include "setup/codex_hook_file.h"
#include "setup/codex_trust.h"
#include "setup/codex_trust_steps.h"
#include "setup/config_change.h"
#include "setup/config_file.h"
#include "setup/doctor.h"
#include "setup/doctor_entries.h"
#include "setup/repository_root.h"
#include "setup/wiring.h"

namespace hook::setup {
namespace {

// Exit status for a refused or failed change and for a doctor run with a failed check; kUsage is
// for a command line that can't be carried out as written.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Goes to stdout when help is asked for and to stderr below a usage error. The options named here
// repeat those in allowed_options() by hand, so a change to one needs the other.
constexpr const char kUsageText[] =
    "usage:\n"
    "  hook-adapter-setup print --agent A --installation ID --revision N --endpoint PATH [--adapter PATH]\n"
    "  hook-adapter-setup install --agent A --installation ID --revision N --endpoint PATH [--adapter PATH]\n"
    "                             [--scope user|project|project-shared] [--dry-run] [--trust]\n"
    "  hook-adapter-setup uninstall --agent A [--scope user|project|project-shared] [--dry-run]\n"
    "  hook-adapter-setup doctor [--agent A]\n"
    "\n"
    "A is claude-code, codex, kimi-code or opencode. --adapter defaults to the hook-adapter beside this\n"
    "program. install merges the hooks into the agent's configuration file, keeping everything else byte\n"
    "for byte; uninstall removes exactly them again, and removes a file (and the directories) that install\n"
    "created and that holds nothing else. --dry-run prints the change as a unified diff and writes nothing.\n"
    "doctor checks the wiring end to end and exits 1 when a check fails. It always reads every file the\n"
    "agent merges when started in the current directory (user and project alike), since the agent runs the\n"
    "hooks of all of them; a --scope given to doctor is accepted for old scripts and changes nothing.\n"
    "\n"
    "--scope project is claude-code's personal .claude/settings.local.json (not committed) and the other\n"
    "agents' project files; claude-code reads the personal file at the repository's root (for a worktree:\n"
    "the main checkout's) wherever in the repository it starts, so install writes it there. --scope\n"
    "project-shared is claude-code's .claude/settings.json, the file a team commits, so the values written\n"
    "there are everyone's; claude-code reads it only in the directory it starts in, never one above, so\n"
    "install writes it in the current directory.\n"
    "\n"
    "FILE.bak: a run that changes a file of yours keeps the file as it was just before in FILE.bak, renamed\n"
    "into place only once the new file is; a run that fails or changes nothing leaves FILE.bak alone. So a\n"
    "second install with new values keeps the first install's result there (uninstall gives back your own\n"
    "bytes in any case). A file that holds only what install wrote gets no FILE.bak. The opencode plugin is\n"
    "replaced or removed only while it is exactly what install writes; a plugin edited by hand is refused.\n"
    "A file that changes while it is being edited (the agent saving it) is read again and the edit starts\n"
    "over, up to 3 times.\n"
    "\n"
    "codex runs a new or changed hook only once you trust it. --trust (codex only) records codex's own\n"
    "current hashes for the hooks this install wrote, and for no other hook; without it, start codex and\n"
    "choose \"Trust all and continue\" (or /hooks, then t). uninstall removes the trust of the hooks it\n"
    "removes. codex warns about a config layer with hooks in both hooks.json and config.toml: where\n"
    "config.toml already holds hooks, install writes ours there ([[hooks.EVENT]] tables) instead.\n";

// The command line after parsing. `values` is keyed by the option's name with its dashes, and a
// missing key means the option was not given: defaults are chosen later, by scope_of and
// values_of. The two flags take no value and so are not in the map.
struct Options {
  std::string command;
  std::map<std::string, std::string> values;
  bool dry_run = false;
  bool trust = false;
};

// Returns the exit status, so that a caller can print and leave in one statement.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "hook-adapter-setup: %s\n\n%s", why.c_str(), kUsageText);
  return kUsage;
}

// Works on the text alone: in /w, "./x" becomes "/w/x", while ".." and symbolic links stay as they
// are. An empty path, or any path when the current directory can't be read, comes back unchanged,
// so a caller can't count on a leading slash.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

// The hook-adapter beside this program.
// Where this program's own file is: the kernel knows it even when we were
// found through PATH and argv[0] holds only a name.
const char* own_executable() {
#if defined(__APPLE__)
  // Static because the caller gets a pointer to it. When the path doesn't fit, the call returns
  // nonzero and default_adapter falls back to argv[0].
  static char path[PATH_MAX];
  std::uint32_t size = sizeof path;
  return ::_NSGetExecutablePath(path, &size) == 0 ? path : nullptr;
#else
  // A symbolic link to the running program, which default_adapter resolves with realpath.
  return "/proc/self/exe";
#endif
}

// Follows symbolic links first, so the adapter is sought beside the real program and not beside a
// link to it: for /opt/h/hook-adapter-setup the result is /opt/h/hook-adapter. Whether that file
// exists is not checked here. Empty when neither the system's answer nor argv[0] resolves.
std::string default_adapter(const char* argv0) {
  char self[PATH_MAX];
  const char* own = own_executable();
  // The second realpath runs only when the first way failed, and whichever succeeds has filled
  // `self`.
  if ((own == nullptr || ::realpath(own, self) == nullptr) && ::realpath(argv0, self) == nullptr) return {};
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "hook-adapter";
}

// The keys are also the list of known commands. A command added here needs its own branch in
// run(), which treats whatever is not doctor, uninstall or print as install. The map is static, so
// the iterator that parse_options gets from one call can be compared with end() from another.
const std::map<std::string, std::vector<std::string>>& allowed_options() {
  static const std::map<std::string, std::vector<std::string>> allowed = {
      {"print", {"--agent", "--installation", "--revision", "--endpoint", "--adapter"}},
      {"install",
       {"--agent", "--installation", "--revision", "--endpoint", "--adapter", "--scope", "--dry-run",
        "--trust"}},
      {"uninstall", {"--agent", "--scope", "--dry-run"}},
      {"doctor", {"--agent", "--scope"}},
  };
  return allowed;
}

// Checks the form of the command line only: the command is known, each option belongs to it, and
// each valued option comes once with a value. What the values mean is left to agent_of, scope_of
// and values_of.
Outcome<Options> parse_options(int argc, char** argv) {
  Options options;
  if (argc < 2) return refuse("no command given");
  options.command = argv[1];
  const auto allowed = allowed_options().find(options.command);
  if (allowed == allowed_options().end()) return refuse("unknown command \"" + options.command + "\"");
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    const auto& names = allowed->second;
    // The whole argument is compared, so "--scope=user" is refused; the value has to be the next
    // argument.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return refuse("\"" + name + "\" is not an option of " + options.command);
    }
    // Flags are handled before a value is looked for, so they don't swallow the next argument, and
    // repeating one is harmless.
    if (name == "--dry-run" || name == "--trust") {
      (name == "--dry-run" ? options.dry_run : options.trust) = true;
      continue;
    }
    if (i + 1 >= argc) return refuse(name + " needs a value");
    // The next argument is taken as it stands, even when it begins with dashes. emplace keeps an
    // existing entry and reports false, which is how a second use of the same option is noticed.
    if (!options.values.emplace(name, argv[++i]).second) return refuse(name + " given twice");
  }
  return options;
}

// Has three results: a refusal, a wiring, or a null pointer as a successful value when the agent
// is optional and was not named. Only doctor asks with `required` false, so the other commands may
// dereference the result.
Outcome<const AgentWiring*> agent_of(const Options& options, bool required) {
  const auto agent = options.values.find("--agent");
  if (agent == options.values.end()) {
    if (required) return refuse("--agent is required");
    return static_cast<const AgentWiring*>(nullptr);
  }
  const AgentWiring* wiring = find_wiring(agent->second);
  if (wiring == nullptr) {
    return refuse("unknown agent \"" + agent->second + "\" (claude-code, codex, kimi-code or opencode)");
  }
  return wiring;
}

// No --scope means the user's own configuration; an empty value is not the same as none and is
// refused.
Outcome<Scope> scope_of(const Options& options) {
  const auto scope = options.values.find("--scope");
  if (scope == options.values.end() || scope->second == "user") return Scope::User;
  if (scope->second == "project") return Scope::Project;
  if (scope->second == "project-shared") return Scope::ProjectShared;
  return refuse("--scope is user, project or project-shared");
}

// Collects what the hooks will contain, for print and install. A refusal here becomes a usage
// error in run(), before any file is touched.
Outcome<WiringValues> values_of(const Options& options, const char* argv0) {
  WiringValues values;
  // An option given with an empty value counts as missing. The at() calls below rely on this loop
  // having found all three.
  for (const char* name : {"--installation", "--revision", "--endpoint"}) {
    const auto value = options.values.find(name);
    if (value == options.values.end() || value->second.empty())
      return refuse(std::string(name) + " is required");
  }
  values.installation = options.values.at("--installation");
  values.revision = options.values.at("--revision");
  // Parsed only to check it; the revision is kept and written as the text that was given.
  if (!run::parse_revision(values.revision)) return refuse(run::message(run::RevisionError::Malformed));
  // A relative path would depend on the directory of whoever uses it later, so it is tied to the
  // current directory now.
  values.endpoint = absolute(options.values.at("--endpoint"));
  const auto adapter = options.values.find("--adapter");
  values.adapter = adapter == options.values.end() ? default_adapter(argv0) : absolute(adapter->second);
  // Reached when the program's own place could not be found, or when --adapter was given an empty
  // value, which absolute() hands back unchanged.
  if (values.adapter.empty()) return refuse("--adapter is not a usable path");
  // Checked as they will be written (made absolute), before anything is.
  for (const auto& [name, value] : {std::pair{"--installation", &values.installation},
                                    {"--revision", &values.revision},
                                    {"--endpoint", &values.endpoint},
                                    {"--adapter", &values.adapter}}) {
    // An empty string from value_problem means the value is usable; otherwise it is the rest of a
    // sentence that starts with the option's name.
    if (const std::string problem = value_problem(*value); !problem.empty())
      return refuse(std::string(name) + " " + problem);
  }
  return values;
}

// The message promises that nothing changed, so the loop in change_file stops using it once one
// step has succeeded and prints its own message instead.
int refused(const std::string& why) {
  std::fprintf(stderr, "hook-adapter-setup: refused: %s; nothing changed\n", why.c_str());
  return kFailed;
}

// After a codex install: trusts our hooks when asked to, else names the step.
int codex_trust_step(const Options& options, const AgentWiring& wiring, const WiringValues& values,
                     const std::string& file, const std::string& directory) {
  // Not asking for trust is no failure: the hooks are in place, and the status is 0 with the
  // remaining step spelled out.
  if (!options.trust) {
    std::printf(
        "codex: codex skips a new or changed hook, without a word, until you trust it: %s; "
        "or run install again with --trust\n",
        kCodexTrustStep);
    return 0;
  }
  // Runs after the files are written. When it fails, the hooks stay installed and the exit status
  // is 1, with the manual step named.
  const auto trusted = trust_installed_codex_hooks(wiring, values, file, directory);
  if (!trusted) {
    std::fprintf(stderr, "hook-adapter-setup: --trust: %s; to trust them yourself: %s\n",
                 trusted.why().c_str(), kCodexTrustStep);
    return kFailed;
  }
  std::printf("%s\n", trusted->c_str());
  return 0;
}

// After a codex uninstall: the trust entries of the removed hooks go too.
int forget_trust(const std::vector<std::string>& keys, const std::string& note) {
  // A note means that the trust entries are to be left alone. The hooks themselves are already
  // gone, so this is reported as information and the run still succeeds.
  if (!note.empty()) {
    std::printf("codex: the trust entries of the removed hooks stay in codex's config.toml (%s)\n",
                note.c_str());
    return 0;
  }
  // Also called with no keys, in which case success prints nothing.
  if (const auto forgotten = forget_codex_trust(keys); !forgotten) {
    std::fprintf(stderr, "hook-adapter-setup: the hooks are removed, but not their trust entries: %s\n",
                 forgotten.why().c_str());
    return kFailed;
  }
  if (!keys.empty()) std::printf("codex: removed the trust entries of the %zu removed hooks\n", keys.size());
  return 0;
}

// Where claude-code, started here, reads a personal project file that
// --scope project does not write: its older place in this directory, when
// the repository's root is elsewhere. "" when it holds no hooks of ours.
std::string claude_personal_file_here(const AgentWiring& wiring, Scope scope, const std::string& path) {
  // Only the exec form with --scope project can have such a second file. A path that is not
  // absolute gets no second look either, since it already starts from this directory.
  if (wiring.form != ConfigForm::JsonExecForm || scope != Scope::Project || path[0] != '/') return {};
  const Layer here{absolute(".claude/settings.local.json"), "project, personal, this directory",
                   LayerForm::Json};
  // Looks for our entries in the file rather than for the file itself: one that holds only the
  // user's settings gives "".
  const LayerReading reading = read_layer(wiring, here);
  return reading.entries.empty() ? std::string() : here.path;
}

// One file that install or uninstall changes.
struct FileStep {
  std::string path;
  bool codex_tables = false;             // codex's config.toml
  const WiringValues* values = nullptr;  // null: our hooks are removed from it
};

// The steps are carried out in this order, and the notes are printed after the last of them.
struct FilePlan {
  std::vector<FileStep> steps;
  std::vector<std::string> notes;
};

// The files to change, in order: the agent's one file, or codex's files of
// the layer (codex_hook_file.h).
Outcome<FilePlan> file_plan(const AgentWiring& wiring, const std::string& path, const WiringValues* values) {
  FilePlan plan;
  // The shell form is codex's, the one agent here whose hooks may be spread over more than one
  // file.
  if (wiring.form != ConfigForm::JsonShellForm) {
    plan.steps.push_back({path, false, values});
    return plan;
  }
  const auto layer = read_codex_layer(wiring, path);
  if (!layer) return refuse(layer.why());
  // The second argument tells the planner whether hooks are being installed or only removed.
  CodexFilePlan codex = plan_codex_files(layer.value(), values != nullptr);
  // An install can contain removing steps too: a file that is not to get our hooks gets null
  // values, which makes its step a removal. Code that handles steps must therefore look at
  // step.values and not at the command.
  for (const CodexFileStep& step : codex.steps)
    plan.steps.push_back({step.path, step.config_toml, step.gets_ours ? values : nullptr});
  plan.notes = std::move(codex.notes);
  return plan;
}

// Says what one file's change did; true when it changed the file.
bool report(const AgentWiring& wiring, Scope scope, const FileStep& step, const ChangeDone& done) {
  const std::string name(agent_name(wiring));
  const char* file = done.path.c_str();
  using Result = ChangeDone::Result;
  switch (done.result) {
    // A dry run prints no message per file; change_file prints the collected diff at the end.
    case Result::Shown: return false;
    case Result::NothingThere:
      std::printf("%s: there is no %s; nothing to remove\n", name.c_str(), file);
      break;
    case Result::AlreadyRight:
      std::printf("%s: %s is already as it should be; nothing changed\n", name.c_str(), file);
      break;
    case Result::Removed:
      std::printf("%s: removed %s, which held only the hook-adapter hooks\n", name.c_str(), file);
      break;
    case Result::Written:
      // Both formats take the agent's name and then the file, so one argument list serves either.
      std::printf(step.values == nullptr ? "%s: removed the hook-adapter hooks from %s\n"
                                         : "%s: hook-adapter hooks written to %s\n",
                  name.c_str(), file);
      break;
  }
  const bool nothing_done = done.result == Result::NothingThere || done.result == Result::AlreadyRight;
  // Only when a --scope project removal found nothing: the hooks the user is looking for may be in
  // the shared file, which this scope doesn't touch.
  if (nothing_done && step.values == nullptr && scope == Scope::Project &&
      wiring.form == ConfigForm::JsonExecForm) {
    std::printf(
        "%s: hooks that an earlier hook-adapter-setup wrote with --scope project are in "
        ".claude/settings.json; --scope project-shared removes them\n",
        name.c_str());
  }
  // From here on the file was written or removed, so the remaining messages describe a real
  // change.
  if (nothing_done) return false;
  if (done.start_overs > 0) {
    std::printf(
        "%s: %s changed while it was being edited (the agent saving it?); started over from the new "
        "content %d time(s)\n",
        name.c_str(), file, done.start_overs);
  }
  // A failed backup is only a warning; the change itself stands and still counts as one.
  if (!done.backup_problem.empty()) {
    std::fprintf(stderr, "hook-adapter-setup: warning: %s\n", done.backup_problem.c_str());
  }
  if (done.backed_up) std::printf("%s: the previous content is in %s.bak\n", name.c_str(), file);
  if (scope == Scope::ProjectShared && step.values != nullptr) {
    std::printf(
        "%s: %s is the project's shared settings file, meant to be committed: everyone who uses the "
        "project gets these hooks with these paths and this installation id. For your own hooks only, "
        "use --scope project (.claude/settings.local.json)\n",
        name.c_str(), file);
    const std::string here = current_directory();
    const std::string root = repository_root(here);
    // No warning is needed at the root itself or outside a repository. For a root /r and a start
    // in /r/sub, it names both directories.
    if (!root.empty() && root != here) {
      std::printf(
          "%s: claude-code reads .claude/settings.json only in the directory it starts in: these hooks run "
          "when claude starts in %s, not in %s or any other directory of the repository\n",
          name.c_str(), here.c_str(), root.c_str());
    }
  }
  // A path with a leading slash is taken as the personal file at the repository's root, for which
  // this statement holds; a relative one gets no such message.
  if (scope == Scope::Project && step.values != nullptr && wiring.form == ConfigForm::JsonExecForm &&
      step.path[0] == '/') {
    std::printf("%s: claude-code reads this personal file wherever in the repository it starts\n",
                name.c_str());
  }
  return true;
}

// Changes the agent's file at `path` (for codex, the files of its layer).
int change_file(const Options& options, const AgentWiring& wiring, const WiringValues* values, Scope scope,
                const std::string& path) {
  // The plan is made before anything is written, so a layer that can't be read is refused with all
  // files untouched.
  const auto plan = file_plan(wiring, path, values);
  if (!plan) return refused(plan.why());
  const bool codex = wiring.form == ConfigForm::JsonShellForm;
  const std::string directory = absolute(".");
  // Trust keys name positions in the files: they are read before they change.
  std::string trust_note;
  std::vector<std::string> removing_from;
  // Only files that lose our hooks matter here. During a codex install that can be one file while
  // another gains them.
  for (const FileStep& step : plan->steps) {
    if (step.values == nullptr) removing_from.push_back(step.path);
  }
  // A dry run leaves the trust entries alone, so it doesn't read their keys. If there is a
  // problem, trust_note receives it and forget_trust reports it later.
  const std::vector<std::string> trust_keys =
      codex && !options.dry_run ? codex_trust_keys_of_ours(removing_from, directory, trust_note)
                                : std::vector<std::string>();
  // Collected over all steps, so that a dry run prints one diff for the whole plan.
  std::string diffs;
  // The path reported by the first completed step. While it is empty, no step has succeeded, which
  // decides between the two refusals below.
  std::string first_path;
  bool changed_any = false;
  bool removed_any = false;
  for (const FileStep& step : plan->steps) {
    ChangeRequest request;
    request.wiring = &wiring;
    request.values = step.values;
    request.path = step.path;
    // The directories install made go with the file, never HOME, nor the
    // project directory that holds the agent's folder.
    const std::string folder = step.path.substr(0, step.path.rfind('/'));
    // For /w/.claude/settings.local.json the folder is /w/.claude and the directory to keep is /w.
    // In user scope it is HOME, however deep the file lies.
    request.keep_directory = scope == Scope::User  ? std::getenv("HOME")
                             : step.path[0] == '/' ? folder.substr(0, folder.rfind('/'))
                                                   : "";
    request.dry_run = options.dry_run;
    request.codex_tables = step.codex_tables;
    const auto done = change_configuration(request);
    if (!done && first_path.empty()) return refused(done.why());
    if (!done) {
      // An earlier step is not undone, so the message names its file and the user knows where to
      // look.
      std::fprintf(stderr, "hook-adapter-setup: refused: %s; %s was changed already\n", done.why().c_str(),
                   first_path.c_str());
      return kFailed;
    }
    if (first_path.empty()) first_path = done->path;
    diffs += done->diff;
    const bool changed = report(wiring, scope, step, done.value());
    changed_any = changed_any || changed;
    // Counted apart from other changes because only removed hooks leave trust entries behind,
    // whichever command removed them.
    removed_any = removed_any || (changed && step.values == nullptr);
  }
  // In a dry run the notes go to stderr, so that stdout carries the diff alone and can be piped or
  // saved.
  for (const std::string& note : plan->notes)
    std::fprintf(options.dry_run ? stderr : stdout, "%s\n", note.c_str());
  if (options.dry_run) {
    // The temporary string lives until fputs has returned, so its c_str() may be passed on
    // directly.
    std::fputs(diffs.empty() ? ("no change to " + first_path + "\n").c_str() : diffs.c_str(), stdout);
    return 0;
  }
  if (!codex) {
    if (wiring.form == ConfigForm::Plugin && changed_any)
      std::printf("opencode: restart opencode to load the change\n");
    return 0;
  }
  // Trust entries go only after the hooks have really been removed, so a removal that found
  // nothing leaves them as they are.
  const int forgotten = removed_any ? forget_trust(trust_keys, trust_note) : 0;
  // An uninstall ends here. An install goes on to the trust step only when the old entries were
  // cleared, so a failure there is the status that is returned.
  if (values == nullptr || forgotten != 0) return forgotten;
  return codex_trust_step(options, wiring, *values, first_path, directory);
}

// install (values given) and uninstall (values null).
int change(const Options& options, const AgentWiring& wiring, const WiringValues* values) {
  // A bad --scope is a usage error with status 2; the checks after it are refusals with status 1.
  const auto scope = scope_of(options);
  if (!scope) return usage_error(scope.why());
  // User scope is the one that works under HOME, so only it needs the home directory checked
  // first.
  if (scope.value() == Scope::User) {
    if (auto home = check_home_is_own(); !home) return refused(home.why());
  }
  const auto path = configuration_path(wiring, scope.value());
  if (!path) return refused(path.why());
  const int status = change_file(options, wiring, values, scope.value(), path.value());
  // claude-code started here runs the hooks of this directory's personal
  // file too (an earlier hook-adapter-setup wrote there): uninstall removes
  // ours from both, install says where they are.
  const std::string here = claude_personal_file_here(wiring, scope.value(), path.value());
  // After a failure in the first file, the second is neither changed nor mentioned, and the first
  // status stands.
  if (status != 0 || here.empty()) return status;
  // A complete second run of the same steps for that file, so it follows --dry-run and prints its
  // own messages.
  if (values == nullptr) return change_file(options, wiring, nullptr, scope.value(), here);
  std::printf(
      "%s: %s, which claude-code started here reads too, also holds hook-adapter hooks (an earlier install "
      "wrote them there): with other values than these, every event is delivered twice. To keep only these: "
      "uninstall --scope project (removes both), then install again\n",
      std::string(agent_name(wiring)).c_str(), here.c_str());
  return 0;
}

// Everything that can be checked from the command line alone comes first, so that a mistake there
// ends the run before any configuration file is changed.
int run(int argc, char** argv) {
  // Help is recognized only as the sole argument; "install --help" is refused as an option that
  // install doesn't have.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  const auto options = parse_options(argc, argv);
  if (!options) return usage_error(options.why());
  const bool agent_required = options->command != "doctor";
  const auto wiring = agent_of(options.value(), agent_required);
  if (!wiring) return usage_error(wiring.why());

  if (options->command == "doctor") {
    // The scope is not used by doctor, but a misspelled one is still refused.
    const auto scope = scope_of(options.value());
    if (!scope) return usage_error(scope.why());
    // The agent runs the hooks of every file it merges, so doctor reads them
    // all; --scope stays accepted, so that scripts which pass it keep working,
    // and says so.
    if (options->values.count("--scope") != 0) {
      std::fprintf(stderr,
                   "hook-adapter-setup: doctor reads every file the agent merges, whatever --scope says\n");
    }
    // Without --agent the wiring is a null pointer here. The second argument is the default
    // adapter's path with "-check" added, such as /opt/h/hook-adapter-check.
    const auto checks = run_doctor(wiring.value(), default_adapter(argv[0]) + "-check");
    std::fputs(format_checks(checks).c_str(), stdout);
    return any_failed(checks) ? kFailed : 0;
  }
  // The wiring can't be null from here on, because each command other than doctor requires
  // --agent. Only install accepts --trust at all.
  if (options->trust && wiring.value()->form != ConfigForm::JsonShellForm)
    return usage_error("--trust is for codex, the one agent that asks to trust hooks");
  // Must come before values_of: uninstall has no --installation, --revision or --endpoint, and
  // would be refused for lacking them.
  if (options->command == "uninstall") return change(options.value(), *wiring.value(), nullptr);
  const auto values = values_of(options.value(), argv[0]);
  if (!values) return usage_error(values.why());
  // Print ends here, before the adapter is checked and without going through change().
  if (options->command == "print") {
    std::fputs(render_configuration(*wiring.value(), values.value()).c_str(), stdout);
    return 0;
  }
  // A warning only: the install goes on, so the adapter may be put in place afterwards.
  if (::access(values->adapter.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "hook-adapter-setup: warning: %s is not an executable file (yet)\n",
                 values->adapter.c_str());
  }
  // Passes a pointer to a local object, which stays valid because change() finishes before this
  // function returns.
  return change(options.value(), *wiring.value(), &values.value());
}

}  // namespace
}  // namespace hook::setup

int main(int argc, char** argv) { return hook::setup::run(argc, argv); }
