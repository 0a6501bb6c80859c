#include "setup/agent_layers.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace hook::setup {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The directories from the project's root down to `here`: codex takes the
// nearest directory above that holds .git as the root (its default project
// root marker) and reads .codex/ in each of them; outside a repository only
// `here`.
std::vector<std::string> project_directories(const std::string& here) {
  std::vector<std::string> chain = {here};
  for (std::string directory = here; !directory.empty();) {
    if (exists(directory + "/.git")) return chain;
    const std::size_t slash = directory.rfind('/');
    directory = slash == 0 || slash == std::string::npos ? std::string() : directory.substr(0, slash);
    if (!directory.empty()) chain.insert(chain.begin(), directory);
  }
  return {here};
}

// opencode reads .opencode/ in `here` and every directory above it, up to the
// repository's root, or up to / outside a repository (as a run of opencode
// 1.19.5 shows).
std::vector<std::string> opencode_project_directories(const std::string& here) {
  std::vector<std::string> chain;
  for (std::string directory = here; !directory.empty();) {
    chain.push_back(directory);
    if (exists(directory + "/.git")) break;
    const std::size_t slash = directory.rfind('/');
    directory = slash == 0 || slash == std::string::npos ? std::string() : directory.substr(0, slash);
  }
  return chain;
}

void add_plugin_folders(std::vector<Layer>& layers, const std::string& directory, const std::string& name) {
  for (const char* folder : {"/plugins/", "/plugin/"}) {
    layers.push_back({directory + folder + "hook-adapter-plugin.js", name, LayerForm::Plugin});
  }
}

}  // namespace

std::string current_directory() {
  char directory[PATH_MAX];
  return ::getcwd(directory, sizeof directory) == nullptr ? std::string(".") : std::string(directory);
}

std::string opencode_user_directory() {
  // xdg-basedir takes XDG_CONFIG_HOME as it is when set and not empty.
  const std::string xdg = environment("XDG_CONFIG_HOME");
  return (xdg.empty() ? environment("HOME") + "/.config" : xdg) + "/opencode";
}

std::vector<Layer> merged_layers(const AgentWiring& wiring) {
  const std::string home = environment("HOME");
  const std::string here = current_directory();
  std::vector<Layer> layers;
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
      layers.push_back({home + "/.claude/settings.json", "user", LayerForm::Json});
      // The shared file only where claude starts; the personal one at the
      // repository's root and, as an older place, where claude starts.
      layers.push_back({here + "/.claude/settings.json", "project, shared", LayerForm::Json});
      layers.push_back({claude_personal_directory(here, home) + "/.claude/settings.local.json",
                        "project, personal", LayerForm::Json});
      layers.push_back(
          {here + "/.claude/settings.local.json", "project, personal, this directory", LayerForm::Json});
      break;
    case ConfigForm::JsonShellForm: {
      const std::string codex_home =
          environment("CODEX_HOME").empty() ? home + "/.codex" : environment("CODEX_HOME");
      layers.push_back({codex_home + "/hooks.json", "user", LayerForm::Json});
      layers.push_back({codex_home + "/config.toml", "user", LayerForm::CodexToml});
      for (const std::string& directory : project_directories(here)) {
        layers.push_back({directory + "/.codex/hooks.json", "project", LayerForm::Json});
        layers.push_back({directory + "/.codex/config.toml", "project", LayerForm::CodexToml});
      }
      break;
    }
    case ConfigForm::TomlBlocks: {
      const std::string kimi_home =
          environment("KIMI_CODE_HOME").empty() ? home + "/.kimi-code" : environment("KIMI_CODE_HOME");
      layers.push_back({kimi_home + "/config.toml", "user", LayerForm::KimiToml});
      break;
    }
    case ConfigForm::Plugin:
      add_plugin_folders(layers, opencode_user_directory(), "user");
      if (const std::string extra = environment("OPENCODE_CONFIG_DIR"); !extra.empty())
        add_plugin_folders(layers, extra, "OPENCODE_CONFIG_DIR");
      for (const std::string& directory : opencode_project_directories(here))
        add_plugin_folders(layers, directory + "/.opencode", "project");
      break;
  }
  // In the home directory the project's files are the user's: read once.
  std::vector<Layer> unique;
  for (Layer& layer : layers) {
    bool seen = false;
    for (const Layer& kept : unique) seen = seen || kept.path == layer.path;
    if (!seen) unique.push_back(std::move(layer));
  }
  return unique;
}

}  // namespace hook::setup
