/*
 * Lets one collector at a time hold a lock file. take() opens or creates the file, checks its type
 * and owner, tries an exclusive flock without waiting, and then confirms that the path still names
 * the file it locked. The returned InstanceLock keeps the descriptor, and the lock lives as long
 * as that stays open. The destructor unlinks the path while the lock is still held, an order that
 * take() relies on.
 */
#include "collector/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/outcome_table.h"

namespace hook::collector {
namespace {

// Inode numbers are unique only within one device, so both fields must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr std::array<OutcomeText<LockError>, 2> kLockErrorTexts{{
    {LockError::Held, "Held", "another collector is running in this directory (its lock file is held)"},
    {LockError::Unusable, "Unusable",
     "the lock file could not be opened, or is not a plain file of this user"},
}};
static_assert(in_ordinal_order(kLockErrorTexts));

}  // namespace

const char* to_string(LockError error) { return outcome_text(kLockErrorTexts, error).name; }
const char* message(LockError error) { return outcome_text(kLockErrorTexts, error).message; }

Result<InstanceLock, LockError> InstanceLock::take(std::string path) {
  // A holder removes the file before it lets go, so a lock won on a file
  // that is no longer at the path is worth nothing: open the path again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd;
    do {
      // A file left behind by a crash is simply opened again, since its lock went with the
      // process. O_NOFOLLOW makes a symbolic link at the path an error, and O_CLOEXEC keeps an
      // executed program from inheriting the descriptor and prolonging the lock.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    UniqueFd file(fd);
    if (!file.valid()) return fail(LockError::Unusable, describe("open: ", ErrnoText{errno}));
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
      return fail(LockError::Unusable, describe("fstat: ", ErrnoText{errno}));
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      return fail(LockError::Unusable, describe("not a regular file of this user"));
    }
    int locked;
    do {
      locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      return fail(errno == EWOULDBLOCK ? LockError::Held : LockError::Unusable,
                  describe("flock: ", ErrnoText{errno}));
    }
    // If the holder unlinked the file between the open and the flock above, the path is now
    // missing or names another inode. `file` then goes out of scope and the next attempt starts
    // afresh.
    struct stat at_path {};
    if (::lstat(path.c_str(), &at_path) == 0 && same_file(opened, at_path)) {
      return InstanceLock(std::move(path), std::move(file));
    }
  }
  return fail(LockError::Held, describe("the lock file was replaced on every one of 8 attempts"));
}

InstanceLock::~InstanceLock() {
  // Without this check a moved-from object could unlink the path while the new owner still holds
  // the lock.
  if (!file_.valid()) return;  // moved from
  ::unlink(path_.c_str());
}

}  // namespace hook::collector
