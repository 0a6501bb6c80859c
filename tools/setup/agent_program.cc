/*
 * Finds an agent's executable and the version of its npm package without starting a program.
 * program_directories lists where to look: PATH's entries, then installers' directories, partly
 * worked out from the environment and ~/.npmrc. find_agent_program takes the first executable file
 * in that order, and package_version_of resolves its symlinks and climbs to the package.json with
 * the expected name. Nothing is cached, so each call reads the environment anew.
 */
#include "setup/agent_program.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <span>

#include "json/reader.h"
#include "setup/config_file.h"

namespace hook::setup {
namespace {

// An unset variable and an empty one look the same to callers.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The empty string ends a climb: "/usr/bin" gives "/usr", and "/usr" gives "", so the root
// directory itself is not visited.
std::string parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Checked before a file is read whole: it keeps out directories, FIFOs and files of a million
// bytes or more.
bool regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < 1'000'000;
}

// X_OK alone would also accept a directory that may be entered, hence the S_ISREG test.
bool executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty when the path cannot be resolved; parent() of that is empty too, so callers end up with no
// result.
std::string real(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

// npm's global prefix as npm itself decides it, without starting npm (which
// takes a second): the environment, then ~/.npmrc, then the directory node
// is installed in (npm's default). Global programs land in PREFIX/bin.
std::string npm_global_prefix(const std::vector<std::string>& path_directories) {
  for (const char* name : {"npm_config_prefix", "NPM_CONFIG_PREFIX"}) {
    if (std::string prefix = environment(name); !prefix.empty()) return prefix;
  }
  const std::string npmrc_path = environment("HOME") + "/.npmrc";
  // A missing or too large ~/.npmrc takes the refused branch and falls through to the search for
  // node, as does a file without a prefix.
  if (const auto npmrc =
          regular_file(npmrc_path) ? read_text(npmrc_path) : Outcome<std::string>(refuse(""))) {
    std::size_t at = 0;
    while (at < npmrc->size()) {
      // For a last line without a line feed, find gives npos and min turns it into the end of the
      // text; at then passes the size and the loop ends.
      const std::size_t end = std::min(npmrc->find('\n', at), npmrc->size());
      std::string line = npmrc->substr(at, end - at);
      at = end + 1;
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (key != "prefix") continue;
      std::string value = line.substr(equals + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
      // substr(1) keeps the slash: with HOME=/home/u, "~/.npm" becomes "/home/u/.npm".
      if (value.rfind("~/", 0) == 0) value = environment("HOME") + value.substr(1);
      if (!value.empty()) return value;
    }
  }
  for (const std::string& directory : path_directories) {
    // The symlink is resolved before climbing: if /usr/local/bin/node leads to /opt/node/bin/node,
    // the prefix is /opt/node. The first node on PATH decides.
    if (executable_file(directory + "/node")) return parent(parent(real(directory + "/node")));
  }
  return {};
}

std::vector<std::string> path_directories() {
  std::vector<std::string> directories;
  const std::string path = environment("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    // Empty entries are dropped, so "/a::/b" gives two directories.
    if (end > start) directories.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

// Has to equal the "name" in the package's package.json exactly, or package_version_of climbs past
// that file.
std::string_view npm_package(const AgentWiring& wiring) {
  switch (wiring.form) {
    case ConfigForm::JsonExecForm: return "@anthropic-ai/claude-code";
    case ConfigForm::JsonShellForm: return "@openai/codex";
    case ConfigForm::TomlBlocks: return "@moonshot-ai/kimi-code";
    case ConfigForm::Plugin: return "opencode-ai";
  }
  return {};
}

}  // namespace

std::vector<std::string> program_directories(const AgentWiring& wiring) {
  std::vector<std::string> directories = path_directories();
  // Taken before installers' directories are added, so that npm_global_prefix looks for node on
  // PATH alone.
  const std::size_t on_path = directories.size();
  const std::string home = environment("HOME");
  // claude-code's `claude migrate-installer` (a local npm install).
  if (wiring.form == ConfigForm::JsonExecForm && !home.empty())
    directories.push_back(home + "/.claude/local");
  if (const std::string prefix = npm_global_prefix({directories.begin(), directories.begin() + on_path});
      !prefix.empty()) {
    directories.push_back(prefix + "/bin");
  }
  // Homebrew: Apple silicon, Intel Macs, Linux.
  if (const std::string brew = environment("HOMEBREW_PREFIX"); !brew.empty())
    directories.push_back(brew + "/bin");
  // These need not exist or be new to the list: a missing directory holds no executable, and the
  // first match wins.
  for (const char* brew : {"/opt/homebrew/bin", "/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin"})
    directories.push_back(brew);
  return directories;
}

AgentProgram find_agent_program(const AgentWiring& wiring) {
  // program_directories puts PATH's entries first, so an index below this count was found through
  // PATH. Changing the order there would make on_path wrong.
  const std::size_t on_path = path_directories().size();
  const std::vector<std::string> directories = program_directories(wiring);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // The directory outranks the name: a later name in an earlier directory wins over the first
    // name further on.
    for (const std::string_view name : wiring.executables) {
      const std::string candidate = directories[i] + "/" + std::string(name);
      if (!executable_file(candidate)) continue;
      return {candidate, i < on_path, package_version_of(candidate, npm_package(wiring))};
    }
  }
  return {};
}

std::string package_version_of(const std::string& program, std::string_view package_name) {
  for (std::string directory = parent(real(program)); !directory.empty(); directory = parent(directory)) {
    if (!regular_file(directory + "/package.json")) continue;
    auto text = read_text(directory + "/package.json");
    if (!text) continue;
    // The parser gets a writable span over text, so text is not const and stays in scope while
    // document is used.
    const auto document = json::parse(std::span<char>(text->data(), text->size()));
    if (!document) continue;
    const auto name = document->root().find("name");
    const auto version = document->root().find("version");
    // A package.json with another name, such as one nested inside the package, does not stop the
    // climb. The right name without a string version does, with an empty result.
    if (!name || !name->is_string() || name->as_string() != package_name) continue;
    if (version && version->is_string()) return std::string(version->as_string());
    return {};
  }
  return {};
}

}  // namespace hook::setup
