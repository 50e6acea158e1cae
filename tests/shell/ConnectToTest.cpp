// The Connect To dialog and the reverse connection, driven through the
// headless renderer: the test plays a viewer in listening mode on a loopback
// address and the user who types its address and port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/QuilloraMainSettings.h"
#include "RfbClient.h"
#include "ShellFixture.h"
#include "TestSupport.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/winsock/SocketFaults.h"
#include "server/VNCServer.h"
#ifdef QUILLORA_LIBVNC_VIEWER
#include "Viewer.h"
#endif

namespace shelltest {
namespace {

using namespace platform;
using quillora::TheServer;
using quillora::test::Occurrences;
using Clock = std::chrono::steady_clock;

constexpr int kStart = 0;
constexpr int kShutdown = 1;
constexpr int kConnectTo = 2;
// Longer than any field's preset, so that erasing empties the field.
constexpr int kEraseKeys = 20;
constexpr auto kViewerWait = std::chrono::seconds(20);
constexpr const char* kServerStartRecord = "# TSLN Server v";

const DialogView* Top() {
  static ScreenModel screen;
  screen = CurrentScreen();
  return screen.Top();
}

// A socket bound to address:port (0: the system's choice), listening with
// `backlog` unless that is negative. Closed when dropped.
class BoundSocket {
 public:
  BoundSocket(const char* address, uint16_t port, int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    const int on = 1;
    // A listener of an earlier case may leave connections in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = ::htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    socklen_t length = sizeof in;
    if (::bind(fd, reinterpret_cast<::sockaddr*>(&in), length) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<::sockaddr*>(&in), &length) != 0) {
      Close();
      return;
    }
    boundPort = ::ntohs(in.sin_port);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  bool Ok() const { return fd >= 0; }
  uint16_t Port() const { return boundPort; }
  // Whether a connection waits to be accepted, without taking it.
  bool Pending() const {
    ::pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int fd = -1;

 private:
  uint16_t boundPort = 0;
};

// What the listening viewer met with one connection.
struct ViewerOutcome {
  bool accepted = false;
  bool handshake = false;
  bool update = false;
  std::string desktopName;
  std::string error;
};

// A viewer in listening mode. Serve() takes the next connection on a thread
// of its own (the test's steps run on the device's user-interface thread),
// completes the handshake and reads one framebuffer update; Finish() gives up
// waiting and reports.
class ListeningViewer {
 public:
  explicit ListeningViewer(const char* address = "127.0.0.1", uint16_t port = 0)
      : listener(address, port, 1) {}
  ~ListeningViewer() { (void)Finish(); }

  bool Ok() const { return listener.Ok(); }
  uint16_t Port() const { return listener.Port(); }
  bool Pending() const { return listener.Pending(); }

  void Serve() {
    outcome = {};
    client.reset();
    thread = std::thread([this] { Run(); });
  }
  ViewerOutcome Finish() {
    if (thread.joinable()) {
      stop = true;
      thread.join();
      stop = false;
    }
    return outcome;
  }

 private:
  void Run() {
    const auto end = Clock::now() + kViewerWait;
    ::pollfd p{listener.fd, POLLIN, 0};
    while (!stop && Clock::now() < end && ::poll(&p, 1, 20) == 0) {
    }
    if ((p.revents & POLLIN) == 0) {
      outcome.error = "no connection came";
      return;
    }
    const int fd = ::accept(listener.fd, nullptr, nullptr);
    if (fd < 0) {
      outcome.error = "accept failed";
      return;
    }
    outcome.accepted = true;
    // Kept open after the update, so that the server goes on serving it.
    client = std::make_unique<quillora::rfbclient::RfbClient>();
    quillora::rfbclient::RfbClient& viewer = *client;
    viewer.Adopt(fd);
    outcome.handshake = viewer.Handshake();
    if (!outcome.handshake) {
      outcome.error = viewer.LastError();
      return;
    }
    outcome.desktopName = viewer.ServerInit().name;
    outcome.update = viewer.SendFullUpdateRequest() && viewer.ReadFramebufferUpdate();
    if (!outcome.update) outcome.error = viewer.LastError();
  }

  BoundSocket listener;
  std::thread thread;
  std::atomic<bool> stop{false};
  ViewerOutcome outcome;
  std::unique_ptr<quillora::rfbclient::RfbClient> client;
};

// Empties the focused field with the Back key and types `text` into it.
void Retype(HeadlessRenderer& user, const std::wstring& text) {
  for (int i = 0; i < kEraseKeys; ++i) user.Key(VK_ESCAPE);
  user.Type(text);
}

class ConnectToTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    quillora::SetConnectLimit(std::chrono::seconds(10));
  }
  void TearDown() override {
    quillora::SetConnectLimit(std::chrono::seconds(10));
    ShellTest::TearDown();
  }

  // Opens Connect To, fills in the viewer's address and display and presses
  // Ok; `whileBoxShown` runs while the Feedback box waits for its OK, which
  // comes next. A display with anything but digits is set as a paste would,
  // since the field takes typed digits only.
  void ConnectTo(const std::wstring& address, const std::wstring& display,
                 std::function<void()> whileBoxShown = {}) {
    Choose(kConnectTo);
    Retype(User(), address);
    User().Key(VK_TAB);
    if (display.find_first_not_of(L"0123456789") == std::wstring::npos) {
      Retype(User(), display);
    } else {
      User().Then([display] {
        SetWindowTextW(Top()->Control(quillora::kViewerDisplayField)->window, display.c_str());
      });
    }
    User().Key(VK_F2);
    User().Then([whileBoxShown] {
      ASSERT_TRUE(CurrentScreen().box.has_value());
      if (whileBoxShown) whileBoxShown();
    });
    User().Key(VK_RETURN);  // the box's OK
  }
  // Runs `step` in the main dialog, once Connect To has ended: it ends when
  // the connect out and the viewer's setup, on a thread of their own, have.
  void AfterConnect(std::function<void()> step) {
    User().When([] { return Top() && Top()->Control(quillora::kNameField) != nullptr; });
    User().Then([step] {
      ASSERT_NE(Top()->Control(quillora::kNameField), nullptr) << "Connect To is still open";
      step();
    });
  }
  // The log from `mark` on.
  std::string LogFrom(size_t mark) const { return Log().substr(std::min(mark, Log().size())); }
};

TEST_F(ConnectToTest, AListeningViewerIsServedAfterTheFeedbackBoxOwnedByTheDialog) {
  StoreSettings();
  ListeningViewer viewer;
  ASSERT_TRUE(viewer.Ok());
  const std::wstring port = std::to_wstring(viewer.Port());
  ConnectTo(L"127.0.0.1", port, [&] {
    EXPECT_EQ(CurrentScreen().box->caption, L"Feedback");
    EXPECT_EQ(CurrentScreen().box->text, L"127.0.0.1");
    // The record and the start come first; the connect waits for the OK.
    EXPECT_NE(Log().find("#100 Start connecting out\n"), std::string::npos);
    EXPECT_TRUE(TheServer().IsRunning());
    EXPECT_FALSE(viewer.Pending());
    viewer.Serve();
  });
  AfterConnect([&] {
    const ViewerOutcome outcome = viewer.Finish();
    EXPECT_TRUE(outcome.handshake) << outcome.error;
    EXPECT_TRUE(outcome.update) << outcome.error;
    EXPECT_EQ(outcome.desktopName, "Pad");
    // Served like an accepted viewer: in the list the update thread walks.
    EXPECT_EQ(TheServer().ClientCount(), 1u);
    EXPECT_EQ(TheServer().SetupCount(), 0u);
  });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);

  const auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Feedback");
  EXPECT_EQ(boxes[0].text, L"127.0.0.1");
  EXPECT_EQ(boxes[0].type, MB_OK);
  EXPECT_TRUE(boxes[0].hadOwner);
  const std::string log = Log();
  EXPECT_EQ(log.find("#101"), std::string::npos);
  EXPECT_EQ(log.find("#102"), std::string::npos);
  EXPECT_FALSE(User().IdleExpired());
}

TEST_F(ConnectToTest, FailuresAreLoggedAndTheServerStartedByOkGoesOnWithoutASecondStart) {
  StoreSettings();
  // Bound but not listening: a connect to it is refused at once, and no one
  // else can take the port meanwhile.
  BoundSocket refusing("127.0.0.1", 0, -1);
  ASSERT_TRUE(refusing.Ok());
  ListeningViewer viewer;  // would take a connection that went astray
  ASSERT_TRUE(viewer.Ok());
  struct Case {
    const char* what;
    std::wstring address;
    uint16_t port;
    std::atomic<bool> SocketFaults::*fault;
    const char* record;
    std::wstring reason;  // what the box over the main dialog says after the address
  };
  const Case cases[] = {
      {"nobody listening", L"127.0.0.1", refusing.Port(), nullptr, "#102 Connection failed!\n",
       L"the connection was refused (no viewer listens on that port)."},
      {"no dotted address", L"localhost", viewer.Port(), nullptr, "#102 Connection failed!\n",
       L"that is no IPv4 address (four numbers with dots)."},
      {"no socket", L"127.0.0.1", viewer.Port(), &SocketFaults::socketCreate,
       "#101 Create Socket failed!\n", L"no socket could be made: error "},
  };
  uint16_t serverPort = 0;
  size_t mark = 0;
  // The steps run later, in the dialog's loop: each takes its case by index.
  for (size_t i = 0; i < std::size(cases); ++i) {
    User().Then([&, i] {
      mark = Log().size();
      if (cases[i].fault) socketFaults().*cases[i].fault = true;
    });
    ConnectTo(cases[i].address, std::to_wstring(cases[i].port), [&, i] {
      EXPECT_EQ(CurrentScreen().box->text, cases[i].address) << cases[i].what;
    });
    AfterConnect([&, i] {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      if (c.fault) socketFaults().*c.fault = false;
      const std::string log = LogFrom(mark);
      const size_t start = log.find("#100 Start connecting out\n");
      ASSERT_NE(start, std::string::npos);
      EXPECT_NE(log.find(c.record, start), std::string::npos) << log;
      EXPECT_EQ(Occurrences(log, "#10"), 2u) << log;  // #100 and the failure alone
      EXPECT_FALSE(viewer.Pending());
      EXPECT_EQ(TheServer().ClientCount(), 0u);
      // The first Ok started the server; it goes on, and later ones leave it be.
      ASSERT_TRUE(TheServer().IsRunning());
      EXPECT_TRUE(quillora::test::Eventually([] { return TheServer().ListenPort() != 0; }));
      if (serverPort == 0) serverPort = TheServer().ListenPort();
      EXPECT_EQ(TheServer().ListenPort(), serverPort);
      EXPECT_EQ(Occurrences(Log(), kServerStartRecord), 1u);
      // The failure is said over the main dialog, with the address and why.
      ASSERT_TRUE(CurrentScreen().box.has_value());
      EXPECT_EQ(CurrentScreen().box->caption, L"Connect To");
      const std::wstring said = CurrentScreen().box->text;
      const std::wstring lead = L"The viewer at " + c.address + L" port " +
                                std::to_wstring(c.port) + L" could not be reached: " + c.reason;
      EXPECT_EQ(said.substr(0, lead.size()), lead);
    });
    User().Key(VK_RETURN);  // the failure box's OK
  }
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 2 * std::size(cases));  // Feedback and failure
}

TEST_F(ConnectToTest, OkWithTheServerRunningConnectsWithoutStartingItAgain) {
  StoreSettings();
  ListeningViewer viewer;
  ASSERT_TRUE(viewer.Ok());
  uint16_t serverPort = 0;
  Choose(kStart);
  User().Then([&] {
    EXPECT_TRUE(quillora::test::Eventually([] { return TheServer().ListenPort() != 0; }));
    serverPort = TheServer().ListenPort();
  });
  ConnectTo(L"127.0.0.1", std::to_wstring(viewer.Port()), [&] { viewer.Serve(); });
  AfterConnect([&] {
    const ViewerOutcome outcome = viewer.Finish();
    EXPECT_TRUE(outcome.update) << outcome.error;
    EXPECT_EQ(TheServer().ListenPort(), serverPort);
    EXPECT_EQ(Occurrences(Log(), kServerStartRecord), 1u);
    EXPECT_EQ(TheServer().ClientCount(), 1u);
  });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(ConnectToTest, FifteenAddressCharactersAreReadAndASixteenthIsNot) {
  StoreSettings();
  ListeningViewer viewer;
  ASSERT_TRUE(viewer.Ok());
  // inet_addr reads "000" and "001" as octal numbers: 127.0.0.1 still.
  const std::wstring fifteen = L"127.000.000.001";
  ASSERT_EQ(fifteen.size(), 15u);
  // Read whole, the sixteen characters would be no address ("0019" is no
  // octal number), so only a cut at fifteen reaches the viewer.
  for (const std::wstring& typed : {fifteen, fifteen + L"9"}) {
    ConnectTo(typed, std::to_wstring(viewer.Port()), [&, typed] {
      EXPECT_EQ(CurrentScreen().dialogs.back().Control(quillora::kViewerAddressField)->text,
                typed);
      EXPECT_EQ(CurrentScreen().box->text, fifteen);
      viewer.Serve();
    });
    AfterConnect([&] {
      const ViewerOutcome outcome = viewer.Finish();
      EXPECT_TRUE(outcome.handshake) << outcome.error;
    });
  }
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Log().find("#102"), std::string::npos);
}

TEST_F(ConnectToTest, ADisplayOutsideOneTo65535GoesToPort5500) {
  StoreSettings();
  // Any loopback address is local; one other than 127.0.0.1 leaves a
  // listener there of someone else's alone.
  ListeningViewer viewer("127.0.0.55", quillora::kViewerPort);
  if (!viewer.Ok()) GTEST_SKIP() << "port 5500 of 127.0.0.55 is taken on this machine";
  for (const std::wstring display : {L"0", L"65536", L"", L"55x0", L"99999999999"}) {
    ConnectTo(L"127.0.0.55", display, [&] { viewer.Serve(); });
    AfterConnect([&, display] {
      const ViewerOutcome outcome = viewer.Finish();
      EXPECT_TRUE(outcome.handshake) << "display \"" << std::string(display.begin(), display.end())
                                     << "\": " << outcome.error;
    });
  }
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Log().find("#102"), std::string::npos);
}

// A port whose connects hang: a listener with backlog 0 that never accepts,
// its one place taken, so that further SYNs are dropped.
class HangingPort {
 public:
  HangingPort() : full("127.0.0.1", 0, 0) {
    if (!full.Ok()) return;
    // One queued connection; a second for good measure (its SYN is dropped too).
    queued = Queue(5000);
    (void)Queue(0);
  }
  bool Ok() const { return full.Ok() && queued; }
  uint16_t Port() const { return full.Port(); }
  // Whether a connect from elsewhere to the port waits for its answer (a
  // socket in SYN-SENT toward it, as /proc/net/tcp shows).
  bool Waiting() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", static_cast<unsigned>(Port()));
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      if (!(fields >> slot >> local >> peer >> state)) continue;
      if (state == "02" && peer.size() > 5 && peer.substr(peer.size() - 5) == remote) return true;
    }
    return false;
  }

 private:
  bool Queue(int waitMs) {
    BoundSocket& filler = fillers.emplace_back("127.0.0.1", 0, -1);
    if (!filler.Ok()) return false;
    ::fcntl(filler.fd, F_SETFL, O_NONBLOCK);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(full.Port());
    to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::connect(filler.fd, reinterpret_cast<::sockaddr*>(&to), sizeof to);
    ::pollfd p{filler.fd, POLLOUT, 0};
    return ::poll(&p, 1, waitMs) == 1;
  }

  BoundSocket full;
  std::deque<BoundSocket> fillers;
  bool queued = false;
};

TEST_F(ConnectToTest, AConnectThatHangsGivesUpAtTheLimit) {
  StoreSettings();
  const HangingPort hanging;
  ASSERT_TRUE(hanging.Ok());

  quillora::SetConnectLimit(std::chrono::milliseconds(500));
  Clock::time_point boxOk;
  ConnectTo(L"127.0.0.1", std::to_wstring(hanging.Port()), [&] { boxOk = Clock::now(); });
  AfterConnect([&] {
    const auto took = Clock::now() - boxOk;
    EXPECT_NE(Log().find("#102 Connection failed!\n"), std::string::npos);
    // Well short of the default 10 seconds: the lowered limit was used.
    EXPECT_LT(took, std::chrono::seconds(9));
    EXPECT_TRUE(TheServer().IsRunning());
    ASSERT_TRUE(CurrentScreen().box.has_value());
    EXPECT_NE(CurrentScreen().box->text.find(L"could not be reached"), std::wstring::npos);
  });
  User().Key(VK_RETURN);  // the failure box's OK
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
}

// A listening viewer that takes the connection and then keeps silent: at once
// (the device waits for its version), or after its version (the device waits
// for the password's response). It notes when the device waits, and when the
// device closed the connection.
class SilentViewer {
 public:
  explicit SilentViewer(bool sendVersion) : listener("127.0.0.1", 0, 1), version(sendVersion) {
    if (listener.Ok()) thread = std::thread([this] { Run(); });
  }
  ~SilentViewer() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  bool Ok() const { return listener.Ok(); }
  uint16_t Port() const { return listener.Port(); }
  bool DeviceWaits() const { return waits.load(); }
  bool DeviceClosed() const { return closed.load(); }
  std::string Error() const { return waits ? "" : error; }

 private:
  // Reads exactly `n` bytes (bounded by kViewerWait and the stop flag).
  bool Read(int fd, size_t n, std::string& got) {
    const auto end = Clock::now() + kViewerWait;
    while (got.size() < n && !stop && Clock::now() < end) {
      ::pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buffer[64];
      const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (r <= 0) return false;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got.size() == n;
  }
  void Run() {
    const auto end = Clock::now() + kViewerWait;
    ::pollfd p{listener.fd, POLLIN, 0};
    while (!stop && Clock::now() < end && ::poll(&p, 1, 20) == 0) {
    }
    if ((p.revents & POLLIN) == 0) {
      error = "no connection came";
      return;
    }
    const int fd = ::accept(listener.fd, nullptr, nullptr);
    if (fd < 0) {
      error = "accept failed";
      return;
    }
    std::string got;
    if (!Read(fd, 12, got)) {
      error = "no version came";
    } else if (!version) {
      waits = true;
    } else if (::send(fd, "RFB 003.003\n", 12, MSG_NOSIGNAL) != 12) {
      error = "version not sent";
    } else {
      got.clear();
      // Security type 2 (VNC Authentication) and the 16-byte challenge.
      if (Read(fd, 20, got) && got.substr(0, 4) == std::string("\0\0\0\2", 4)) {
        waits = true;
      } else {
        error = "no challenge came";
      }
    }
    // Silent from here on: only the end of the stream is looked for.
    std::string rest;
    const bool more = Read(fd, 1, rest);
    closed = !more && !stop;
    ::close(fd);
  }

  BoundSocket listener;
  const bool version;
  std::atomic<bool> stop{false};
  std::atomic<bool> waits{false};
  std::atomic<bool> closed{false};
  std::string error;
  std::thread thread;
};

// The connect out and the viewer's setup wait minutes at most, but never hold
// the dialogs: a close of Connect To, Shutdown from outside (--shutdown) and a
// close request (a signal) each act at once, whether the connect hangs, the
// viewer took the connection and says nothing, or it waits at the password.
// The attempt ends with them, its records in their usual order.
TEST_F(ConnectToTest, ACloseOrShutdownActsAtOnceWhileTheConnectOrTheSetupWaits) {
  // Every wait far longer than the bound, so that only a cancel can meet it.
  constexpr auto kLongWait = std::chrono::seconds(60);
  // Generous: a sanitizer build on a loaded machine.
  constexpr auto kPrompt = std::chrono::seconds(5);
  quillora::SetConnectLimit(kLongWait);
  quillora::ServerLimits limits;
  limits.connection.handshakeDeadline = kLongWait;
  limits.connection.passwordDeadline = kLongWait;
  enum class Phase { Connect, Version, Password };
  enum class Way { CloseDialog, Shutdown, CloseRequest };
  const std::pair<Phase, const char*> phases[] = {{Phase::Connect, "the connect hangs"},
                                                  {Phase::Version, "the viewer is silent"},
                                                  {Phase::Password, "at the password"}};
  const std::pair<Way, const char*> ways[] = {{Way::CloseDialog, "Connect To closed"},
                                              {Way::Shutdown, "Shutdown from outside"},
                                              {Way::CloseRequest, "a close request"}};
  for (const auto& [phase, phaseName] : phases) {
    for (const auto& [way, wayName] : ways) {
      SCOPED_TRACE(std::string(phaseName) + ", " + wayName);
      StoreSettings({{L"security", phase == Phase::Password ? "2" : "1"}});
      TheServer().Stop();
      TheServer().SetLimits(limits);
      std::unique_ptr<HangingPort> hanging;
      std::unique_ptr<SilentViewer> viewer;
      uint16_t port = 0;
      std::function<bool()> waits;
      if (phase == Phase::Connect) {
        hanging = std::make_unique<HangingPort>();
        ASSERT_TRUE(hanging->Ok());
        port = hanging->Port();
        waits = [&] { return hanging->Waiting(); };
      } else {
        viewer = std::make_unique<SilentViewer>(phase == Phase::Password);
        ASSERT_TRUE(viewer->Ok());
        port = viewer->Port();
        waits = [&] { return viewer->DeviceWaits(); };
      }
      Clock::time_point acted;
      ConnectTo(L"127.0.0.1", std::to_wstring(port));
      // Polled between the loop's messages: the dialogs run meanwhile.
      User().When([&] { return waits(); });
      User().Then([&, way = way] {
        EXPECT_TRUE(waits()) << (viewer ? viewer->Error() : "no connect waits");
        EXPECT_NE(Top()->Control(quillora::kViewerAddressField), nullptr);
        acted = Clock::now();
        if (way == Way::Shutdown) {
          PostMessageW(quillora::MainDialogWindow(), WM_COMMAND, quillora::kCommandShutdown, 0);
        } else if (way == Way::CloseRequest) {
          quillora::RequestClose();
        }
      });
      if (way == Way::CloseDialog) {
        User().Close();
        AfterConnect([&] { EXPECT_LT(Clock::now() - acted, kPrompt); });
        User().Close();
      }
      EXPECT_EQ(RunEntry(), 0);
      if (way != Way::CloseDialog) {
        EXPECT_LT(Clock::now() - acted, kPrompt);
      }
      EXPECT_FALSE(User().IdleExpired());
      EXPECT_EQ(TheServer().IsRunning(), way != Way::Shutdown);
      // Each run opens the log afresh.
      const std::string log = Log();
      const size_t start = log.find("#100 Start connecting out\n");
      EXPECT_NE(start, std::string::npos) << log;
      if (phase == Phase::Connect) {
        EXPECT_NE(log.find("#102 Connection failed!\n", start), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find("#102"), std::string::npos) << log;
        // The device hung up on the viewer: the setup ended, not just the dialog.
        EXPECT_TRUE(quillora::test::Eventually([&] { return viewer->DeviceClosed(); }, kPrompt));
      }
      // A setup that failed leaves a closed connection for the update thread to remove.
      EXPECT_TRUE(quillora::test::Eventually([] { return TheServer().ClientCount() == 0; }));
      user = std::make_shared<HeadlessRenderer>(HeadlessRenderer::Settings{
          std::chrono::seconds(20), false});
      SetRenderer(user);
    }
  }
}

TEST_F(ConnectToTest, OpeningReloadsTheSavedSettingsAndThePresets) {
  StoreSettings();
  BoundSocket refusing("127.0.0.1", 0, -1);
  ASSERT_TRUE(refusing.Ok());
  User().Type(L"X");  // the Name field: "PadX", never saved
  // Saved behind the program's back: only a reload from the store sees it.
  User().Then([&] { StoreSettings({{L"ufreq", "450"}}); });
  Choose(kConnectTo);
  Retype(User(), L"10.1.2.3");
  User().Key(VK_TAB);
  Retype(User(), L"77");
  User().Close();  // ends Connect To without connecting
  User().Then([] { EXPECT_EQ(Top()->Control(quillora::kNameField)->text, L"PadX"); });
  Choose(kConnectTo);
  User().Then([] {
    EXPECT_EQ(Top()->Control(quillora::kViewerAddressField)->text, L"169.254.2.2");
    EXPECT_EQ(Top()->Control(quillora::kViewerDisplayField)->text, L"5500");
  });
  User().Close();
  ConnectTo(L"127.0.0.1", std::to_wstring(refusing.Port()));
  AfterConnect([] {
    ASSERT_TRUE(TheServer().IsRunning());
    EXPECT_EQ(TheServer().Settings().sName, "Pad");
    EXPECT_EQ(TheServer().Settings().uFreq, 450);
  });
  User().Key(VK_RETURN);  // the box that says the viewer could not be reached
  User().Close();
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(Stored(L"sname"), (Bytes{'P', 'a', 'd', 0}));
}

#ifdef QUILLORA_LIBVNC_VIEWER
// An independent viewer: libvncclient's own listening mode takes the
// connection, runs its handshake and decodes an update.
TEST_F(ConnectToTest, LibvncclientInListeningModeIsServed) {
  StoreSettings();
  BoundSocket listener("127.0.0.1", 0, 1);
  ASSERT_TRUE(listener.Ok());
  const uint16_t port = listener.Port();
  const int handed = listener.fd;
  listener.fd = -1;  // the library closes it
  std::unique_ptr<quillora::test::Viewer> viewer;
  bool updated = false;
  std::thread listening;
  ConnectTo(L"127.0.0.1", std::to_wstring(port), [&] {
    listening = std::thread([&] {
      viewer = quillora::test::Viewer::Listen(handed, {}, kViewerWait);
      updated = viewer && viewer->PumpUntil([&] { return viewer->UpdatesFinished() > 0; },
                                            std::chrono::seconds(10));
    });
  });
  AfterConnect([&] {
    listening.join();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->DesktopName(), "Pad");
    EXPECT_EQ(viewer->Width(), 240);
    EXPECT_EQ(viewer->Height(), 320);
    EXPECT_TRUE(updated);
    EXPECT_EQ(TheServer().ClientCount(), 1u);
  });
  Choose(kShutdown);
  EXPECT_EQ(RunEntry(), 0);
  if (listening.joinable()) listening.join();
}
#endif

}  // namespace
}  // namespace shelltest
