#pragma once

// A listener in another process, for tests about peers that are not the
// owner a descriptor names.

#include <sys/types.h>

#include <string>

namespace hook::testing {

// Listens on `socket_path` in a forked child process. The child accepts
// connections and drains them until killed on destruction.
class ForeignListener {
 public:
  enum class User : std::uint8_t {
    Same,                 // our own user
    Nobody,               // binds as root, drops to uid/gid 65534, then listens:
                          // the kernel records 65534 as the peer
    NobodyAfterListening  // listens as root, then drops: the socket says root,
                          // the process table says 65534
  };
  static constexpr uid_t kNobody = 65534;
  // The Nobody variants need root.
  static bool can_switch_user();

  ForeignListener(const std::string& socket_path, User user);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // True once the child is listening; false when it failed to.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string socket_path_;
};

}  // namespace hook::testing
