// The executable's own connect() and sendmsg(), ahead of the C library's (and of umockdev's
// preload library, which comes next): outside a UeventSending they pass every call on unchanged.
#include "testing/UeventDelivery.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace padwright::testing {
namespace {

thread_local int sendingDepth = 0;

// The definition after this executable's, looked up once.
template <typename Function>
Function Next(std::atomic<Function>& cached, const char* name) {
  Function f = cached.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
    if (f == nullptr) std::abort();
    cached.store(f, std::memory_order_release);
  }
  return f;
}

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);
using SendmsgFunction = ssize_t (*)(int, const msghdr*, int);
std::atomic<ConnectFunction> nextConnect{nullptr};
std::atomic<SendmsgFunction> nextSendmsg{nullptr};

// The errors of a listener that closed its socket (or never had one connected).
bool ListenerGone(int error) {
  return error == ECONNREFUSED || error == ENOENT || error == ENOTCONN || error == EDESTADDRREQ;
}

std::size_t Length(const msghdr* message) {
  std::size_t total = 0;
  for (std::size_t i = 0; message != nullptr && i < message->msg_iovlen; ++i) {
    total += message->msg_iov[i].iov_len;
  }
  return total;
}

}  // namespace

UeventSending::UeventSending() {
  ++sendingDepth;
}

UeventSending::~UeventSending() {
  --sendingDepth;
}

}  // namespace padwright::testing

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using namespace padwright::testing;
  const int result = Next(nextConnect, "connect")(fd, address, length);
  if (result < 0 && sendingDepth > 0 && address != nullptr && address->sa_family == AF_UNIX &&
      ListenerGone(errno)) {
    return 0;  // the send that follows finds no peer and passes too
  }
  return result;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  using namespace padwright::testing;
  const ssize_t result = Next(nextSendmsg, "sendmsg")(fd, message, flags);
  if (result < 0 && sendingDepth > 0 && ListenerGone(errno)) {
    return static_cast<ssize_t>(Length(message));
  }
  return result;
}
