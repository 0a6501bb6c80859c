// macOS: peer pid from LOCAL_PEERPID, peer user from getpeereid, process
// facts from proc_pidinfo.

#ifdef __APPLE__

#include <libproc.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "endpoint/platform.h"

namespace hook::endpoint {
namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;

struct ProcessRecord {
  std::uint64_t started_at;
  std::uint32_t uid;
};

// The process table's start time and effective user of `pid`. The record
// must come back whole: a shorter answer means the process is gone or the
// query was refused.
Result<ProcessRecord, CollectorFailure> process_record(std::uint32_t pid) {
  proc_bsdinfo info{};
  const int size =
      ::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info));
  if (size != static_cast<int>(sizeof info)) return fail(CollectorFailure::Untrusted);
  const std::uint64_t seconds = info.pbi_start_tvsec;
  const std::uint64_t microseconds = info.pbi_start_tvusec;
  std::uint64_t scaled = 0;
  std::uint64_t started_at = 0;
  if (__builtin_mul_overflow(seconds, kMicrosecondsPerSecond, &scaled) ||
      __builtin_add_overflow(scaled, microseconds, &started_at) || started_at == 0) {
    return fail(CollectorFailure::Untrusted);
  }
  return ProcessRecord{started_at, info.pbi_uid};
}

}  // namespace

Result<std::uint64_t, CollectorFailure> process_started_at(std::uint32_t pid) {
  const auto record = process_record(pid);
  if (!record) return fail(CollectorFailure::Untrusted);
  return record->started_at;
}

std::optional<std::uint32_t> peer_uid(int socket) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(socket, &uid, &gid) != 0) return std::nullopt;
  return std::uint32_t{uid};
}

Result<PeerIdentity, CollectorFailure> verify_peer(int socket) {
  pid_t pid = 0;
  socklen_t length = sizeof pid;
  if (::getsockopt(socket, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0 || length != sizeof pid) {
    return fail(CollectorFailure::Untrusted);
  }
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(socket, &uid, &gid) != 0) return fail(CollectorFailure::Untrusted);
  if (uid != ::geteuid()) return fail(CollectorFailure::Untrusted);
  if (pid <= 0) return fail(CollectorFailure::Untrusted);

  const auto record = process_record(static_cast<std::uint32_t>(pid));
  if (!record || record->uid != uid) return fail(CollectorFailure::Untrusted);
  return PeerIdentity{static_cast<std::uint32_t>(pid), record->started_at, uid};
}

}  // namespace hook::endpoint

#endif  // __APPLE__
