#include "collector/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/outcome_table.h"

namespace hook::collector {
namespace {

// Read as well as written: at start the collector reads the file's end to
// make sure it ends with a whole line.
constexpr int kOpenFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An existing file, or a new one made here; never what another process
// slips in between a failed open and the creation.
Result<UniqueFd, OutputFileError> open_existing_or_create(const std::string& path) {
  UniqueFd file(open_retrying(path, kOpenFlags));
  if (file.valid()) return file;
  // ELOOP: the path is a symbolic link. ENXIO: a FIFO with no reader (or a
  // socket), which a blocking open would have waited on.
  if (errno == ELOOP) return fail(OutputFileError::SymbolicLink);
  if (errno == ENXIO || errno == EISDIR) return fail(OutputFileError::NotRegular);
  if (errno != ENOENT) return fail(OutputFileError::CannotOpen);
  file.reset(open_retrying(path, kOpenFlags | O_CREAT | O_EXCL));
  if (!file.valid()) return fail(errno == EEXIST ? OutputFileError::NotRegular : OutputFileError::CannotOpen);
  // The umask may have taken owner bits away.
  if (::fchmod(file.get(), 0600) != 0) {
    ::unlink(path.c_str());
    return fail(OutputFileError::CannotOpen);
  }
  return file;
}

}  // namespace

namespace {

constexpr std::array<OutcomeText<OutputFileError>, 6> kOutputFileErrorTexts{{
    {OutputFileError::CannotOpen, "CannotOpen", "the output file could not be opened or created"},
    {OutputFileError::SymbolicLink, "SymbolicLink", "the output path is a symbolic link"},
    {OutputFileError::NotRegular, "NotRegular",
     "the output path is not a regular file (a FIFO, device, socket or directory)"},
    {OutputFileError::NotOwned, "NotOwned", "the output file belongs to another user"},
    {OutputFileError::OpenToOthers, "OpenToOthers",
     "the output file may be read or written by group or others"},
    {OutputFileError::HardLinked, "HardLinked", "the output file has more than one name (a hard link)"},
}};
static_assert(in_ordinal_order(kOutputFileErrorTexts));

}  // namespace

const char* to_string(OutputFileError error) { return outcome_text(kOutputFileErrorTexts, error).name; }
const char* message(OutputFileError error) { return outcome_text(kOutputFileErrorTexts, error).message; }

Result<UniqueFd, OutputFileError> open_output_file(const std::string& path) {
  auto opened = open_existing_or_create(path);
  if (!opened) return fail(opened.error());
  UniqueFd file = std::move(opened).value();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(OutputFileError::CannotOpen);
  if (!S_ISREG(status.st_mode)) return fail(OutputFileError::NotRegular);
  if (status.st_uid != ::geteuid()) return fail(OutputFileError::NotOwned);
  if ((status.st_mode & 0066) != 0) return fail(OutputFileError::OpenToOthers);
  if (status.st_nlink != 1) return fail(OutputFileError::HardLinked);
  // Nonblocking only for the open: a full disk or a slow file system must
  // make a write wait, not fail.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags == -1 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(OutputFileError::CannotOpen);
  }
  return file;
}

}  // namespace hook::collector
