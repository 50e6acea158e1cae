// The program's way out with the X11 device: the device is the current
// display when the process exits, so it ends in the exit handlers, among
// the statics of every other file, whichever order the linker gave them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "X11TestSupport.h"
#include "platform/display/DisplayDevice.h"

namespace quillora::test {
namespace {

// In the child: the device opened and made current, its X server killed
// first when `kill` is given (the device then ends as a broken connection),
// and the process left through exit() as main's return leaves it.
[[noreturn]] void ExitWithTheDeviceCurrent(Xvfb& server, bool kill) {
  std::string error;
  auto device = platform::OpenX11Device(server.Name(), error);
  if (!device) std::_Exit(2);
  platform::SetCurrentDisplay(device);
  if (kill) {
    server.Kill();
    std::vector<uint8_t> bitmap(static_cast<size_t>(device->Width()) * 3 * device->Height());
    // The next call meets the broken connection.
    device->CopyScreen(device->Width(), device->Height(), bitmap.data(), device->Width() * 3);
    if (!device->Gone()) std::_Exit(3);
  }
  device.reset();
  std::exit(0);
}

TEST(X11ExitTest, TheCurrentDeviceEndsCleanlyWhenTheProcessExits) {
  SKIP_WITHOUT_XVFB();
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "X server killed first" : "X server running");
    std::string error;
    auto server = Xvfb::Start({}, error);
    ASSERT_NE(server, nullptr) << error;
    // A sanitizer's report ends the child with another status.
    EXPECT_EXIT(ExitWithTheDeviceCurrent(*server, kill), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quillora::test
