// What the X11 device tests share: a private Xvfb per test with a device open
// on it and a client of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Xvfb.h"
#include "platform/display/X11Device.h"

namespace quillora::test {

struct X11Setup {
  std::unique_ptr<Xvfb> server;
  std::shared_ptr<platform::X11Device> device;
  std::unique_ptr<XClient> client;
};

// Starts the server, opens the device and the client; a fatal failure when
// any of them does not come up. Callers skip first when Xvfb is missing.
void StartX11(const XvfbOptions& options, X11Setup& setup);

// A window over the whole screen that has the keyboard focus and records the
// key, button and motion events it gets.
class TestWindow {
 public:
  explicit TestWindow(XClient& owner);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool Mapped() const { return mapped; }
  // Reads events until one satisfies `wanted`, within a bounded time.
  bool WaitFor(const std::function<bool(const XEvent&)>& wanted,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<XEvent> events;

 private:
  XClient& client;
  Window window = 0;
  bool mapped = false;
};

// A small picture with colours that a 5-6-5 screen holds exactly.
Picture TestPicture(int width, int height, int variant = 0);

}  // namespace quillora::test

// Skips the test when the Xvfb program is missing, and only then.
#define SKIP_WITHOUT_XVFB()                                        \
  do {                                                             \
    if (!::quillora::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed"; \
  } while (0)
