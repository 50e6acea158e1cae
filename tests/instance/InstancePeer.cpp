// Another process of the same user, run by the instance tests:
//   instance_peer find CLASS TITLE       exit 0 found and raised, 2 not found, 3 raise refused
//   instance_peer command CLASS TITLE ID exit 0 an instance posted it, 1 none answered
//   instance_peer hold CLASS TITLE       registers, prints "listening", "taken" or
//                                        "error: ..." and, when listening, serves
//                                        until standard input ends
//   instance_peer abandon CLASS TITLE    registers and dies without cleaning up
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/Text.h"
#include "platform/ui/Instance.h"

using namespace platform;

int main(int argc, char** argv) {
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
