// A private X server for a test: Xvfb on a display number it picks itself,
// ended by its pid when the test is done.
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

struct XvfbOptions {
  int width = 320;
  int height = 240;
  int depth = 24;
  bool shm = true;  // false: started with MIT-SHM disabled
  bool damage = true;  // false: started with DAMAGE disabled
};

class Xvfb {
 public:
  // Whether the Xvfb program is installed; tests skip without it.
  static bool Installed();
  // Starts a server and waits (bounded) until it takes connections; nothing,
  // with `error`, when it does not come up.
  static std::unique_ptr<Xvfb> Start(const XvfbOptions& options, std::string& error,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Name() const { return name; }  // ":N"
  const XvfbOptions& Options() const { return options; }
  // Kills the server at once (SIGKILL) and reaps it, as a crash would end it.
  void Kill();

 private:
  Xvfb(pid_t pid, int number, XvfbOptions options);
  void Stop(int signal);
  pid_t pid;
  int number;
  std::string name;
  XvfbOptions options;
};

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A rectangle of one colour on the screen.
struct Box {
  int x, y, width, height;
  Rgb colour;
  bool Contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// The picture a test draws: a background and boxes over it, later ones on top.
struct Picture {
  Rgb background;
  std::vector<Box> boxes;
  Rgb At(int x, int y) const;
};

// A test's own X client on the server.
class XClient {
 public:
  explicit XClient(const std::string& displayName);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Open() const { return display != nullptr; }
  Display* Dpy() const { return display; }
  // The root visual's pixel value for a colour (exact for the colours tests use).
  unsigned long PixelOf(Rgb colour) const;
  // Draws the picture on the root window and waits until the server has done it.
  void Draw(const Picture& picture);
  void Fill(const Box& box);

  // The whole core keyboard mapping, fresh from the server.
  std::vector<KeySym> KeyboardMapping(int* perKeycode = nullptr) const;

 private:
  Display* display = nullptr;
  GC gc = nullptr;
};

}  // namespace quillora::test
