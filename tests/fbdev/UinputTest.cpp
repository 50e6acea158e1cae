#include "platform/input/Uinput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "FakeDeviceIo.h"
#include "FbdevFixtures.h"
#include "input/Keys.h"
#include "input/Pointer.h"
#include "platform/display/FbdevDevice.h"
#include "platform/input/Input.h"

namespace fbtest {
namespace {

using platform::KEYEVENTF_KEYUP;

constexpr int kWidth = 240;
constexpr int kHeight = 320;

Event Key(uint16_t code, int32_t value) { return {EV_KEY, code, value}; }
Event Abs(uint16_t axis, int32_t value) { return {EV_ABS, axis, value}; }
constexpr Event kReport{EV_SYN, SYN_REPORT, 0};

// A 240 x 320 console whose input goes to a fake uinput.
class UinputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Console::Rgb565("16-bit", kWidth, kHeight, 2 * kWidth).Install(*io);
    std::string error;
    device = platform::OpenFbdevDevice(kFramebufferPath, io, error);
    ASSERT_NE(device, nullptr) << error;
  }
  void TearDown() override { platform::SetCurrentDisplay(nullptr); }

  // The uinput device that was set up under `name`; -1 when none was.
  int FdNamed(const char* name) const {
    for (int fd : io->UinputFds()) {
      for (const UinputRequest& r : io->Requests(fd)) {
        if (r.request == UI_DEV_SETUP && std::string(r.setup.name) == name) return fd;
      }
    }
    return -1;
  }
  int Keyboard() const { return FdNamed(platform::kUinputKeyboardName); }
  int Pointer() const { return FdNamed(platform::kUinputPointerName); }

  // The events written to `fd` since the last call for it.
  std::vector<Event> Fresh(int fd) {
    const std::vector<Event> all = io->Events(fd);
    size_t& seen = seenEvents[fd];
    std::vector<Event> fresh(all.begin() + static_cast<ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }

  void Press(uint8_t vk) { device->KeyEvent({vk, 0, 0}); }
  void Release(uint8_t vk) { device->KeyEvent({vk, 0, KEYEVENTF_KEYUP}); }

  std::shared_ptr<FakeDeviceIo> io = std::make_shared<FakeDeviceIo>();
  std::shared_ptr<platform::DisplayDevice> device;
  std::map<int, size_t> seenEvents;
};

// The values of the requests of one kind, in order.
std::vector<uintptr_t> Values(const std::vector<UinputRequest>& requests, unsigned long request) {
  std::vector<uintptr_t> values;
  for (const UinputRequest& r : requests) {
    if (r.request == request) values.push_back(r.value);
  }
  return values;
}

// A created device: set up once and created last, after all its bits.
void ExpectCreated(const std::vector<UinputRequest>& requests, const char* name) {
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().request, UI_DEV_CREATE);
  EXPECT_EQ(std::ranges::count(requests, UI_DEV_CREATE, &UinputRequest::request), 1);
  const auto setup = std::ranges::find(requests, UI_DEV_SETUP, &UinputRequest::request);
  ASSERT_NE(setup, requests.end());
  EXPECT_STREQ(setup->setup.name, name);
  EXPECT_EQ(setup->setup.id.bustype, BUS_VIRTUAL);
}

TEST_F(UinputTest, MakesNoDeviceBeforeItIsUsedAndDestroysWhatItMade) {
  EXPECT_EQ(io->UinputOpenAttempts(), 0);
  Press('A');
  Release('A');
  ASSERT_NE(Keyboard(), -1);
  EXPECT_EQ(Pointer(), -1);
  device->PointerEvent({platform::MOUSEEVENTF_ABSOLUTE, 0, 0, 5, 6});
  ASSERT_NE(Pointer(), -1);
  EXPECT_EQ(io->UinputOpenAttempts(), 2);

  const int keyboard = Keyboard(), pointer = Pointer();
  device.reset();
  for (int fd : {keyboard, pointer}) {
    EXPECT_EQ(io->Requests(fd).back().request, UI_DEV_DESTROY);
    EXPECT_TRUE(io->Closed(fd));
  }
  EXPECT_EQ(io->OpenFramebuffers(), 0u);
}

TEST_F(UinputTest, KeyboardAnnouncesExactlyTheKeysItSends) {
  Press('A');
  const std::vector<UinputRequest> requests = io->Requests(Keyboard());
  ExpectCreated(requests, platform::kUinputKeyboardName);
  EXPECT_EQ(Values(requests, UI_SET_EVBIT), std::vector<uintptr_t>{EV_KEY});
  EXPECT_TRUE(Values(requests, UI_SET_ABSBIT).empty());
  const std::vector<uintptr_t> announced = Values(requests, UI_SET_KEYBIT);
  const std::set<uintptr_t> announcedSet(announced.begin(), announced.end());
  EXPECT_EQ(announcedSet.size(), announced.size()) << "a key announced twice";
  std::set<uintptr_t> sent;
  for (int vk = 0; vk < 256; ++vk) {
    if (const uint16_t key = platform::LinuxKeyCode(static_cast<uint8_t>(vk))) sent.insert(key);
  }
  EXPECT_EQ(announcedSet, sent);
}

TEST_F(UinputTest, VirtualKeysBecomeLinuxKeys) {
  struct Case {
    uint8_t vk;
    uint16_t key;
  };
  const Case cases[] = {
      {'A', KEY_A},
      {'M', KEY_M},
      {'Z', KEY_Z},
      {'0', KEY_0},
      {'1', KEY_1},
      {'9', KEY_9},
      {0x20, KEY_SPACE},
      {0xBA, KEY_SEMICOLON},
      {0xBB, KEY_EQUAL},
      {0xBC, KEY_COMMA},
      {0xBD, KEY_MINUS},
      {0xBE, KEY_DOT},
      {0xBF, KEY_SLASH},
      {0xC0, KEY_GRAVE},
      {0xDB, KEY_LEFTBRACE},
      {0xDC, KEY_BACKSLASH},
      {0xDD, KEY_RIGHTBRACE},
      {0xDE, KEY_APOSTROPHE},
      {platform::VK_RETURN, KEY_ENTER},
      {platform::VK_BACK, KEY_BACKSPACE},
      {0x09, KEY_TAB},
      {0x1B, KEY_ESC},
      {0x25, KEY_LEFT},
      {0x26, KEY_UP},
      {0x27, KEY_RIGHT},
      {0x28, KEY_DOWN},
      {0x70, KEY_F1},
      {0x79, KEY_F10},
      {0x7A, KEY_F11},
      {0x7B, KEY_F12},
      {0x24, KEY_HOME},
      {0x23, KEY_END},
      {0x21, KEY_PAGEUP},
      {0x22, KEY_PAGEDOWN},
      {0x2D, KEY_INSERT},
      {0x2E, KEY_DELETE},
      {platform::VK_LSHIFT, KEY_LEFTSHIFT},
      {platform::VK_RSHIFT, KEY_RIGHTSHIFT},
      {platform::VK_LCONTROL, KEY_LEFTCTRL},
      {platform::VK_RCONTROL, KEY_RIGHTCTRL},
      {platform::VK_LMENU, KEY_LEFTALT},
      {platform::VK_RMENU, KEY_RIGHTALT},
      {platform::VK_SHIFT, KEY_LEFTSHIFT},
      {platform::VK_CONTROL, KEY_LEFTCTRL},
      {platform::VK_MENU, KEY_LEFTALT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk 0x" << std::hex << int{c.vk});
    EXPECT_EQ(platform::LinuxKeyCode(c.vk), c.key);
    Press(c.vk);
    EXPECT_TRUE(device->IsKeyDown(c.vk));
    EXPECT_EQ(Fresh(Keyboard()), (std::vector<Event>{Key(c.key, 1), kReport}));
    Release(c.vk);
    EXPECT_FALSE(device->IsKeyDown(c.vk));
    EXPECT_EQ(Fresh(Keyboard()), (std::vector<Event>{Key(c.key, 0), kReport}));
  }
}

TEST_F(UinputTest, SendsOnlyChangesOfKeysItHas) {
  Press('Q');
  Fresh(Keyboard());
  Press('Q');    // already down
  Release('W');  // already up
  EXPECT_TRUE(Fresh(Keyboard()).empty());

  // Keys with no Linux key are kept as state and sent as nothing.
  for (uint8_t vk : {uint8_t{0x0C}, uint8_t{0xB4}, uint8_t{0x5E}}) {
    Press(vk);
    EXPECT_TRUE(device->IsKeyDown(vk));
    Release(vk);
    EXPECT_FALSE(device->IsKeyDown(vk));
  }
  EXPECT_TRUE(Fresh(Keyboard()).empty());

  // The generic modifiers report either key.
  Press(platform::VK_RCONTROL);
  EXPECT_TRUE(device->IsKeyDown(platform::VK_CONTROL));
  EXPECT_FALSE(device->IsKeyDown(platform::VK_LCONTROL));
  Release(platform::VK_RCONTROL);
  EXPECT_FALSE(device->IsKeyDown(platform::VK_CONTROL));
}

TEST_F(UinputTest, TypedKeysymsArriveAsLinuxKeys) {
  platform::SetCurrentDisplay(device);
  struct Case {
    uint32_t keysym;
    std::vector<Event> press;
    std::vector<Event> release;
  };
  // The server states Control and Alt "up" around a character; the device
  // sends only what changes.
  const Case cases[] = {
      {'a', {Key(KEY_A, 1), kReport}, {Key(KEY_A, 0), kReport}},
      {'A',
       {Key(KEY_LEFTSHIFT, 1), kReport, Key(KEY_A, 1), kReport, Key(KEY_LEFTSHIFT, 0), kReport},
       {Key(KEY_LEFTSHIFT, 1), kReport, Key(KEY_A, 0), kReport, Key(KEY_LEFTSHIFT, 0), kReport}},
      {'!',
       {Key(KEY_LEFTSHIFT, 1), kReport, Key(KEY_1, 1), kReport, Key(KEY_LEFTSHIFT, 0), kReport},
       {Key(KEY_LEFTSHIFT, 1), kReport, Key(KEY_1, 0), kReport, Key(KEY_LEFTSHIFT, 0), kReport}},
      {0xFF0D, {Key(KEY_ENTER, 1), kReport}, {Key(KEY_ENTER, 0), kReport}},
      {0xFF08, {Key(KEY_BACKSPACE, 1), kReport}, {Key(KEY_BACKSPACE, 0), kReport}},
      {0xFF51, {Key(KEY_LEFT, 1), kReport}, {Key(KEY_LEFT, 0), kReport}},
      {0xFFBE, {Key(KEY_F1, 1), kReport}, {Key(KEY_F1, 0), kReport}},
      {0xFFE2, {Key(KEY_RIGHTSHIFT, 1), kReport}, {Key(KEY_RIGHTSHIFT, 0), kReport}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keysym 0x" << std::hex << c.keysym);
    quillora::InjectKeysym(c.keysym, true);
    EXPECT_EQ(Fresh(Keyboard()), c.press);
    quillora::InjectKeysym(c.keysym, false);
    EXPECT_EQ(Fresh(Keyboard()), c.release);
  }
  // Shift held by the viewer: "a" is typed with Shift up and Shift comes back.
  quillora::InjectKeysym(0xFFE1, true);
  Fresh(Keyboard());
  quillora::InjectKeysym('a', true);
  EXPECT_EQ(Fresh(Keyboard()), (std::vector<Event>{Key(KEY_LEFTSHIFT, 0), kReport, Key(KEY_A, 1),
                                                   kReport, Key(KEY_LEFTSHIFT, 1), kReport}));
}

TEST_F(UinputTest, PointerAnnouncesItsButtonsAndAxesOverTheScreen) {
  device->PointerEvent({platform::MOUSEEVENTF_ABSOLUTE, 0, 0, 0, 0});
  const std::vector<UinputRequest> requests = io->Requests(Pointer());
  ExpectCreated(requests, platform::kUinputPointerName);
  EXPECT_EQ(Values(requests, UI_SET_EVBIT), (std::vector<uintptr_t>{EV_KEY, EV_ABS}));
  EXPECT_EQ(Values(requests, UI_SET_KEYBIT), (std::vector<uintptr_t>{BTN_LEFT, BTN_RIGHT}));
  EXPECT_EQ(Values(requests, UI_SET_ABSBIT), (std::vector<uintptr_t>{ABS_X, ABS_Y}));
  std::vector<std::array<int32_t, 3>> axes;
  for (const UinputRequest& r : requests) {
    if (r.request == UI_ABS_SETUP) {
      axes.push_back({r.abs.code, r.abs.absinfo.minimum, r.abs.absinfo.maximum});
    }
  }
  EXPECT_EQ(axes,
            (std::vector<std::array<int32_t, 3>>{{ABS_X, 0, kWidth - 1}, {ABS_Y, 0, kHeight - 1}}));
}

TEST_F(UinputTest, ViewerPointerEventsBecomeMovesAndRealButtonChanges) {
  platform::SetCurrentDisplay(device);
  struct Step {
    uint8_t mask;
    uint16_t x, y;
    std::vector<Event> expected;
  };
  auto at = [](int32_t x, int32_t y) {
    return std::vector<Event>{Abs(ABS_X, x), Abs(ABS_Y, y), kReport};
  };
  auto with = [](std::vector<Event> events, std::vector<Event> more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  const Step steps[] = {
      {0, 10, 20, at(10, 20)},
      // A press comes as "left down" then "right up": one change only.
      {quillora::kButtonLeft, 10, 20,
       with(with(at(10, 20), {Key(BTN_LEFT, 1), kReport}), at(10, 20))},
      {quillora::kButtonLeft, 239, 319, at(239, 319)},
      {0, 239, 319, with(with(at(239, 319), {Key(BTN_LEFT, 0), kReport}), at(239, 319))},
      // The middle button changes nothing that the device has.
      {quillora::kButtonMiddle, 5, 5, with(at(5, 5), at(5, 5))},
      {0, 5, 5, with(at(5, 5), at(5, 5))},
      {quillora::kButtonRight, 6, 7, with(at(6, 7), with(at(6, 7), {Key(BTN_RIGHT, 1), kReport}))},
      {quillora::kButtonLeft | quillora::kButtonRight, 6, 7,
       with(with(at(6, 7), {Key(BTN_LEFT, 1), kReport}), at(6, 7))},
      {0, 6, 7,
       with(with(at(6, 7), {Key(BTN_LEFT, 0), kReport}),
            with(at(6, 7), {Key(BTN_RIGHT, 0), kReport}))},
      // Beyond the screen the pointer stops at its edge.
      {0, 400, 500, at(239, 319)},
  };
  uint8_t lastMask = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << "mask " << int{step.mask} << " at " << step.x << ", " << step.y);
    quillora::InjectPointerEvent(step.mask, step.x, step.y, kWidth, kHeight, lastMask);
    EXPECT_EQ(Fresh(Pointer()), step.expected);
  }
}

TEST_F(UinputTest, WithoutUinputKeysKeepTheirStateAndNothingIsTriedAgain) {
  io->FailUinputOpen(EACCES);
  for (int i = 0; i < 3; ++i) {
    Press('K');
    EXPECT_TRUE(device->IsKeyDown('K'));
    Release('K');
    EXPECT_FALSE(device->IsKeyDown('K'));
    device->PointerEvent(
        {platform::MOUSEEVENTF_ABSOLUTE | platform::MOUSEEVENTF_LEFTDOWN, 0, 0, 1, 1});
  }
  EXPECT_EQ(io->UinputOpenAttempts(), 2);
  EXPECT_TRUE(io->UinputFds().empty());
}

TEST_F(UinputTest, ADeviceThatCannotBeCreatedIsClosedAndNotWrittenTo) {
  io->FailUinputRequest(UI_DEV_CREATE);
  Press('K');
  device->PointerEvent({platform::MOUSEEVENTF_ABSOLUTE, 0, 0, 1, 1});
  const std::vector<int> fds = io->UinputFds();
  ASSERT_EQ(fds.size(), 2u);
  for (int fd : fds) {
    EXPECT_TRUE(io->Closed(fd));
    EXPECT_TRUE(io->Writes(fd).empty());
  }
  device.reset();
  for (int fd : fds) EXPECT_EQ(Values(io->Requests(fd), UI_DEV_DESTROY).size(), 0u);
}

TEST_F(UinputTest, ViewersTypingAndPointingAtOnceSendWholeReports) {
  constexpr int kTypists = 4;
  constexpr int kStrokes = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kTypists; ++t) {
    threads.emplace_back([this, t] {
      const auto vk = static_cast<uint8_t>('A' + t);
      for (int i = 0; i < kStrokes; ++i) {
        Press(vk);
        Release(vk);
      }
    });
  }
  threads.emplace_back([this] {
    for (int i = 0; i < kStrokes; ++i) {
      const uint32_t flags =
          platform::MOUSEEVENTF_ABSOLUTE |
          (i % 2 ? platform::MOUSEEVENTF_LEFTUP : platform::MOUSEEVENTF_LEFTDOWN);
      device->PointerEvent({flags, 0, 0, i % kWidth, i % kHeight});
    }
  });
  for (std::thread& thread : threads) thread.join();

  // Every write is one key change and its report, and each key alternates.
  std::map<uint16_t, std::vector<int32_t>> values;
  for (const std::vector<Event>& write : io->Writes(Keyboard())) {
    ASSERT_EQ(write.size(), 2u);
    EXPECT_EQ(write[0].type, EV_KEY);
    EXPECT_EQ(write[1], kReport);
    values[write[0].code].push_back(write[0].value);
  }
  ASSERT_EQ(values.size(), static_cast<size_t>(kTypists));
  for (const auto& [code, sequence] : values) {
    ASSERT_EQ(sequence.size(), 2u * kStrokes);
    for (size_t i = 0; i < sequence.size(); ++i) EXPECT_EQ(sequence[i], i % 2 ? 0 : 1);
  }
  for (int t = 0; t < kTypists; ++t) EXPECT_FALSE(device->IsKeyDown(static_cast<uint8_t>('A' + t)));
  const std::vector<std::vector<Event>> moves = io->Writes(Pointer());
  EXPECT_EQ(moves.size(), static_cast<size_t>(kStrokes));
  for (const std::vector<Event>& write : moves) {
    ASSERT_EQ(write.size(), 5u);
    EXPECT_EQ(write[4], kReport);
  }
}

}  // namespace
}  // namespace fbtest
