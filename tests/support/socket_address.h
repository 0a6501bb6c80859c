#pragma once

// A Unix-domain socket address for the test helpers that listen.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

namespace hook::testing {

// Binds to any path that fits the platform's address, longer than the
// adapter accepts too, so refusal tests can listen on such paths.
inline bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace hook::testing
