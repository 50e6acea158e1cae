#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HomeTestSupport.h"
#include "platform/display/Font.h"
#include "platform/input/Input.h"

namespace hometest {
namespace {

using namespace platform;

// Pixels changed outside the text area and the clock.
int ChangedElsewhere(const HomeScreen& home, const Pixels& before, const Pixels& after, int width,
                     int height) {
  return DifferencesOutside(before, after, width, height, home.TextRect()) -
         Differences(before, after, width, home.ClockRect());
}

class HomeKeyboardTest : public HomeScreenTest {
 protected:
  void ExpectShows(const std::vector<std::string>& lines) {
    const Pixels expected = ExpectedTextArea(home, Width(), Height(), lines);
    EXPECT_EQ(Differences(Frame(), expected, Width(), home.TextRect()), 0);
  }
};

TEST_F(HomeKeyboardTest, TypingHelloWorldWithShiftShowsIt) {
  const Pixels before = Frame();
  TypeText("Hello, World!");
  EXPECT_EQ(home.TypedText(), "Hello, World!");
  const Pixels after = Frame();
  EXPECT_GT(CountColour(after, Width(), home.TextRect(), kTextColour), 0);
  ExpectShows({"Hello, World!"});
  EXPECT_EQ(ChangedElsewhere(home, before, after, Width(), Height()), 0);
}

TEST_F(HomeKeyboardTest, EveryPrintableCharacterTypesOnTheUsLayout) {
  std::string all;
  for (char c = kFirstGlyph; c <= kLastGlyph; ++c) all.push_back(c);
  ASSERT_LE(static_cast<int>(Wrap(all, home.TextColumns()).size()), home.TextRows());
  TypeText(all);
  EXPECT_EQ(home.TypedText(), all);
  ExpectShows(Wrap(all, home.TextColumns()));
}

// Editing step by step; each row is what is typed next and how the area
// then reads.
TEST_F(HomeKeyboardTest, BackspaceAndReturnEditTheText) {
  const int columns = home.TextColumns();
  const std::string full(static_cast<size_t>(columns), 'm');
  struct Step {
    std::string keys;
    std::string text;
  };
  const std::vector<Step> steps{
      {"\b", ""},  // nothing to delete
      {"ab\ncd", "ab\ncd"},
      {"\b", "ab\nc"},
      {"\b\b", "ab"},  // the second one removes the Return
      {"\b\b\bx", "x"},
      {"\n\n", "x\n\n"},  // empty lines count
      {"\b\b\b", ""},
      {full + "\nz", full + "\nz"},  // a full line ended by Return takes one line
      {"\b\b" + std::string("k"), full + "k"},
      {"q", full + "kq"},  // wrapped onto the second line
      {"\b\b", full},      // back across the wrap
      {"\b", full.substr(1)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("after typing \"" + step.keys + "\"");
    TypeText(step.keys);
    ASSERT_EQ(home.TypedText(), step.text);
    ExpectShows(Wrap(step.text, columns));
  }
}

TEST_F(HomeKeyboardTest, FullAreaDropsItsOldestLines) {
  const int columns = home.TextColumns(), rows = home.TextRows();
  std::string all;
  for (int i = 0; i < rows * columns + 5; ++i) all.push_back(static_cast<char>('a' + i % 26));
  const auto area = [&](size_t from, size_t to) { return all.substr(from, to - from); };

  TypeText(area(0, static_cast<size_t>(rows * columns)));
  ASSERT_EQ(home.TypedText(), area(0, static_cast<size_t>(rows * columns)));
  ExpectShows(Wrap(home.TypedText(), columns));

  // One more character needs a line that is not there: the first goes.
  TypeText(area(static_cast<size_t>(rows * columns), all.size()));
  EXPECT_EQ(home.TypedText(), area(static_cast<size_t>(columns), all.size()));
  ExpectShows(Wrap(home.TypedText(), columns));

  // Return on the last line scrolls too.
  TypeText("\n");
  EXPECT_EQ(home.TypedText(), area(static_cast<size_t>(2 * columns), all.size()) + "\n");
  ExpectShows(Wrap(home.TypedText(), columns));
  ASSERT_EQ(static_cast<int>(Wrap(home.TypedText(), columns).size()), rows);
}

KeyEventRecord P(uint8_t vk) { return {vk, 0, 0}; }
KeyEventRecord R(uint8_t vk) { return {vk, 0, KEYEVENTF_KEYUP}; }

struct KeyCase {
  const char* name;
  std::vector<KeyEventRecord> events;
  std::string typed;
};

// Raw key events straight into the device, as a keyboard or the server
// delivers them.
TEST(HomeKeysTest, KeyEventsTypeWhatTheUsLayoutGives) {
  const std::vector<KeyCase> cases{
      {"letters without Shift are small", {P('H'), R('H'), P('I'), R('I')}, "hi"},
      {"Shift held over several keys",
       {P(VK_SHIFT), P('A'), R('A'), P('B'), R('B'), R(VK_SHIFT), P('C'), R('C')},
       "ABc"},
      {"left and right Shift both shift",
       {P(VK_LSHIFT), P('1'), R('1'), R(VK_LSHIFT), P(VK_RSHIFT), P(0xBF), R(0xBF), R(VK_RSHIFT)},
       "!?"},
      {"Shift counts at the press, not the release",
       {P(VK_SHIFT), P('Q'), R(VK_SHIFT), R('Q'), P('W'), P(VK_SHIFT), R('W'), R(VK_SHIFT)},
       "Qw"},
      {"each repeated press types", {P('Z'), P('Z'), P('Z'), R('Z')}, "zzz"},
      {"releases type nothing", {R('A'), R(' '), R(VK_RETURN), R(VK_BACK)}, ""},
      {"modifiers and other keys type nothing",
       {P(VK_SHIFT), R(VK_SHIFT), P(VK_CONTROL), R(VK_CONTROL), P(VK_MENU), R(VK_MENU),
        P(VK_CAPITAL), R(VK_CAPITAL), P(0x09), P(0x1B), P(0x25), P(0x2E), P(0x60), P(0x6A), P(0x70),
        P(0xB4), P(0xC1), P(0xDF), P(0xE2)},
       ""},
      {"Control and Alt leave the character as it is",
       {P(VK_CONTROL), P('C'), R('C'), R(VK_CONTROL), P(VK_LCONTROL), P(VK_RMENU), P(VK_SHIFT),
        P('2'), R('2'), R(VK_SHIFT), R(VK_RMENU), R(VK_LCONTROL)},
       "c@"},
      {"Caps Lock held is ignored", {P(VK_CAPITAL), P('A'), R('A'), R(VK_CAPITAL)}, "a"},
      // What the server sends for a viewer's "A" while no modifier is down,
      // press then release, each wrapped in modifier events.
      {"the server's sequence for a capital",
       {P(VK_SHIFT), R(VK_CONTROL), R(VK_MENU), P('A'), R(VK_SHIFT), R(VK_CONTROL), R(VK_MENU),
        P(VK_SHIFT), R(VK_CONTROL), R(VK_MENU), R('A'), R(VK_SHIFT), R(VK_CONTROL), R(VK_MENU)},
       "A"},
      {"the server's Delete character: Control and Backspace",
       {P('X'), R('X'), P('Y'), R('Y'), P(VK_CONTROL), P(VK_BACK), R(VK_BACK), R(VK_CONTROL)},
       "x"},
      {"unshifted punctuation",
       {P(0xBA), P(0xBB), P(0xBC), P(0xBD), P(0xBE), P(0xBF), P(0xC0), P(0xDB), P(0xDC), P(0xDD),
        P(0xDE), P(' ')},
       ";=,-./`[\\]' "},
  };
  for (const KeyCase& test : cases) {
    SCOPED_TRACE(test.name);
    VirtualDevice device;
    HomeScreen home(device, "Smartphone");
    ASSERT_TRUE(home.Start());
    for (const KeyEventRecord& event : test.events) device.KeyEvent(event);
    EXPECT_EQ(home.TypedText(), test.typed);
  }
}

}  // namespace
}  // namespace hometest
