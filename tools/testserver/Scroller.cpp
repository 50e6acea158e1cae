#include "Scroller.h"

#include <algorithm>
#include <cstring>

namespace quillora::tools {

Scroller::Scroller(platform::VirtualDevice& screen, scene::Picture scenePicture,
                   std::chrono::milliseconds framePeriod, bool withTag, std::FILE* timesFile)
    : device(screen),
      picture(std::move(scenePicture)),
      period(std::max(framePeriod, std::chrono::milliseconds(1))),
      tagged(withTag),
      times(timesFile),
      frameBuffer(static_cast<size_t>(screen.Width()) * static_cast<size_t>(screen.Height())) {}

Scroller::~Scroller() { Stop(); }

void Scroller::Start() {
  Show(0);
  thread = std::thread([this] { Run(); });
}

void Scroller::Stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void Scroller::Run() {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t frame = 1;; ++frame) {
    // Frame k's tick is k periods after the start, however late the one
    // before it was shown.
    const auto tick = start + period * frame;
    {
      std::unique_lock lock(mutex);
      if (wake.wait_until(lock, tick, [this] { return stopping; })) return;
    }
    Show(frame);
  }
}

void Scroller::Show(uint32_t frame) {
  scene::ComposeFrame(picture, frame, device.Height(), tagged, frameBuffer);
  {
    // Whole, under the frame lock: a grab sees the frame before or after.
    std::lock_guard lock(device.FrameLock());
    const auto pixels = device.Pixels();
    std::memcpy(pixels.data(), frameBuffer.data(),
                std::min(pixels.size(), frameBuffer.size()) * sizeof(uint16_t));
  }
  if (times) scene::NoteFrameShown(times, frame);
  // Written straight into the memory: the watches (in "changed" mode) are
  // told once for the whole frame, after its time, so that no delay
  // measured from that time comes out short.
  device.TellWatches();
}

}  // namespace quillora::tools
