// Another process of the same user, run by the instance tests:
//   instance_peer find CLASS TITLE       exit 0 found and raised, 2 not found, 3 raise refused
//   instance_peer command CLASS TITLE ID exit 0 an instance posted it, 1 none answered
//   instance_peer send CLASS TITLE ID    the same, telling the answers apart: exit 0 done,
//                                        1 no instance, 2 refused, 3 no answer in time
//   instance_peer hold CLASS TITLE       registers, prints "listening", "taken" or
//                                        "error: ..." and, when listening, serves
//                                        until standard input ends
//   instance_peer abandon CLASS TITLE    registers and dies without cleaning up
//   instance_peer raw SOCKET CLASS TITLE ID [foreign]
//                                        sends the command request by hand to the
//                                        socket file; exit 0 on a yes, 1 otherwise.
//                                        foreign (as root): first becomes user 65534
//                                        but keeps root's file access, so only the
//                                        credentials the socket reports differ
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/Text.h"
#include "platform/ui/Instance.h"

using namespace platform;

namespace {

// The request as the layer writes it: "QIN1", the verb, the command (32 bits,
// little-endian), the lengths of class and title (16 bits each), the texts.
int Raw(int argc, char** argv) {
  if (argc < 6) return 64;
  if (argc > 6 && std::strcmp(argv[6], "foreign") == 0) {
    if (setresuid(65534, 65534, 0) != 0) return 70;
    setfsuid(0);
    if (setfsuid(static_cast<uid_t>(-1)) != 0) return 70;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 71;
  const std::string className = argv[3];
  const std::string title = argv[4];
  const auto command = static_cast<uint32_t>(std::atoi(argv[5]));
  std::string request = "QIN1C";
  for (int i = 0; i < 4; ++i) request.push_back(static_cast<char>((command >> (8 * i)) & 0xFF));
  for (size_t n : {className.size(), title.size()}) {
    request.push_back(static_cast<char>(n & 0xFF));
    request.push_back(static_cast<char>(n >> 8));
  }
  request += className + title;
  // The server may close before reading all of it.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char answer = 0;
  return recv(fd, &answer, 1, 0) == 1 && answer == 'Y' ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Ended at once: a process that has given up its user cannot be examined
  // by the leak checker of a sanitizer build, which would fail it at exit.
  if (argc > 1 && std::strcmp(argv[1], "raw") == 0) std::_Exit(Raw(argc, argv));
  if (argc < 4) return 64;
  const std::string mode = argv[1];
  const std::wstring className = Utf8ToWide(argv[2]);
  const std::wstring title = Utf8ToWide(argv[3]);
  if (const char* timeout = std::getenv("QUILLORA_INSTANCE_TIMEOUT_MS")) {
    SetInstanceTimeout(std::atoi(timeout));
  }
  if (mode == "find") {
    HWND window = FindWindowW(className.c_str(), title.c_str());
    if (!window) return 2;
    return SetForegroundWindow(window) ? 0 : 3;
  }
  if (mode == "command" && argc > 4) {
    return PostInstanceCommand(className.c_str(), title.c_str(), std::atoi(argv[4])) ? 0 : 1;
  }
  if (mode == "send" && argc > 4) {
    switch (SendInstanceCommand(className.c_str(), title.c_str(), std::atoi(argv[4]))) {
      case InstanceAnswer::Done: return 0;
      case InstanceAnswer::NoInstance: return 1;
      case InstanceAnswer::Refused: return 2;
      case InstanceAnswer::NoAnswer: return 3;
    }
    return 64;
  }
  if (mode == "hold" || mode == "abandon") {
    // No dialog runs here: the registration is what is raced.
    static int window;
    const InstanceResult result = RegisterInstanceWindow(&window, className.c_str(), title.c_str());
    if (mode == "abandon") _exit(result.status == InstanceStatus::Listening ? 0 : 1);
    if (result.status == InstanceStatus::Listening) {
      std::printf("listening\n");
    } else if (result.status == InstanceStatus::Taken) {
      std::printf("taken\n");
    } else {
      std::printf("error: %s\n", result.error.c_str());
    }
    std::fflush(stdout);
    if (result.status != InstanceStatus::Listening) return 0;
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    UnregisterInstanceWindow();
    return 0;
  }
  return 64;
}
