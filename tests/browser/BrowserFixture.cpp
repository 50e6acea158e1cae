#include "BrowserFixture.h"

#include <unistd.h>

#include <sstream>

namespace quillora::test {

namespace {

constexpr int32_t kUpdatePeriodMs = 50;
}  // namespace

ServerSettings WithEncoding(int32_t encoding) {
  ServerSettings s;
  s.encoding = encoding;
  s.uFreq = kUpdatePeriodMs;
  s.webEnabled = true;
  s.webRoot = kNoVncRoot;
  return s;
}

uint32_t Widened(uint16_t p) {
  const uint32_t red = (p >> 11 & 0x1F) << 3;
  const uint32_t green = (p >> 5 & 0x3F) << 2;
  const uint32_t blue = (p & 0x1F) << 3;
  return red << 16 | green << 8 | blue;
}

ExpectedScreen ScreenOf(platform::VirtualDevice& device, const platform::PixelRect* skip) {
  // GetPixel takes the frame lock: each pixel is read whole.
  return {device.Width(), device.Height(), [&device](int x, int y) { return device.GetPixel(x, y); },
          skip};
}

std::string Differences(const RgbaImage& shot, const ExpectedScreen& expected) {
  std::ostringstream out;
  if (shot.width != expected.width || shot.height != expected.height) {
    out << "screenshot " << shot.width << "x" << shot.height << ", screen " << expected.width << "x"
        << expected.height;
    return out.str();
  }
  int differing = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (expected.skip != nullptr && expected.skip->Contains(x, y)) continue;
      const uint32_t want = Widened(expected.pixel(x, y));
      if (shot.Rgb(x, y) == want) continue;
      if (differing++ == 0) {
        out << "first at " << x << "," << y << ": 0x" << std::hex << shot.Rgb(x, y) << " for 0x"
            << want << std::dec;
      }
    }
  }
  if (differing > 0) out << "; " << differing << " pixels differ";
  return out.str();
}

void Browser::SetUp() {
  if (Chromium::Program().empty()) GTEST_SKIP() << "Debian's chromium is not installed";
  if (::access((std::string(kNoVncRoot) + "/vnc.html").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "Debian's novnc is not installed";
  }
}

bool Browser::Open(VNCServer& server) { return Open(server, ""); }

bool Browser::Open(VNCServer& server, const std::string& path) {
  front = WebFront::For(server);
  if (!front) {
    ADD_FAILURE() << "the server's web port does not listen";
    return false;
  }
  browser = Chromium::Start();
  if (!browser) {
    ADD_FAILURE() << "chromium did not start";
    return false;
  }
  const std::string url = path.empty() ? front->PageUrl() : front->Origin() + path;
  if (!browser->Navigate(url)) {
    ADD_FAILURE() << "the page did not load: " << url << "\n" << browser->Output();
    return false;
  }
  return true;
}

bool Browser::WaitConnected() {
  if (!browser->WaitUntil("document.documentElement.classList.contains('noVNC_connected')",
                          kConnectLimit)) {
    return false;
  }
  // The scaling mode of noVNC's settings panel, set to none as a user sets it.
  return browser
      ->Evaluate(
          "(() => { const s = document.getElementById('noVNC_setting_resize'); s.value = 'off'; "
          "s.dispatchEvent(new Event('change')); return true; })()")
      .has_value();
}

std::optional<Rect> Browser::Canvas() {
  const auto value = browser->Evaluate(
      "(() => { const r = document.querySelector('#noVNC_container canvas')"
      ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
  if (!value || !value->is_array() || value->size() != 4) return std::nullopt;
  for (const Json& v : *value) {
    if (!v.is_number()) return std::nullopt;
  }
  return Rect{(*value)[0].get<double>(), (*value)[1].get<double>(), (*value)[2].get<double>(),
              (*value)[3].get<double>()};
}

std::optional<RgbaImage> Browser::Shot() {
  const auto canvas = Canvas();
  if (!canvas) return std::nullopt;
  const auto png = browser->Screenshot(canvas->x, canvas->y, canvas->width, canvas->height);
  if (!png) return std::nullopt;
  return DecodePng(*png);
}

std::string Browser::WaitShown(const ExpectedScreen& expected) {
  std::string last = "no screenshot";
  const bool same = Eventually(
      [&] {
        const auto shot = Shot();
        last = shot ? Differences(*shot, expected) : "no screenshot";
        return last.empty();
      },
      kShownLimit);
  return same ? "" : last;
}

bool Browser::TypeText(const std::string& text) {
  for (char c : text) {
    if (!browser->TypeChar(c)) return false;
  }
  return true;
}

}  // namespace quillora::test
