// libvncclient completes the handshake: security, ClientInit and ServerInit.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Viewer.h"

namespace quillora::test {
namespace {

// The limit for ClientCount() to fall back to 0 after a hang-up or a refusal; the waits for a
// count of 1 use Eventually's default.
constexpr auto kServerGone = std::chrono::seconds(10);

struct DesktopCase {
  const char* label;
  std::string name;
  int width, height;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DesktopCase; otherwise a failing case prints as raw bytes.
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.label; }

class LibvncDesktop : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(LibvncDesktop, SecurityNoneReadsTheNameAndSize) {
  const DesktopCase& c = GetParam();
  ServerSettings settings;
  settings.sName = c.name;
  ServerRunner runner(settings, c.width, c.height);
  ASSERT_TRUE(runner.Listening());
  {
    // The inner block bounds the viewer's lifetime: its closing brace destroys the viewer, so the
    // wait for a count of 0 has to come after it.
    auto viewer = Viewer::Connect({.port = runner.Port()});
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->DesktopName(), c.name);
    EXPECT_EQ(viewer->Width(), c.width);
    EXPECT_EQ(viewer->Height(), c.height);
    // Seeing the count reach 1 first gives the later 0 its meaning, since a connection not yet
    // counted would also read as 0.
    EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
  }
  // The viewer's hang-up ends its connection on the server.
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }, kServerGone));
}

// Each label becomes part of a test name, so labels must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Desktops, LibvncDesktop,
    ::testing::Values(DesktopCase{"Default", "Smartphone", 240, 320},
                      DesktopCase{"EmptyName", "", 220, 176},
                      DesktopCase{"Utf8NameOnALandscapeScreen", "Pocket PC B\xC3\xBCro 7", 320, 240},
                      DesktopCase{"OddSize", "Pad", 176, 220}),
    [](const auto& p) { return std::string(p.param.label); });

struct PasswordCase {
  const char* label;
  std::string serverPassword;
  std::string viewerPassword;
  // False means Connect must yield no viewer at all.
  bool accepted;
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.label; }

class LibvncAuthentication : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(LibvncAuthentication, AcceptsOnlyAMatchingPassword) {
  const PasswordCase& c = GetParam();
  ServerSettings settings;
  settings.security = 2;
  settings.password = c.serverPassword;
  settings.sName = "Locked";
  ServerRunner runner(settings, 220, 176);
  ASSERT_TRUE(runner.Listening());
  auto viewer = Viewer::Connect({.port = runner.Port(), .password = c.viewerPassword});
  // A refused case has no viewer to inspect, so it checks the server's count and returns before
  // the dereferences below.
  if (!c.accepted) {
    EXPECT_FALSE(viewer);
    EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 0; }, kServerGone));
    return;
  }
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->DesktopName(), "Locked");
  EXPECT_EQ(viewer->Width(), 220);
  EXPECT_EQ(viewer->Height(), 176);
}

// 0xE5 is 'e' (0x65) with the top bit set. Its literal is split because the 'c' that follows is a
// hex digit and would extend the escape. '8' and '9' (0x38, 0x39) differ in the lowest bit, which
// does count.
INSTANTIATE_TEST_SUITE_P(
    Passwords, LibvncAuthentication,
    ::testing::Values(
        PasswordCase{"Right", "secret", "secret", true},
        PasswordCase{"RightOfFullLength", "12345678", "12345678", true},
        // Only the first eight characters make the key, on both sides.
        PasswordCase{"OnlyEightCharactersCount", "longpassword", "longpass", true},
        // The top bit of each character falls on a DES parity bit.
        PasswordCase{"TopBitsIgnored", "secret", "s\xE5" "cret", true},
        PasswordCase{"WrongCase", "secret", "Secret", false},
        PasswordCase{"LongerThanTheServers", "secret", "secret1", false},
        PasswordCase{"ShorterThanTheServers", "secret", "secre", false},
        PasswordCase{"DiffersInTheEighth", "12345678", "12345679", false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(LibvncAuthenticationAfterRefusal, TheNextViewerWithTheRightPasswordGetsIn) {
  ServerSettings settings;
  settings.security = 2;
  settings.password = "secret";
  ServerRunner runner(settings, 220, 176);
  ASSERT_TRUE(runner.Listening());
  // Both refusals hit the same server that must then admit the right password.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(Viewer::Connect({.port = runner.Port(), .password = "guess"})) << attempt;
  }
  auto viewer = Viewer::Connect({.port = runner.Port(), .password = "secret"});
  ASSERT_TRUE(viewer);
  // The name was not set here, so this expects the default of ServerSettings.
  EXPECT_EQ(viewer->DesktopName(), "Smartphone");
  EXPECT_TRUE(Eventually([&] { return runner.Server().ClientCount() == 1; }));
}

}  // namespace
}  // namespace quillora::test
