#pragma once

// One collector per directory. Two collectors on one directory would break
// each other: the second could replace the first's socket between its bind
// and its listen, and then each would publish or remove files the other one
// serves. So a collector takes an advisory lock on DIR/collector.lock before
// it touches anything else there, and holds it for its whole life: replacing
// a stale socket, publishing the descriptor and removing both on the way out
// all happen under it. A second collector that finds the lock taken refuses
// to start and changes nothing in the directory.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace hook::collector {

enum class LockError : std::uint8_t {
  Held,      // another collector holds the directory
  Unusable,  // the lock file could not be opened, or is not a plain file of ours
};

const char* message(LockError error);
const char* to_string(LockError error);

class InstanceLock {
 public:
  // Opens (creating it 0600 if missing) and locks `path` without waiting.
  static Result<InstanceLock, LockError> take(std::string path);

  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Removes the lock file while still holding the lock, then releases it.
  ~InstanceLock();

 private:
  InstanceLock(std::string path, UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;
  UniqueFd file_;
};

}  // namespace hook::collector
