// The whole road of a viewer's typing, short of the wire: every printable
// character's keysym, injected as the server injects it, shows on the home
// screen as that character.
#include <gtest/gtest.h>

#include <string>

#include "HomeTestSupport.h"
#include "input/Keys.h"

namespace hometest {
namespace {

TEST_F(HomeScreenTest, EveryPrintableKeysymTypesItsCharacter) {
  std::string printable;
  for (char c = 0x20; c <= 0x7E; ++c) printable.push_back(c);
  ASSERT_LE(printable.size(), static_cast<size_t>(home.TextColumns() * home.TextRows()))
      << "the text area must hold them all without scrolling";

  for (char c : printable) {
    quillora::InjectKeysym(static_cast<uint8_t>(c), true);
    quillora::InjectKeysym(static_cast<uint8_t>(c), false);
  }
  EXPECT_EQ(home.TypedText(), printable);
  const Pixels expected =
      ExpectedTextArea(home, Width(), Height(), Wrap(printable, home.TextColumns()));
  EXPECT_EQ(Differences(Frame(), expected, Width(), home.TextRect()), 0);
}

}  // namespace
}  // namespace hometest
