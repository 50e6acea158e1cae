// quillora-testserver: a test harness, not the program. It serves the virtual
// device with the settings given on its command line, so that tests,
// benchmarks and load runs can start a real server in a process of its own.
//
// It opens the debug log "Quillora.txt" in its working directory, prints one
// line "port N" once the server listens, and runs until SIGTERM or the end of
// its standard input; then it stops the server, closes the log and exits 0.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PpmImage.h"
#include "platform/display/HomeScreen.h"
#include "platform/display/VirtualDevice.h"
#include "log/DebugLog.h"
#include "server/VNCServer.h"

namespace {

volatile std::sig_atomic_t gTerminate = 0;
void OnTerminate(int) { gTerminate = 1; }

struct Options {
  quillora::ServerSettings settings;
  int width = platform::kVirtualDefaultWidth;
  int height = platform::kVirtualDefaultHeight;
  std::string image;
};

void Usage() {
  std::fprintf(stderr,
               "usage: quillora-testserver [--display N] [--encoding N] [--security N]\n"
               "         [--password TEXT] [--ufreq MS] [--name TEXT]\n"
               "         [--width W] [--height H] [--image FILE.ppm]\n");
}

std::optional<long> ParseNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (flag == "--password") {
      options.settings.password = value;
    } else if (flag == "--name") {
      options.settings.sName = value;
    } else if (flag == "--image") {
      options.image = value;
    } else {
      const auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      const auto n = static_cast<int32_t>(*number);
      if (flag == "--display") options.settings.display = n;
      else if (flag == "--encoding") options.settings.encoding = n;
      else if (flag == "--security") options.settings.security = n;
      else if (flag == "--ufreq") options.settings.uFreq = n;
      else if (flag == "--width" && n > 0 && n <= 8192) options.width = n;
      else if (flag == "--height" && n > 0 && n <= 8192) options.height = n;
      else return std::nullopt;
    }
  }
  return options;
}

// True once standard input has reached its end (or failed).
bool InputClosed() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    if (!(pfd.revents & POLLIN)) return true;
  }
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return n <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  auto device = std::make_shared<platform::VirtualDevice>(options->width, options->height);
  std::unique_ptr<platform::HomeScreen> home;
  if (!options->image.empty()) {
    std::string error;
    if (!quillora::tools::LoadPpmInto(options->image, *device, error)) {
      std::fprintf(stderr, "quillora-testserver: %s\n", error.c_str());
      return 2;
    }
  } else {
    home = std::make_unique<platform::HomeScreen>(*device, options->settings.sName);
  }
  platform::SetCurrentDisplay(device);
  if (home) home->Start();

  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGINT, OnTerminate);
  std::signal(SIGPIPE, SIG_IGN);

  quillora::DebugOpen();
  quillora::DebugPrint(L"#1 Quillora server started...\n");
  quillora::VNCServer& server = quillora::TheServer();
  server.Start(options->settings, nullptr);

  bool announced = false;
  while (!gTerminate && !InputClosed()) {
    if (!announced && server.IsListening()) {
      std::printf("port %d\n", quillora::kBasePort + options->settings.display);
      std::fflush(stdout);
      announced = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.Stop();
  if (home) home->Stop();
  quillora::DebugClose();
  return 0;
}
