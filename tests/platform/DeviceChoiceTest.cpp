#include "platform/display/DeviceChoice.h"

#include <gtest/gtest.h>

#include "platform/display/VirtualDevice.h"

namespace platform {
namespace {

// Openers that succeed or fail as a case says; each device made is a virtual
// one whose size tells which opener made it.
DeviceOpeners Fake(bool x11Opens, bool fbdevOpens) {
  DeviceOpeners openers;
  openers.x11 = [x11Opens](std::string& error) -> std::shared_ptr<DisplayDevice> {
    if (x11Opens) return std::make_shared<VirtualDevice>(11, 1);
    error = "no X here";
    return nullptr;
  };
  openers.fbdev = [fbdevOpens](std::string& error) -> std::shared_ptr<DisplayDevice> {
    if (fbdevOpens) return std::make_shared<VirtualDevice>(22, 1);
    error = "no framebuffer here";
    return nullptr;
  };
  openers.makeVirtual = [] { return std::make_shared<VirtualDevice>(33, 1); };
  return openers;
}

TEST(DeviceChoice, AutoTakesTheFirstThatOpensAndANamedOneNeverFallsBack) {
  struct Case {
    const char* asked;
    bool x11Opens;
    bool fbdevOpens;
    std::optional<DeviceKind> chosen;  // nothing: the error below
    int width;
    const char* error;
  };
  const Case cases[] = {
      {"auto", true, true, DeviceKind::kX11, 11, ""},
      {"auto", false, true, DeviceKind::kFbdev, 22, ""},
      {"auto", false, false, DeviceKind::kVirtual, 33, ""},
      {"virtual", true, true, DeviceKind::kVirtual, 33, ""},
      {"x11", true, false, DeviceKind::kX11, 11, ""},
      {"fbdev", false, true, DeviceKind::kFbdev, 22, ""},
      {"x11", false, true, std::nullopt, 0, "cannot open the x11 device: no X here"},
      {"fbdev", true, false, std::nullopt, 0, "cannot open the fbdev device: no framebuffer here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " x11:" + (c.x11Opens ? "y" : "n") +
                 " fbdev:" + (c.fbdevOpens ? "y" : "n"));
    const auto kind = ParseDeviceKind(c.asked);
    ASSERT_TRUE(kind);
    std::string error;
    const auto chosen = ChooseDisplayDevice(*kind, Fake(c.x11Opens, c.fbdevOpens), error);
    if (!c.chosen) {
      EXPECT_FALSE(chosen);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->kind, *c.chosen);
    EXPECT_EQ(chosen->device->Width(), c.width);
  }
  EXPECT_FALSE(ParseDeviceKind("X11"));
  EXPECT_FALSE(ParseDeviceKind(""));
}

}  // namespace
}  // namespace platform
