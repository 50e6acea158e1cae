/*
 * Plays a script of queued steps as input and keeps the last screen drawn, with no display
 * involved. The modal loop calls Draw and then ReadInput, which waits for a step or a wake and
 * returns at most one event. A mutex guards the script and the flags, and is released while a
 * condition or callback runs, since those may call back into the renderer.
 */
#include "platform/ui/HeadlessRenderer.h"

#include <cstdio>

#include "platform/text/Text.h"

namespace platform {

namespace {
constexpr auto kConditionPeriod = std::chrono::milliseconds(10);
}  // namespace

void HeadlessRenderer::Draw(const ScreenModel& screen) {
  std::lock_guard lock(mutex);
  last = screen;
  ++draws;
  if (!settings.answerBoxes) return;
  if (screen.box && !answerQueued) {
    std::fprintf(stderr, "[%s] %s\n", WideToUtf8(screen.box->caption).c_str(),
                 WideToUtf8(screen.box->text).c_str());
    // Goes in front of the script, so the steps already queued wait until the box is gone. The
    // flag keeps a redraw of the same box from adding a second Return.
    steps.push_front(InputEvent::KeyPress(VK_RETURN));
    answerQueued = true;
  }
}

std::optional<InputEvent> HeadlessRenderer::ReadInput() {
  std::unique_lock lock(mutex);
  const auto ready = [this] { return woken || !steps.empty(); };
  for (;;) {
    // A limit of zero means waiting without end; otherwise an expired wait asks the top window to
    // close.
    if (settings.idleLimit.count() == 0) {
      changed.wait(lock, ready);
    } else if (!changed.wait_for(lock, settings.idleLimit, ready)) {
      idleExpired = true;
      return InputEvent::CloseRequest();
    }
    if (woken) {
      // A wake goes before any step, so the loop handles posts and redraws before the script
      // continues.
      woken = false;
      return std::nullopt;
    }
    auto* condition = std::get_if<Condition>(&steps.front());
    if (!condition) break;
    const auto holds = condition->holds;
    lock.unlock();
    const bool held = holds();
    lock.lock();
    if (held) {
      steps.pop_front();
      waitingSince.reset();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!waitingSince) waitingSince = now;
    // A condition that stays false for the whole limit is dropped and the script goes on;
    // idleExpired records that this happened.
    if (settings.idleLimit.count() != 0 && now - *waitingSince >= settings.idleLimit) {
      steps.pop_front();
      waitingSince.reset();
      idleExpired = true;
      continue;
    }
    // A post wakes the wait at once; the short period covers a change that
    // posts nothing.
    changed.wait_for(lock, kConditionPeriod, [this] { return woken; });
    woken = false;
    // Going back to the loop lets it handle posts and redraw before the condition is tested again.
    return std::nullopt;
  }
  Step step = std::move(steps.front());
  steps.pop_front();
  answerQueued = false;
  if (auto* event = std::get_if<InputEvent>(&step)) return *event;
  lock.unlock();
  // Runs on the loop's thread with the lock released, so it may queue more steps.
  std::get<std::function<void()>>(step)();
  return std::nullopt;
}

void HeadlessRenderer::Wake() {
  {
    std::lock_guard lock(mutex);
    // The flag stays set when nobody is waiting, so the next ReadInput still sees the wake.
    woken = true;
  }
  changed.notify_all();
}

void HeadlessRenderer::Queue(Step step) {
  {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  changed.notify_all();
}

void HeadlessRenderer::Key(UINT key, bool shift) { Queue(InputEvent::KeyPress(key, shift)); }

void HeadlessRenderer::Type(std::wstring_view text) {
  for (wchar_t c : text) Queue(InputEvent::Character(c));
}

void HeadlessRenderer::Close() { Queue(InputEvent::CloseRequest()); }

void HeadlessRenderer::Then(std::function<void()> step) { Queue(std::move(step)); }

void HeadlessRenderer::When(std::function<bool()> holds) { Queue(Condition{std::move(holds)}); }

ScreenModel HeadlessRenderer::LastScreen() const {
  std::lock_guard lock(mutex);
  return last;
}

int HeadlessRenderer::Draws() const {
  std::lock_guard lock(mutex);
  return draws;
}

bool HeadlessRenderer::IdleExpired() const {
  std::lock_guard lock(mutex);
  return idleExpired;
}

}  // namespace platform
