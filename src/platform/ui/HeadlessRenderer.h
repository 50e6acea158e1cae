// A renderer without a screen. It keeps the last screen model and hands over
// the input it is given: a script of keys and steps queued in advance (tests
// drive a dialog as a user would) or events fed from any thread. With nothing
// left it waits; after the idle limit it asks the top window to close, so a
// script that does not end its dialog cannot hang. The renderer the manager
// uses when none is set has no idle limit and answers message boxes itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/ui/Renderer.h"

namespace platform {

class HeadlessRenderer : public Renderer {
 public:
  struct Settings {
    // How long to wait for input with none queued; zero waits for ever (a
    // service with no terminal).
    std::chrono::milliseconds idleLimit{0};
    // Answers every message box with its OK at once, writing it to standard
    // error: with no person at the screen a box must not hold the program.
    bool answerBoxes = false;
  };

  HeadlessRenderer() : HeadlessRenderer(Settings{}) {}
  explicit HeadlessRenderer(Settings chosen) : settings(chosen) {}

  void Draw(const ScreenModel& screen) override;
  std::optional<InputEvent> ReadInput() override;
  void Wake() override;

  // Queues input, from any thread.
  void Key(UINT key, bool shift = false);
  void Type(std::wstring_view text);
  void Close();
  // Queues a step that runs on the loop's thread when the input before it has
  // been handled, for instance to look at CurrentScreen().
  void Then(std::function<void()> step);
  // Holds the script until `holds`, asked on the loop's thread each time the
  // loop looks for input, is true: for what another thread finishes and
  // posts. It waits at most the idle limit, then the script goes on and
  // IdleExpired() tells it.
  void When(std::function<bool()> holds);

  ScreenModel LastScreen() const;
  // Draw calls so far.
  int Draws() const;
  // Whether the idle limit ran out at least once.
  bool IdleExpired() const;

 private:
  struct Condition {
    std::function<bool()> holds;
  };
  using Step = std::variant<InputEvent, std::function<void()>, Condition>;
  void Queue(Step step);

  const Settings settings;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Step> steps;
  bool woken = false;
  bool idleExpired = false;
  bool answerQueued = false;  // an OK for the box on screen waits in front
  // Since when the script waits for the condition in front.
  std::optional<std::chrono::steady_clock::time_point> waitingSince;
  int draws = 0;
  ScreenModel last;
};

}  // namespace platform
