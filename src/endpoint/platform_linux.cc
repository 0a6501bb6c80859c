// Linux: peer credentials from SO_PEERCRED, process facts from /proc.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/io.h"
#include "endpoint/platform.h"

namespace hook::endpoint {
namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;

// Large enough for a whole /proc/PID/stat line (52 numbers of at most 20
// digits and a command name of at most 64 bytes) and for the lines of
// /proc/PID/status up to and past "Uid:", which come before the long ones.
using ProcBuffer = std::array<char, 2048>;

// Reads a /proc file of process `pid` into `buffer`. With `whole`, a file that
// does not end within the buffer is refused, so nothing is parsed from a cut
// line; otherwise the leading part is enough. One read: the kernel makes
// these files whole on the first read and hands over as much as fits, so a
// read that leaves room in the buffer has the whole file, and a second read
// would only report its end.
std::optional<std::string_view> read_proc_file(std::uint32_t pid, const char* name, ProcBuffer& buffer,
                                               bool whole) {
  std::array<char, 64> path{};
  constexpr std::string_view kProc = "/proc/";
  char* cursor = std::copy(kProc.begin(), kProc.end(), path.begin());
  cursor = std::to_chars(cursor, path.end(), pid).ptr;
  *cursor++ = '/';
  const std::string_view leaf = name;
  *std::copy(leaf.begin(), leaf.end(), cursor) = '\0';
  const UniqueFd file(retry_on_interrupt([&] { return ::open(path.data(), O_RDONLY | O_CLOEXEC); }));
  if (!file.valid()) return std::nullopt;
  const ssize_t got = retry_on_interrupt([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
  if (got < 0) return std::nullopt;
  const auto count = static_cast<std::size_t>(got);
  // A full buffer may have cut the file short.
  if (whole && count == buffer.size()) return std::nullopt;
  return std::string_view(buffer.data(), count);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Field 22 (starttime, clock ticks since boot). The command name in field 2
// may hold spaces and parentheses, so counting starts after the last ')'.
std::optional<std::uint64_t> start_ticks(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr int kStartTimeField = 22;
  for (int field = 3;; ++field) {  // field 3 is the first after ')'
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (end == 0) return std::nullopt;  // the line ended early
    if (field == kStartTimeField) return parse_decimal(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

// The effective (second) user id of the "Uid:" line.
std::optional<std::uint64_t> effective_uid(std::string_view status) {
  constexpr std::string_view kTag = "\nUid:";
  const std::size_t at = status.find(kTag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + kTag.size());
  const std::size_t line_end = line.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  line = line.substr(0, line_end);
  std::optional<std::uint64_t> value;
  for (int index = 0; index < 2; ++index) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    value = parse_decimal(line.substr(0, end));
    line.remove_prefix(end);
  }
  return value;
}

}  // namespace

Result<std::uint64_t, CollectorFailure> process_started_at(std::uint32_t pid) {
  ProcBuffer buffer;
  const auto stat = read_proc_file(pid, "stat", buffer, /*whole=*/true);
  if (!stat) return fail(CollectorFailure::Untrusted, describe("/proc/", pid, "/stat cannot be read"));
  const auto ticks = start_ticks(*stat);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || ticks_per_second <= 0) {
    return fail(CollectorFailure::Untrusted, describe("/proc/", pid, "/stat holds no start time"));
  }
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(*ticks, kMicrosecondsPerSecond, &scaled)) {
    return fail(CollectorFailure::Untrusted, describe("the start time of process ", pid, " overflows"));
  }
  const std::uint64_t started_at = scaled / static_cast<std::uint64_t>(ticks_per_second);
  if (started_at == 0)
    return fail(CollectorFailure::Untrusted, describe("the start time of process ", pid, " is 0"));
  return started_at;
}

std::optional<std::uint32_t> peer_uid(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return std::uint32_t{credentials.uid};
}

Result<PeerIdentity, CollectorFailure> verify_peer(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return fail(CollectorFailure::Untrusted, describe("its credentials cannot be read"));
  }
  if (credentials.uid != ::geteuid()) {
    return fail(CollectorFailure::Untrusted,
                describe("it runs as uid ", std::uint32_t{credentials.uid}, ", not as this user (uid ",
                         std::uint32_t{::geteuid()}, ")"));
  }
  if (credentials.pid <= 0) return fail(CollectorFailure::Untrusted, describe("its pid is not positive"));
  const auto pid = static_cast<std::uint32_t>(credentials.pid);

  auto started_at = process_started_at(pid);
  if (!started_at) return std::move(started_at).failure();

  ProcBuffer buffer;
  const auto status = read_proc_file(pid, "status", buffer, /*whole=*/false);
  const auto table_uid = status ? effective_uid(*status) : std::nullopt;
  if (!table_uid) return fail(CollectorFailure::Untrusted, describe("/proc/", pid, "/status holds no user"));
  if (*table_uid != credentials.uid) {
    return fail(CollectorFailure::Untrusted, describe("the process table says uid ", *table_uid,
                                                      ", the socket uid ", std::uint32_t{credentials.uid}));
  }

  return PeerIdentity{pid, started_at.value(), credentials.uid};
}

}  // namespace hook::endpoint
