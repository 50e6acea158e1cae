// Arbitrary bytes as a request on the instance socket: this process
// registers a window as the running instance does, then each input is one
// local client that connects, sends its bytes, closes its side and reads the
// one-byte answer. The listener must answer or hang up, never crash.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "platform/ui/Instance.h"

namespace {

constexpr wchar_t kClass[] = L"Dialog";
constexpr wchar_t kTitle[] = L"Quillora Server";

// The registered socket: the one file the folder gains on registration.
std::string SocketPath() {
  static const std::string path = [] {
    const auto runtime = fuzzsupport::Scratch() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    platform::SetInstanceTimeout(2000);
    // No dialog runs here: requests find a window that does not exist.
    static int window;
    if (platform::RegisterInstanceWindow(&window, kClass, kTitle).status !=
        platform::InstanceStatus::Listening) {
      std::abort();
    }
    std::atexit([] { platform::UnregisterInstanceWindow(); });
    for (const auto& entry : std::filesystem::directory_iterator(runtime / "quillora")) {
      if (entry.is_socket()) return entry.path().string();
    }
    std::abort();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = SocketPath();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  // A request is small: what does not fit the socket's buffer at once is
  // left unsent, as a client that stops writing would leave it.
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The answer, then the listener's close; bounded by its own time-out.
  char answer[16];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) == 1 && ::recv(fd, answer, sizeof answer, 0) > 0) {
  }
  ::close(fd);
  return 0;
}
