// A headless Chromium driven through the DevTools protocol over a pipe: the
// browser reads commands from its descriptor 3 and writes answers and events
// to its descriptor 4, each one JSON text ended by a NUL byte. No WebSocket
// client is needed, and no port is opened for the protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::test {

using Json = nlohmann::json;

struct BrowserOptions {
  int width = 800;
  int height = 600;
  // A loaded two-core machine can take many seconds to start the browser.
  std::chrono::milliseconds startLimit{60000};
  std::chrono::milliseconds callLimit{30000};
};

class Chromium {
 public:
  // The browser's program, or empty when none is installed.
  static std::string Program();
  // Starts the browser with a private profile and opens one page on
  // about:blank; nullptr when it does not start or does not answer.
  static std::unique_ptr<Chromium> Start(const BrowserOptions& options = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Calls a method on the page (or, with `browser`, on the browser itself)
  // and returns its result, or nullopt on an error answer, a broken pipe or
  // when the answer does not come within the call limit.
  std::optional<Json> Call(const std::string& method, const Json& params = Json::object(),
                           bool browser = false);
  // Evaluates a JavaScript expression in the page and returns its value
  // (promises awaited), or nullopt when it throws or cannot be evaluated.
  std::optional<Json> Evaluate(const std::string& expression);
  // Waits until the expression is true in the page.
  bool WaitUntil(const std::string& expression, std::chrono::milliseconds limit);
  bool Navigate(const std::string& url);
  // The PNG bytes of the page's area x, y, width, height (CSS pixels, which
  // are device pixels here: the scale factor is 1).
  std::optional<std::vector<uint8_t>> Screenshot(double x, double y, double width, double height);

  // Input as the page gets it from a keyboard and a mouse.
  bool Key(const std::string& type, const Json& fields);
  bool Mouse(const std::string& type, double x, double y, int buttons);
  // Types one printable ASCII character as a US keyboard sends it, Shift
  // held around capitals and shifted punctuation; Enter for '\n'.
  bool TypeChar(char c);

  // What the browser wrote on its standard error (for failure messages).
  std::string Output() const;

 private:
  Chromium() = default;
  bool Send(const Json& message);
  // The next message from the browser, or nullopt at the end of the pipe or
  // the deadline.
  std::optional<Json> Receive(std::chrono::steady_clock::time_point deadline);
  bool AttachPage();
  void Stop();

  BrowserOptions options;
  pid_t pid = -1;
  int toBrowser = -1;
  int fromBrowser = -1;
  std::string profile;
  std::string received;
  int64_t nextId = 1;
  std::string sessionId;
};

}  // namespace quillora::test
