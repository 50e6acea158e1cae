#include "Chromium.h"

#include "Image.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillora::test {

namespace {

constexpr int kCommandFd = 3;  // the browser reads the protocol's commands here
constexpr int kAnswerFd = 4;   // and writes its answers and events here
constexpr auto kStopLimit = std::chrono::seconds(15);
constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr int kShiftModifier = 8;

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// The US layout of one printable character: its DOM code, its Windows
// virtual-key code and whether Shift makes it.
struct KeyCap {
  std::string code;
  int vk = 0;
  bool shift = false;
};

std::optional<KeyCap> UsKeyCap(char c) {
  if (c >= 'a' && c <= 'z') return KeyCap{std::string("Key") + char(c - 'a' + 'A'), c - 'a' + 'A', false};
  if (c >= 'A' && c <= 'Z') return KeyCap{std::string("Key") + c, c, true};
  if (c >= '0' && c <= '9') return KeyCap{std::string("Digit") + c, c, false};
  struct Punct {
    char c;
    const char* code;
    int vk;
    bool shift;
  };
  static constexpr std::array<Punct, 10> kPunct{{{' ', "Space", 32, false},
                                                 {',', "Comma", 188, false},
                                                 {'.', "Period", 190, false},
                                                 {'-', "Minus", 189, false},
                                                 {'/', "Slash", 191, false},
                                                 {'!', "Digit1", '1', true},
                                                 {'?', "Slash", 191, true},
                                                 {'@', "Digit2", '2', true},
                                                 {':', "Semicolon", 186, true},
                                                 {';', "Semicolon", 186, false}}};
  for (const Punct& p : kPunct) {
    if (p.c == c) return KeyCap{p.code, p.vk, p.shift};
  }
  return std::nullopt;
}

}  // namespace

std::string Chromium::Program() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

std::unique_ptr<Chromium> Chromium::Start(const BrowserOptions& options) {
  const std::string program = Program();
  if (program.empty()) return nullptr;
  std::unique_ptr<Chromium> browser(new Chromium);
  browser->options = options;

  std::string pattern = (std::filesystem::temp_directory_path() / "quillora-chromium-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
  browser->profile = pattern;

  int commands[2];
  int answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return nullptr;
  }
  browser->toBrowser = commands[1];
  browser->fromBrowser = answers[0];

  const std::string log = browser->profile + "/output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, commands[0], kCommandFd);
  posix_spawn_file_actions_adddup2(&actions, answers[1], kAnswerFd);
  // Its own process group, so that the renderer and other processes it
  // starts can be ended with it when it does not close by itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  const std::string size = "--window-size=" + std::to_string(options.width) + "," +
                           std::to_string(options.height);
  const std::string profileFlag = "--user-data-dir=" + browser->profile;
  std::vector<std::string> args = {
      program, "--headless=new", "--remote-debugging-pipe", profileFlag, size,
      // Chromium's sandbox refuses to run as root (CI and the set-up scripts
      // run as root); the pages it opens here are the test's own, on loopback.
      "--no-sandbox",
      // One CSS pixel is one screen pixel, in sRGB untouched, so that a
      // screenshot can be compared exactly with the device's pixels.
      "--force-device-scale-factor=1", "--force-color-profile=srgb", "--hide-scrollbars",
      "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
      "--disable-extensions", "--disable-background-networking", "--disable-sync",
      "--disable-component-update", "--disable-default-apps", "--mute-audio",
      "--password-store=basic", "--use-mock-keychain", "about:blank"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its caches and settings beside the profile too, never in the user's home.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "HOME" && name.rfind("XDG_", 0) != 0) environment.push_back(entry);
  }
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    environment.push_back(std::string(name) + "=" + browser->profile);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = ::posix_spawn(&browser->pid, program.c_str(), &actions, &attributes,
                                    argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(commands[0]);
  ::close(answers[1]);
  if (spawned != 0) {
    browser->pid = -1;
    return nullptr;
  }

  // The first answer is the proof that the browser is up.
  browser->options.callLimit = options.startLimit;
  const bool up = browser->Call("Browser.getVersion", Json::object(), true).has_value();
  browser->options.callLimit = options.callLimit;
  if (!up || !browser->AttachPage()) return nullptr;
  return browser;
}

Chromium::~Chromium() { Stop(); }

void Chromium::Stop() {
  if (pid > 0) {
    // Browser.close asks for an orderly end; the answer may never come.
    Send({{"id", nextId++}, {"method", "Browser.close"}});
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(kPollStep);
    }
    // What is left of the group it started (its other processes can outlive it).
    ::kill(-pid, SIGKILL);
    if (!ended) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  if (toBrowser >= 0) ::close(toBrowser);
  if (fromBrowser >= 0) ::close(fromBrowser);
  toBrowser = fromBrowser = -1;
  if (!profile.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    profile.clear();
  }
}

std::string Chromium::Output() const {
  std::ifstream in(profile + "/output.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Chromium::Send(const Json& message) {
  if (toBrowser < 0) return false;
  std::string text = message.dump();
  text.push_back('\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(toBrowser, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Json> Chromium::Receive(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const size_t end = received.find('\0');
    if (end != std::string::npos) {
      Json message = Json::parse(received.begin(), received.begin() + static_cast<long>(end),
                                 nullptr, false);
      received.erase(0, end + 1);
      if (!message.is_discarded()) return message;
      continue;
    }
    pollfd p{fromBrowser, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(Left(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::array<char, 65536> buffer;
    const ssize_t n = ::read(fromBrowser, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    received.append(buffer.data(), static_cast<size_t>(n));
  }
}

std::optional<Json> Chromium::Call(const std::string& method, const Json& params, bool browser) {
  const int64_t id = nextId++;
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!browser && !sessionId.empty()) message["sessionId"] = sessionId;
  if (!Send(message)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + options.callLimit;
  for (;;) {
    std::optional<Json> answer = Receive(deadline);
    if (!answer) return std::nullopt;
    // Events (no id) and answers to earlier calls that ran out of time are
    // passed over.
    if (!answer->is_object() || !(*answer)["id"].is_number_integer() ||
        (*answer)["id"].get<int64_t>() != id) {
      continue;
    }
    if (answer->contains("error")) return std::nullopt;
    const Json& result = (*answer)["result"];
    return result.is_object() ? result : Json::object();
  }
}

bool Chromium::AttachPage() {
  const auto target = Call("Target.createTarget", {{"url", "about:blank"}}, true);
  if (!target || !(*target)["targetId"].is_string()) return false;
  const auto attached = Call("Target.attachToTarget",
                             {{"targetId", (*target)["targetId"]}, {"flatten", true}}, true);
  if (!attached || !(*attached)["sessionId"].is_string()) return false;
  sessionId = (*attached)["sessionId"].get<std::string>();
  return Call("Page.enable").has_value() && Call("Runtime.enable").has_value() &&
         Call("Emulation.setDeviceMetricsOverride", {{"width", options.width},
                                                     {"height", options.height},
                                                     {"deviceScaleFactor", 1},
                                                     {"mobile", false}})
             .has_value();
}

std::optional<Json> Chromium::Evaluate(const std::string& expression) {
  const auto result = Call("Runtime.evaluate", {{"expression", expression},
                                                {"returnByValue", true},
                                                {"awaitPromise", true}});
  if (!result || result->contains("exceptionDetails") || !(*result)["result"].is_object()) {
    return std::nullopt;
  }
  return (*result)["result"].value("value", Json());
}

bool Chromium::WaitUntil(const std::string& expression, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto value = Evaluate("!!(" + expression + ")");
    if (value && value->is_boolean() && value->get<bool>()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Chromium::Navigate(const std::string& url) {
  const auto result = Call("Page.navigate", {{"url", url}});
  if (!result || result->contains("errorText")) return false;  // no page at the address
  return WaitUntil("document.readyState === 'complete'", options.callLimit);
}

std::optional<std::vector<uint8_t>> Chromium::Screenshot(double x, double y, double width,
                                                         double height) {
  const auto result =
      Call("Page.captureScreenshot",
           {{"format", "png"},
            {"clip", {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}}}});
  if (!result || !(*result)["data"].is_string()) return std::nullopt;
  return Base64Decode((*result)["data"].get<std::string>());
}

bool Chromium::Key(const std::string& type, const Json& fields) {
  Json params = fields;
  params["type"] = type;
  return Call("Input.dispatchKeyEvent", params).has_value();
}

bool Chromium::Mouse(const std::string& type, double x, double y, int buttons) {
  Json params = {{"type", type}, {"x", x}, {"y", y}, {"buttons", buttons}};
  params["button"] = (buttons & 1) != 0 || type == "mouseReleased" ? "left" : "none";
  if (type != "mouseMoved") params["clickCount"] = 1;
  return Call("Input.dispatchMouseEvent", params).has_value();
}

bool Chromium::TypeChar(char c) {
  if (c == '\n') {
    const Json enter = {{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}};
    Json down = enter;
    down["text"] = "\r";
    return Key("keyDown", down) && Key("keyUp", enter);
  }
  const auto cap = UsKeyCap(c);
  if (!cap) return false;
  const Json shift = {{"key", "Shift"}, {"code", "ShiftLeft"}, {"windowsVirtualKeyCode", 16}};
  if (cap->shift) {
    Json down = shift;
    down["modifiers"] = kShiftModifier;
    if (!Key("rawKeyDown", down)) return false;
  }
  const std::string text(1, c);
  Json key = {{"key", text},
              {"code", cap->code},
              {"windowsVirtualKeyCode", cap->vk},
              {"modifiers", cap->shift ? kShiftModifier : 0}};
  Json down = key;
  down["text"] = text;
  down["unmodifiedText"] = text;
  if (!Key("keyDown", down) || !Key("keyUp", key)) return false;
  return !cap->shift || Key("keyUp", shift);
}

}  // namespace quillora::test
