#include "collector/listener.h"

#include "base/outcome_table.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "base/fds.h"
#include "endpoint/collector_connection.h"
#include "endpoint/platform.h"

namespace hook::collector {
namespace {

// Whether a collector answers on the socket file at `path`. A nonblocking
// attempt: a live collector with a full backlog must not stall the start.
bool someone_listens(const endpoint::SocketAddress& address) {
  const UniqueFd probe = unix_stream_socket(/*nonblocking=*/true);
  if (!probe.valid()) return false;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
    return true;
  }
  return errno == EAGAIN || errno == EINPROGRESS;
}

Status<ListenError> clear_stale_socket(const std::string& path, const endpoint::SocketAddress& address) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};  // nothing there
  if (!S_ISSOCK(status.st_mode))
    return fail(ListenError::NotASocket,
                describe("mode ", Octal{static_cast<std::uint32_t>(status.st_mode)}));
  if (someone_listens(address))
    return fail(ListenError::InUse, describe("a connection to the socket was answered"));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(ListenError::Unlink, describe("unlink: ", ErrnoText{errno}));
  return {};
}

}  // namespace

namespace {

constexpr std::array<OutcomeText<ListenError>, 7> kListenErrorTexts{{
    {ListenError::BadPath, "BadPath", "the socket path is longer than 103 bytes or holds a NUL byte"},
    {ListenError::InUse, "InUse", "another collector is listening in this directory"},
    {ListenError::NotASocket, "NotASocket", "something other than a socket lies at the socket path"},
    {ListenError::Unlink, "Unlink", "the stale socket file could not be removed"},
    {ListenError::Socket, "Socket", "the socket could not be created"},
    {ListenError::Bind, "Bind", "the socket could not be bound"},
    {ListenError::Listen, "Listen", "the socket could not listen"},
}};
static_assert(in_ordinal_order(kListenErrorTexts));

}  // namespace

const char* to_string(ListenError error) { return outcome_text(kListenErrorTexts, error).name; }
const char* message(ListenError error) { return outcome_text(kListenErrorTexts, error).message; }

Result<UniqueFd, ListenError> listen_at(const std::string& path) {
  // The adapter's own address rules, so that every adapter can reach us.
  const auto address = endpoint::make_socket_address(path);
  if (!address) return fail(ListenError::BadPath, Detail(address.detail()));
  if (auto cleared = clear_stale_socket(path, address.value()); !cleared) return std::move(cleared).failure();
  UniqueFd socket = unix_stream_socket(/*nonblocking=*/true);
  if (!socket.valid()) return fail(ListenError::Socket, describe("socket: ", ErrnoText{errno}));
  // The socket file gets its mode at bind, from the umask (a mode set on
  // the descriptor before is ignored on Linux): only our own user may
  // connect, whatever umask we were started with. The collector has one
  // thread, so the umask is changed for nothing else meanwhile.
  const mode_t saved_umask = ::umask(0177);
  const int bound =
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length);
  const int bind_error = errno;
  ::umask(saved_umask);
  if (bound != 0) return fail(ListenError::Bind, describe("bind: ", ErrnoText{bind_error}));
  if (::listen(socket.get(), SOMAXCONN) != 0) {
    const int listen_error = errno;
    ::unlink(path.c_str());
    return fail(ListenError::Listen, describe("listen: ", ErrnoText{listen_error}));
  }
  return socket;
}

}  // namespace hook::collector
