#pragma once

// The repository a directory is in, as claude-code finds it: the rules that
// decide where it reads its personal project settings. Read in the source of
// claude-code 2.1.318 and proved with runs of it by
// tests/agents/claude_scopes.py.

#include <string>

namespace hook::setup {

// The nearest directory from `here` up (here included) that holds a .git
// directory or file; "" outside a repository.
std::string repository_root(const std::string& here);

// For a linked worktree (its .git a file naming .git/worktrees/NAME of
// another checkout, which points back at it), the main checkout it belongs
// to; else `root` itself (a plain checkout, a submodule, anything that does
// not check out).
std::string canonical_repository_root(const std::string& root);

// Where claude-code reads .claude/settings.local.json when started in `here`:
// the canonical root of the repository `here` is in, so that one personal
// file serves every directory and every worktree of the repository. It stays
// `here` outside a repository, when that root is the home directory (a
// repository of dotfiles), and when the root, its .git or its .claude belongs
// to another user than the one running. claude-code also reads `here`'s own
// .claude/settings.local.json, as an older location, when it is elsewhere.
std::string claude_personal_directory(const std::string& here, const std::string& home);

}  // namespace hook::setup
