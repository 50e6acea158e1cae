// Device choice on this machine's own openers: "auto" takes the X display
// that DISPLAY names when it answers, and goes on past one that does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Xvfb.h"
#include "platform/display/DeviceChoice.h"

namespace quillora::test {
namespace {

// Sets DISPLAY (unsets it for nothing) while it lives.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("DISPLAY")) saved = old;
    if (value) {
      ::setenv("DISPLAY", value->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  ~DisplayVariable() {
    if (saved) {
      ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> saved;
};

TEST(X11DeviceChoice, AutoTakesTheDisplayThatAnswersAndGoesOnPastOneThatDoesNot) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string error;
  auto xvfb = Xvfb::Start({.width = 200, .height = 100}, error);
  ASSERT_TRUE(xvfb) << error;
  // No framebuffer here, whatever this machine has.
  const std::string noFramebuffer = "/nonexistent/fb0";
  const auto openers = platform::SystemOpeners(240, 320, noFramebuffer);

  struct Case {
    std::optional<std::string> display;
    platform::DeviceKind asked;
    std::optional<platform::DeviceKind> chosen;  // nothing: refused
    int width;
  };
  const Case cases[] = {
      {xvfb->Name(), platform::DeviceKind::kAuto, platform::DeviceKind::kX11, 200},
      {std::nullopt, platform::DeviceKind::kAuto, platform::DeviceKind::kVirtual, 240},
      {"", platform::DeviceKind::kAuto, platform::DeviceKind::kVirtual, 240},
      // A display number nobody serves: "auto" goes on, "x11" is refused.
      {":999", platform::DeviceKind::kAuto, platform::DeviceKind::kVirtual, 240},
      {":999", platform::DeviceKind::kX11, std::nullopt, 0},
      {std::nullopt, platform::DeviceKind::kX11, std::nullopt, 0},
      {xvfb->Name(), platform::DeviceKind::kFbdev, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::DeviceKindName(c.asked)) +
                 " with DISPLAY=" + c.display.value_or("(unset)"));
    DisplayVariable display(c.display);
    std::string why;
    const auto chosen = platform::ChooseDisplayDevice(c.asked, openers, why);
    if (!c.chosen) {
      EXPECT_FALSE(chosen);
      EXPECT_NE(why.find(std::string("cannot open the ") + platform::DeviceKindName(c.asked)),
                std::string::npos)
          << why;
      continue;
    }
    ASSERT_TRUE(chosen) << why;
    EXPECT_EQ(chosen->kind, *c.chosen);
    EXPECT_EQ(chosen->device->Width(), c.width);
  }
}

}  // namespace
}  // namespace quillora::test
