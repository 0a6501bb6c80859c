// Linked only into hook-adapter-fd-audit, a test build of the adapter's own
// main. When the process ends through exit (main returned), it lists
// /proc/self/fd and, if any descriptor beyond 0, 1 and 2 is still open,
// names each on standard error and ends with kLeakStatus instead of 0.
//
// Ending through the watchdog's immediate exit skips this check on purpose:
// there the operating system closes whatever the interrupted step held, and
// the tests look at the running process's descriptors instead.

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hostile/fd_audit.h"

namespace {

void say(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

void audit_open_descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    say("fd audit: cannot list /proc/self/fd\n");
    ::_exit(hook::testing::kLeakStatus);
  }
  const int own = ::dirfd(listing);
  bool leaked = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    int fd = -1;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed.ec != std::errc{} || fd <= STDERR_FILENO || fd == own) continue;
    char target[256] = {};
    const std::string path = "/proc/self/fd/" + std::string(name);
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    say("fd audit: descriptor ");
    say(name);
    say(" still open: ");
    say(n > 0 ? std::string_view(target, static_cast<std::size_t>(n)) : "?");
    say("\n");
    leaked = true;
  }
  ::closedir(listing);
  if (leaked) ::_exit(hook::testing::kLeakStatus);
}

// Registered before main runs, so it runs once main has returned and its
// run has released everything it held.
[[gnu::constructor]] void arm_audit() { std::atexit(&audit_open_descriptors); }

}  // namespace
