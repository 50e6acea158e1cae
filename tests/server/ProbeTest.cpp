// Connection setup probes RawFrameBuffer, DirectDrawFrameBuffer and
// DevCpyFrameBuffer in that order, each with its records, and the first that
// initialises serves the viewer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "platform/Faults.h"
#include "platform/display/DirectDraw.h"
#include "platform/display/DisplayFaults.h"

namespace quillora::test {
namespace {

using platform::displayFaults;
using platform::ResetFaults;

const Bytes kRgb565{16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};

const std::string kRaw = "#FB -> Init Raw Framebuffer!\n";
const std::string kRawFails = kRaw + "#FB ExtEscape failed!\n#FB RawFrameBuffer not supported!\n";
const std::string kDirectDrawFails = "#FB DirectDrawFrameBuffer not supported!\n";
const std::string kUsingDevCpy = "#FB Using: DevCpyFrameBuffer!\n";

struct ProbeCase {
  const char* name;
  std::function<void()> inject;
  std::string records;  // from the probe's first record to the version exchange
  bool served = true;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void TearDown() override { ResetFaults(); }
};

TEST_P(Probe, RecordsInOrderAndTheFirstSourceThatWorksServes) {
  const ProbeCase& c = GetParam();
  LogCapture log;
  ResetFaults();
  c.inject();
  ServerSettings settings;
  settings.encoding = 0;
  settings.uFreq = 50;
  ServerRunner runner(settings);
  ASSERT_TRUE(runner.Listening());
  {
    std::lock_guard lock(runner.Device().FrameLock());
    auto pixels = runner.Device().Pixels();
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 40503 + 7);
  }

  if (!c.served) {
    auto peer = Peer::Connect(runner.Port());
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->ClosedByServer());
    const std::string text = log.Text();
    const size_t first = text.find("#FB ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.substr(first), c.records);
    EXPECT_EQ(runner.Server().ClientCount(), 0u);
    return;
  }

  auto peer = runner.Handshake();
  ASSERT_TRUE(peer);
  const std::string text = log.Text();
  const size_t first = text.find("#FB ");
  const size_t version = text.find("#31: Client Version:");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  EXPECT_EQ(text.substr(first, version - first), c.records);

  // The viewer sees the screen, whichever source serves it.
  ASSERT_TRUE(peer->Send(SetPixelFormatMessage(kRgb565)));
  ASSERT_TRUE(peer->Read(16));
  const auto payload = peer->Read(240 * 320 * 2);
  ASSERT_TRUE(payload);
  std::lock_guard lock(runner.Device().FrameLock());
  const auto pixels = runner.Device().Pixels();
  EXPECT_EQ(*payload, Bytes(reinterpret_cast<const uint8_t*>(pixels.data()),
                            reinterpret_cast<const uint8_t*>(pixels.data() + pixels.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Probe,
    ::testing::Values(
        ProbeCase{"raw", [] {}, kRaw + "#FB Using: RawFrameBuffer!\n"},
        ProbeCase{"directdraw", [] { displayFaults().escape = true; },
                  kRawFails +
                      "#FB DirectDraw bpp:16 xp:2 yp:480\n#FB Using: DirectDrawFrameBuffer!\n"},
        // DirectDraw needs no device context; the raw escape does.
        ProbeCase{"directdraw_without_context", [] { displayFaults().getDC = true; },
                  kRaw + "#FB Framebuffer handle not opened!\n#FB RawFrameBuffer not supported!\n"
                         "#FB DirectDraw bpp:16 xp:2 yp:480\n#FB Using: DirectDrawFrameBuffer!\n"},
        ProbeCase{"devcpy",
                  [] {
                    displayFaults().escape = true;
                    displayFaults().ddrawMissing = true;
                  },
                  kRawFails + "#FB Load ddraw.dll failed!\n" + kDirectDrawFails + kUsingDevCpy},
        ProbeCase{"devcpy_after_invalid_arguments",
                  [] {
                    displayFaults().escape = true;
                    displayFaults().createSurfaceResult = platform::E_INVALIDARG;
                  },
                  kRawFails +
                      "#FB DirectDraw CreateSurface Failed!\n"
                      "#FB DirectDraw CreateSurface InvalidArgs Failed!\n" +
                      kDirectDrawFails + kUsingDevCpy},
        ProbeCase{"devcpy_after_lock",
                  [] {
                    displayFaults().escape = true;
                    displayFaults().surfaceLockFailsAt = 1;
                  },
                  kRawFails + "#FB DirectDraw Lock Failed!\n" + kDirectDrawFails + kUsingDevCpy},
        ProbeCase{"none",
                  [] {
                    displayFaults().escape = true;
                    displayFaults().ddrawMissing = true;
                    displayFaults().clipBox = true;
                  },
                  kRawFails + "#FB Load ddraw.dll failed!\n" + kDirectDrawFails +
                      "#FB Could not get clip box#FB DevCpyFrameBuffer not supported!\n"
                      "#FB No capture method available, viewer refused!\n",
                  false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillora::test
