// A libvncclient viewer driven from a test: connect with a chosen pixel
// format and encoding list, then pump server messages for a bounded time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// libvncclient's client record. Its header stays out of this one: its
// macros collide with names of the platform layer.
struct _rfbClient;

namespace quillora::test {

// A true-colour pixel format as a viewer asks for it.
struct ViewerFormat {
  const char* name;
  uint8_t bitsPerPixel;
  uint8_t depth;
  bool bigEndian;
  uint16_t redMax, greenMax, blueMax;
  uint8_t redShift, greenShift, blueShift;
};

// Names the format in test output.
inline void PrintTo(const ViewerFormat& format, std::ostream* os) { *os << format.name; }

struct ViewerOptions {
  uint16_t port = 0;
  // Left as libvncclient's own default (32 bpp, shifts 0/8/16) when null.
  const ViewerFormat* format = nullptr;
  const char* encodings = "hextile raw";
  // Answered to the server's VNC Authentication challenge.
  std::string password = {};
};

struct UpdateRect {
  int x, y, w, h;
  bool operator==(const UpdateRect&) const = default;
};

class Viewer {
 public:
  // Runs libvncclient's connect and handshake; null when it fails.
  static std::unique_ptr<Viewer> Connect(const ViewerOptions& options);
  // libvncclient's listening mode: waits at most `wait` for a server to
  // connect to `listener` (a listening socket, which the library takes and
  // closes) and runs the handshake; null when none came or it failed.
  static std::unique_ptr<Viewer> Listen(int listener, const ViewerOptions& options,
                                        std::chrono::milliseconds wait);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  int Width() const;
  int Height() const;
  std::string DesktopName() const;
  // The format the viewer asked the server for (name "asked").
  ViewerFormat Format() const;
  // The decoded pixel at (x, y), read in the byte order of the format.
  uint32_t PixelAt(int x, int y) const;

  // Handles server messages until `done` holds (checked after each one) or
  // `limit` passes; false on time-out or on a broken stream.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // One wait of at most 100 ms and the message that arrived, if any; false
  // on a broken stream.
  bool PumpOnce();

  // A KeyEvent and a PointerEvent message, as a person at the viewer makes
  // them; false when the stream is broken.
  bool SendKey(uint32_t keysym, bool down);
  bool SendPointer(int x, int y, int buttonMask);

  int UpdatesFinished() const { return updatesFinished; }
  const std::vector<UpdateRect>& Rects() const { return rects; }

 private:
  Viewer() = default;
  // A client set up as both modes need it, or null.
  static _rfbClient* NewClient(Viewer& viewer, const ViewerOptions& options);
  // Handshake and frame buffer of a client that has its socket or server.
  static std::unique_ptr<Viewer> Init(std::unique_ptr<Viewer> viewer, _rfbClient* client);
  static Viewer* Of(_rfbClient* client);
  static char* AnswerPassword(_rfbClient* client);
  static void OnRect(_rfbClient* client, int x, int y, int w, int h);
  static void OnUpdateFinished(_rfbClient* client);

  _rfbClient* client = nullptr;
  std::string password;
  int updatesFinished = 0;
  std::vector<UpdateRect> rects;
};

}  // namespace quillora::test
