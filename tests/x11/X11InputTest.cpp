// Input through the X11 device reaches a test client's own focused window:
// the keys the server's key handling sends (virtual keys with Shift around
// shifted characters) arrive as the right keysyms, the pointer at the right
// pixel with the left and right buttons, and nothing stray.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "X11TestSupport.h"
#include "input/Keys.h"
#include "input/Pointer.h"
#include "platform/input/Input.h"

namespace quillora::test {
namespace {


// The keysym a key event types, with the modifiers held at the time.
KeySym TypedKeysym(XEvent event) {
  char text[16];
  KeySym keysym = NoSymbol;
  XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
  return keysym;
}

bool IsModifier(KeySym keysym) { return IsModifierKey(keysym) != 0; }

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_XVFB();
    StartX11({320, 240, 24, true}, x);
    if (HasFatalFailure()) return;
    platform::SetCurrentDisplay(x.device);
    window = std::make_unique<TestWindow>(*x.client);
    ASSERT_TRUE(window->Mapped());
  }
  void TearDown() override {
    window.reset();
    platform::SetCurrentDisplay(nullptr);
  }

  // A viewer's key: the press and the release of one keysym.
  static void Stroke(uint32_t keysym) {
    InjectKeysym(keysym, true);
    InjectKeysym(keysym, false);
  }
  // Typed as a US keyboard sends it: Shift_L around the shifted characters.
  static void Type(const std::string& text) {
    const std::string shifted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"<>?~";
    for (const char c : text) {
      const bool shift = shifted.find(c) != std::string::npos;
      if (shift) InjectKeysym(XK_Shift_L, true);
      Stroke(static_cast<uint8_t>(c));
      if (shift) InjectKeysym(XK_Shift_L, false);
    }
  }
  // Sends F2 and waits for it: every event sent before it has then arrived.
  bool Settle() {
    Stroke(XK_F2);
    return window->WaitFor([](const XEvent& e) {
      return e.type == KeyRelease && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_F2;
    });
  }

  X11Setup x;
  std::unique_ptr<TestWindow> window;
};

TEST_F(X11InputTest, KeysArriveAsTheKeysymsTheViewerTyped) {
  Type("Hi!@~{a");
  for (const uint32_t key : {XK_Return, XK_BackSpace, XK_Left, XK_Up, XK_Right, XK_Down, XK_F1}) {
    Stroke(key);
  }
  ASSERT_TRUE(Settle());

  std::vector<KeySym> typed;
  std::vector<int> down(256, 0);
  for (const XEvent& e : window->events) {
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    const unsigned keycode = e.xkey.keycode;
    if (e.type == KeyPress) {
      down[keycode] = 1;
      const KeySym keysym = TypedKeysym(e);
      if (!IsModifier(keysym) && keysym != XK_F2) typed.push_back(keysym);
    } else {
      // Key-ups that Keys sends for modifiers that are up reach nobody.
      EXPECT_EQ(down[keycode], 1) << "release of keycode " << keycode << " that was not down";
      down[keycode] = 0;
    }
  }
  const std::vector<KeySym> expected = {XK_H,         XK_i,    XK_exclam, XK_at,      XK_asciitilde,
                                        XK_braceleft, XK_a,    XK_Return, XK_BackSpace, XK_Left,
                                        XK_Up,        XK_Right, XK_Down,  XK_F1};
  EXPECT_EQ(typed, expected);
  for (int keycode = 0; keycode < 256; ++keycode) EXPECT_EQ(down[keycode], 0) << keycode;
  for (const uint8_t vk : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU}) {
    EXPECT_FALSE(x.device->IsKeyDown(vk)) << int(vk);
  }
}

TEST_F(X11InputTest, KeyStateComesFromTheServer) {
  platform::keybd_event(platform::VK_RSHIFT, 0x36, 0, 0);
  EXPECT_TRUE(x.device->IsKeyDown(platform::VK_RSHIFT));
  EXPECT_TRUE(x.device->IsKeyDown(platform::VK_SHIFT));
  EXPECT_FALSE(x.device->IsKeyDown(platform::VK_LSHIFT));
  EXPECT_TRUE(platform::GetAsyncKeyState(platform::VK_SHIFT) & 0x8000);
  platform::keybd_event('Q', 0x10, 0, 0);
  EXPECT_TRUE(x.device->IsKeyDown('Q'));
  platform::keybd_event('Q', 0x10, platform::KEYEVENTF_KEYUP, 0);
  platform::keybd_event(platform::VK_RSHIFT, 0x36, platform::KEYEVENTF_KEYUP, 0);
  EXPECT_FALSE(x.device->IsKeyDown('Q'));
  EXPECT_FALSE(x.device->IsKeyDown(platform::VK_SHIFT));
  // A key the device has no keysym for is never down.
  EXPECT_FALSE(x.device->IsKeyDown(0xFF));
}

constexpr uint8_t kVkF13 = 0x7C;
constexpr uint8_t kVkF14 = 0x7D;

bool KeycodeIsEmpty(const std::vector<KeySym>& mapping, int per, int minKeycode, int keycode) {
  for (int i = 0; i < per; ++i) {
    if (mapping[static_cast<size_t>(keycode - minKeycode) * per + i] != NoSymbol) return false;
  }
  return true;
}

TEST_F(X11InputTest, KeysymWithoutKeyIsTypedThroughASpareKeycodeAndTheKeymapRestored) {
  int per = 0, minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(x.client->Dpy(), &minKeycode, &maxKeycode);
  const std::vector<KeySym> before = x.client->KeyboardMapping(&per);
  ASSERT_EQ(XKeysymToKeycode(x.client->Dpy(), XK_F13), 0) << "the keymap has F13 already";

  platform::keybd_event(kVkF13, 0x64, 0, 0);
  ASSERT_TRUE(window->WaitFor([](const XEvent& e) { return e.type == KeyPress; }));
  const int keycode = static_cast<int>(window->events.back().xkey.keycode);
  EXPECT_TRUE(KeycodeIsEmpty(before, per, minKeycode, keycode)) << keycode;
  // While it is held the key types F13.
  int heldPer = 0;
  const std::vector<KeySym> held = x.client->KeyboardMapping(&heldPer);
  EXPECT_EQ(held[static_cast<size_t>(keycode - minKeycode) * heldPer], XK_F13);
  EXPECT_TRUE(x.device->IsKeyDown(kVkF13));

  platform::keybd_event(kVkF13, 0x64, platform::KEYEVENTF_KEYUP, 0);
  ASSERT_TRUE(window->WaitFor([keycode](const XEvent& e) {
    return e.type == KeyRelease && static_cast<int>(e.xkey.keycode) == keycode;
  }));
  EXPECT_FALSE(x.device->IsKeyDown(kVkF13));
  EXPECT_TRUE(Eventually([&] { return x.client->KeyboardMapping() == before; }));
}

TEST_F(X11InputTest, KeycodesFollowTheServersCurrentKeymap) {
  Stroke(XK_Shift_L);  // the device has read the keymap once
  ASSERT_TRUE(window->WaitFor([](const XEvent& e) { return e.type == KeyRelease; }));
  window->events.clear();
  int per = 0, minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(x.client->Dpy(), &minKeycode, &maxKeycode);
  const std::vector<KeySym> before = x.client->KeyboardMapping(&per);
  int chosen = 0;
  // Keycode 8 stays out of it: XKB keeps it unused.
  for (int k = std::max(minKeycode, 9); k <= maxKeycode && chosen == 0; ++k) {
    if (KeycodeIsEmpty(before, per, minKeycode, k)) chosen = k;
  }
  ASSERT_NE(chosen, 0);
  // Someone else gives F14 a key of its own.
  KeySym f14 = XK_F14;
  XChangeKeyboardMapping(x.client->Dpy(), chosen, 1, &f14, 1);
  XSync(x.client->Dpy(), False);

  platform::keybd_event(kVkF14, 0x65, 0, 0);
  platform::keybd_event(kVkF14, 0x65, platform::KEYEVENTF_KEYUP, 0);
  ASSERT_TRUE(window->WaitFor([](const XEvent& e) { return e.type == KeyRelease; }));
  EXPECT_EQ(static_cast<int>(window->events.back().xkey.keycode), chosen);
  // Not a spare of the device's: the mapping stays as its owner made it.
  const std::vector<KeySym> after = x.client->KeyboardMapping(&per);
  EXPECT_EQ(after[static_cast<size_t>(chosen - minKeycode) * per], XK_F14);

  KeySym none = NoSymbol;
  XChangeKeyboardMapping(x.client->Dpy(), chosen, 1, &none, 1);
  XSync(x.client->Dpy(), False);
}

struct ButtonEvent {
  int type;
  unsigned button;
  int x, y;
  bool operator==(const ButtonEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ButtonEvent& e) {
  return os << (e.type == ButtonPress ? "press " : "release ") << e.button << " at (" << e.x
            << ", " << e.y << ")";
}

TEST_F(X11InputTest, PointerLandsOnThePixelWithLeftAndRightButtonsAndNoStrayRelease) {
  const int width = x.device->Width(), height = x.device->Height();
  uint8_t lastMask = 0;
  const auto viewer = [&](uint8_t mask, uint16_t px, uint16_t py) {
    InjectPointerEvent(mask, px, py, width, height, lastMask);
  };
  viewer(0, 10, 20);
  viewer(kButtonLeft, 10, 20);
  viewer(kButtonLeft, 50, 60);
  viewer(0, 50, 60);
  viewer(kButtonRight, 100, 110);
  viewer(kButtonRight, 319, 239);
  viewer(0, 319, 239);
  // The middle button reaches nobody; its events state left and right up.
  viewer(kButtonMiddle, 5, 5);
  viewer(0, 5, 5);
  viewer(0, 1, 2);  // the last event: everything before it has arrived with it
  ASSERT_TRUE(window->WaitFor([](const XEvent& e) {
    return e.type == MotionNotify && e.xmotion.x == 1 && e.xmotion.y == 2;
  }));

  std::vector<ButtonEvent> buttons;
  bool draggedLeft = false, draggedRight = false;
  for (const XEvent& e : window->events) {
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      buttons.push_back({e.type, e.xbutton.button, e.xbutton.x, e.xbutton.y});
    } else if (e.type == MotionNotify) {
      if ((e.xmotion.state & Button1Mask) && e.xmotion.x == 50 && e.xmotion.y == 60) {
        draggedLeft = true;
      }
      if ((e.xmotion.state & Button3Mask) && e.xmotion.x == 319 && e.xmotion.y == 239) {
        draggedRight = true;
      }
    }
  }
  const std::vector<ButtonEvent> expected = {{ButtonPress, 1, 10, 20},
                                             {ButtonRelease, 1, 50, 60},
                                             {ButtonPress, 3, 100, 110},
                                             {ButtonRelease, 3, 319, 239}};
  EXPECT_EQ(buttons, expected);
  EXPECT_TRUE(draggedLeft);
  EXPECT_TRUE(draggedRight);
}

}  // namespace
}  // namespace quillora::test
