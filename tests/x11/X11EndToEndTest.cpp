// A real server sharing a private Xvfb: connection setup probes the capture
// methods on the X11 device with their records, a libvncclient viewer sees
// the X screen reduced to 5-6-5 (and its changes) with each source and both
// encodings, a viewer's keys and pointer reach a focused X client, and the X
// server going away under connected viewers is said once, closes them and
// refuses later ones.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Viewer.h"
#include "X11TestSupport.h"
#include "platform/kernel/DebugOutput.h"
#include "platform/text/Text.h"
#include "server/SetupConnection.h"
#include "server/VNCServer.h"

namespace quillora::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr ViewerFormat kRgb565{"Rgb565", 16, 16, false, 31, 63, 31, 11, 5, 0};

const std::string kRawFails =
    "#FB -> Init Raw Framebuffer!\n#FB ExtEscape failed!\n#FB RawFrameBuffer not supported!\n";
const std::string kNoDirectDraw =
    "#FB DirectDraw CreateSurface Failed!\n#FB DirectDrawFrameBuffer not supported!\n";

struct Screen {
  const char* name;
  XvfbOptions options;
  std::string probe;  // the records from the first one to the version exchange
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

const Screen kScreens[] = {
    {"Depth24MitShm", {320, 240, 24, true},
     kRawFails + "#FB DirectDraw bpp:32 xp:4 yp:1280\n#FB Using: DirectDrawFrameBuffer!\n"},
    {"Depth16MitShm", {174, 120, 16, true},
     kRawFails + "#FB DirectDraw bpp:16 xp:2 yp:348\n#FB Using: DirectDrawFrameBuffer!\n"},
    {"Depth24NoMitShm", {320, 240, 24, false},
     kRawFails + kNoDirectDraw + "#FB Using: DevCpyFrameBuffer!\n"},
    {"Depth16NoMitShm", {174, 120, 16, false},
     kRawFails + kNoDirectDraw + "#FB Using: DevCpyFrameBuffer!\n"},
};

uint32_t To565(Rgb c) {
  return static_cast<uint32_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3);
}

// The picture as the viewer should show it: 5-6-5, top row first.
std::vector<uint32_t> Expected(const Picture& picture, int width, int height) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(To565(picture.At(x, y)));
  }
  return pixels;
}

// Where the viewer's screen differs from the expected one; empty when it
// shows it.
std::string Difference(const Viewer& viewer, const std::vector<uint32_t>& expected) {
  std::ostringstream out;
  int wrong = 0;
  const int width = viewer.Width();
  for (int y = 0; y < viewer.Height(); ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t want = expected[static_cast<size_t>(y) * width + x];
      const uint32_t got = viewer.PixelAt(x, y);
      if (got != want && wrong++ < 3) {
        out << "(" << x << ", " << y << ") is " << std::hex << got << " not " << want << std::dec
            << "; ";
      }
    }
  }
  if (wrong > 0) out << wrong << " pixels differ";
  return out.str();
}

::testing::AssertionResult Shows(Viewer& viewer, const Picture& picture) {
  const std::vector<uint32_t> expected = Expected(picture, viewer.Width(), viewer.Height());
  if (viewer.PumpUntil([&] { return Difference(viewer, expected).empty(); }, kDeadline)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Difference(viewer, expected) << " after "
                                       << viewer.UpdatesFinished() << " updates";
}

// The probe's records of the setup whose first record is at `from`.
std::string ProbeRecords(const std::string& log, size_t from) {
  const size_t first = log.find("#FB ", from);
  const size_t version = log.find("#31: Client Version:", first);
  if (first == std::string::npos || version == std::string::npos) return {};
  return log.substr(first, version - first);
}

// True when every record appears in the log after `from`, in this order;
// other threads' records may come between them.
::testing::AssertionResult InOrder(const std::string& log, size_t from,
                                   const std::vector<std::string>& records) {
  size_t at = from;
  for (const std::string& record : records) {
    const size_t found = log.find(record, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "no \"" << record << "\" in order after offset "
                                           << at << " of:\n" << log.substr(from);
    }
    at = found + record.size();
  }
  return ::testing::AssertionSuccess();
}

ServerSettings Settings(int32_t encoding) {
  ServerSettings settings;
  settings.encoding = encoding;
  settings.uFreq = 50;
  return settings;
}

// The server on the X11 device, taken down before the device and its X server.
struct Served {
  LogCapture log;
  X11Setup x;
  std::unique_ptr<ServerRunner> runner;

  void Start(const XvfbOptions& options, int32_t encoding) { Start(options, Settings(encoding)); }
  void Start(const XvfbOptions& options, const ServerSettings& settings) {
    StartX11(options, x);
    if (::testing::Test::HasFatalFailure()) return;
    runner = std::make_unique<ServerRunner>(x.device, settings);
    ASSERT_TRUE(runner->Listening());
  }
  std::unique_ptr<Viewer> Connect(const char* encodings) {
    return Viewer::Connect({runner->Port(), &kRgb565, encodings});
  }
  ~Served() {
    runner.reset();
    platform::SetCurrentDisplay(nullptr);
  }
};

using ScreenAndEncoding = std::tuple<Screen, int32_t>;

class X11EndToEnd : public ::testing::TestWithParam<ScreenAndEncoding> {};

TEST_P(X11EndToEnd, ProbeRecordsAndTheScreenAndItsChangesReachAViewer) {
  SKIP_WITHOUT_XVFB();
  const auto& [screen, encoding] = GetParam();
  Served s;
  s.Start(screen.options, encoding);
  if (HasFatalFailure()) return;
  const int w = screen.options.width, h = screen.options.height;
  const Picture first = TestPicture(w, h, 0);
  s.x.client->Draw(first);

  auto viewer = s.Connect(encoding == 0 ? "raw" : "hextile");
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(ProbeRecords(s.log.Text(), 0), screen.probe);
  ASSERT_EQ(viewer->Width(), w);
  ASSERT_EQ(viewer->Height(), h);
  EXPECT_TRUE(Shows(*viewer, first));

  // A test client draws known rectangles: the next updates show them.
  const Picture second = TestPicture(w, h, 1);
  s.x.client->Draw(second);
  EXPECT_TRUE(Shows(*viewer, second));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, X11EndToEnd,
    ::testing::Combine(::testing::ValuesIn(kScreens), ::testing::Values(0, 5)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == 0 ? "Raw" : "Hextile");
    });

TEST(X11EndToEndInput, AViewersKeysAndPointerReachTheFocusedClient) {
  SKIP_WITHOUT_XVFB();
  Served s;
  s.Start({320, 240, 24, true}, 5);
  if (HasFatalFailure()) return;
  TestWindow window(*s.x.client);
  ASSERT_TRUE(window.Mapped());
  auto viewer = s.Connect("hextile");
  ASSERT_NE(viewer, nullptr);

  // Keys as a US keyboard sends them: Shift_L around the shifted characters.
  const auto stroke = [&](uint32_t keysym) {
    ASSERT_TRUE(viewer->SendKey(keysym, true));
    ASSERT_TRUE(viewer->SendKey(keysym, false));
  };
  for (const char c : std::string("Hi!")) {
    const bool shift = c == 'H' || c == '!';
    if (shift) {
      ASSERT_TRUE(viewer->SendKey(XK_Shift_L, true));
    }
    stroke(static_cast<uint8_t>(c));
    if (shift) {
      ASSERT_TRUE(viewer->SendKey(XK_Shift_L, false));
    }
  }
  for (const uint32_t key : {XK_Return, XK_BackSpace, XK_Left, XK_Up, XK_Right, XK_Down, XK_F1}) {
    stroke(key);
  }
  ASSERT_TRUE(viewer->SendPointer(30, 40, 0));
  ASSERT_TRUE(viewer->SendPointer(30, 40, 1));
  ASSERT_TRUE(viewer->SendPointer(70, 80, 1));
  ASSERT_TRUE(viewer->SendPointer(70, 80, 0));
  ASSERT_TRUE(viewer->SendPointer(200, 150, 4));
  ASSERT_TRUE(viewer->SendPointer(200, 150, 0));
  stroke(XK_F2);  // the last: when it has arrived, so has everything before it
  ASSERT_TRUE(window.WaitFor(
      [](const XEvent& e) {
        return e.type == KeyRelease && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_F2;
      },
      kDeadline));

  std::vector<KeySym> typed;
  std::vector<std::tuple<int, unsigned, int, int>> buttons;
  for (XEvent e : window.events) {
    if (e.type == KeyPress) {
      char text[8];
      KeySym keysym = NoSymbol;
      XLookupString(&e.xkey, text, sizeof text, &keysym, nullptr);
      if (!IsModifierKey(keysym) && keysym != XK_F2) typed.push_back(keysym);
    } else if (e.type == ButtonPress || e.type == ButtonRelease) {
      buttons.emplace_back(e.type, e.xbutton.button, e.xbutton.x, e.xbutton.y);
    }
  }
  EXPECT_EQ(typed, (std::vector<KeySym>{XK_H, XK_i, XK_exclam, XK_Return, XK_BackSpace, XK_Left,
                                        XK_Up, XK_Right, XK_Down, XK_F1}));
  const std::vector<std::tuple<int, unsigned, int, int>> expected = {
      {ButtonPress, 1, 30, 40}, {ButtonRelease, 1, 70, 80},
      {ButtonPress, 3, 200, 150}, {ButtonRelease, 3, 200, 150}};
  EXPECT_EQ(buttons, expected);
}

// "changed" mode: with DAMAGE a client's drawing reaches a viewer though the
// period is an hour; without it the display is served on the period, and
// the debug log says so once.
TEST(X11ChangedMode, WithDamageAClientsDrawingReachesAViewerLongBeforeThePeriod) {
  SKIP_WITHOUT_XVFB();
  ServerSettings settings = Settings(5);
  settings.uFreq = 3'600'000;
  settings.updates = UpdateMode::kChanged;
  Served s;
  s.Start({320, 240, 24, true}, settings);
  if (HasFatalFailure()) return;
  auto viewer = s.Connect("hextile");
  ASSERT_NE(viewer, nullptr);
  // The pass that takes the viewer's format comes with a change: the client
  // draws until a first update has come.
  for (int i = 0; i < 100 && viewer->UpdatesFinished() == 0; ++i) {
    s.x.client->Draw(TestPicture(320, 240, i % 2));
    viewer->PumpUntil([&] { return viewer->UpdatesFinished() > 0; },
                      std::chrono::milliseconds(300));
  }
  ASSERT_GT(viewer->UpdatesFinished(), 0);
  for (const int variant : {2, 3, 4, 5, 0, 1, 2, 3}) {
    SCOPED_TRACE(variant);
    const Picture picture = TestPicture(320, 240, variant);
    s.x.client->Draw(picture);
    ASSERT_TRUE(Shows(*viewer, picture));
  }
  EXPECT_EQ(s.log.Count(platform::WideToUtf8(kNoChangeReports)), 0u);
}

TEST(X11ChangedMode, WithoutDamageTheScreenIsServedOnThePeriodAndTheLogSaysSoOnce) {
  SKIP_WITHOUT_XVFB();
  ServerSettings settings = Settings(5);
  settings.updates = UpdateMode::kChanged;
  XvfbOptions options;
  options.damage = false;
  Served s;
  s.Start(options, settings);
  if (HasFatalFailure()) return;
  const Picture first = TestPicture(options.width, options.height, 0);
  s.x.client->Draw(first);
  auto viewer = s.Connect("hextile");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(Shows(*viewer, first));
  const Picture second = TestPicture(options.width, options.height, 1);
  s.x.client->Draw(second);
  EXPECT_TRUE(Shows(*viewer, second));
  EXPECT_EQ(s.log.Count(platform::WideToUtf8(kNoChangeReports)), 1u);
}

// True once the server has ended the viewer's stream, within the limit.
bool ClosedByServer(Viewer& viewer, std::chrono::milliseconds limit) {
  // The library answers an update with a request: written to a stream the
  // server has closed, it must fail, not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!viewer.PumpOnce()) return true;
  }
  return false;
}

class X11ServerGoesAway : public ::testing::TestWithParam<Screen> {};

TEST_P(X11ServerGoesAway, ItIsSaidOnceViewersAreClosedAndALaterOneIsRefusedWithTheCause) {
  SKIP_WITHOUT_XVFB();
  const Screen& screen = GetParam();
  Served s;
  s.Start(screen.options, 5);
  if (HasFatalFailure()) return;
  const int w = screen.options.width, h = screen.options.height;
  const Picture picture = TestPicture(w, h, 2);
  s.x.client->Draw(picture);
  auto first = s.Connect("hextile");
  auto second = s.Connect("raw");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(Shows(*first, picture));
  ASSERT_TRUE(Shows(*second, picture));
  platform::ClearRecordedDebugOutput();

  // The test's own client leaves first: Xlib's default handler would end
  // this process when its connection breaks.
  s.x.client.reset();
  const size_t killedAt = s.log.Text().size();
  s.x.server->Kill();

  // The grabs that meet the end fail and say so, and the viewers are closed:
  // formerly they were sent the last frame again on every pass, with the
  // failure's record each time.
  for (Viewer* viewer : {first.get(), second.get()}) {
    EXPECT_TRUE(ClosedByServer(*viewer, kDeadline));
  }
  EXPECT_TRUE(s.log.WaitFor(platform::WideToUtf8(kDisplayGoneClosed), 2, kDeadline));
  const std::string failure = screen.options.shm ? "#FB DirectDraw Surface Lock failed!\n"
                                                 : "#FB DevCpy screen copy failed!\n";
  const std::string closed = platform::WideToUtf8(kDisplayGoneClosed);
  EXPECT_TRUE(InOrder(s.log.Text(), killedAt, {failure, closed, closed}));
  const size_t failures = Occurrences(s.log.Text().substr(killedAt), failure);
  EXPECT_LE(failures, 2u);  // one a viewer, in the pass that met the end

  // A new viewer is refused at once, with the cause and no probing.
  const size_t refusedAt = s.log.Text().size();
  auto late = Peer::Connect(s.runner->Port());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->ClosedByServer(kDeadline));
  EXPECT_TRUE(s.log.WaitFor(platform::WideToUtf8(kDisplayGoneRefusal), 1, kDeadline));
  EXPECT_EQ(s.log.Text().substr(refusedAt), platform::WideToUtf8(kDisplayGoneRefusal));
  EXPECT_TRUE(s.x.device->Gone());

  // Passes go on (uFreq 50) and repeat nothing.
  const std::string settled = s.log.Text();
  ::usleep(300'000);
  EXPECT_EQ(s.log.Text(), settled);
  // Said once to syslog, by the device that met the end.
  const auto lines = platform::RecordedDebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"X display \"" + platform::Utf8ToWide(s.x.server->Name()) +
                          L"\" has gone: no screen to serve, new viewers are refused\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, X11ServerGoesAway,
                         ::testing::Values(kScreens[0], kScreens[3]),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillora::test
