#include "LibVncHextile.h"

#include <fcntl.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quillora::bench {

namespace {

constexpr int kBitsPerSample = 5;  // rfbGetScreen's 5-5-5, made 5-6-5 below
constexpr int kSamplesPerPixel = 3;
constexpr int kBytesPerPixel = 2;

// The capture's own format: 5-6-5, red on top, in host (little-endian) order.
void MakeServerFormat565(rfbPixelFormat& f) {
  f.bitsPerPixel = 16;
  f.depth = 16;
  f.bigEndian = 0;
  f.trueColour = 1;
  f.redMax = 31, f.greenMax = 63, f.blueMax = 31;
  f.redShift = 11, f.greenShift = 5, f.blueShift = 0;
}

rfbPixelFormat ToLibVnc(const PixelFormat& format) {
  rfbPixelFormat f{};
  f.bitsPerPixel = format.bitsPerPixel;
  f.depth = format.depth;
  f.bigEndian = format.bigEndian;
  f.trueColour = format.trueColour;
  f.redMax = format.redMax, f.greenMax = format.greenMax, f.blueMax = format.blueMax;
  f.redShift = format.redShift, f.greenShift = format.greenShift, f.blueShift = format.blueShift;
  return f;
}

// Points `fd` at another open file, keeping its number.
bool Redirect(int fd, int to) { return dup2(to, fd) == fd; }

}  // namespace

LibVncHextile::LibVncHextile(std::span<const uint16_t> frame, int frameWidth, int frameHeight,
                             const PixelFormat& format)
    : width(frameWidth), height(frameHeight) {
  rfbLogEnable(0);
  int argc = 0;
  screen = rfbGetScreen(&argc, nullptr, width, height, kBitsPerSample, kSamplesPerPixel, kBytesPerPixel);
  if (!screen) return;
  MakeServerFormat565(screen->serverFormat);
  // Only read: libvncserver translates and encodes from it.
  screen->frameBuffer = const_cast<char*>(reinterpret_cast<const char*>(frame.data()));

  // rfbNewClient greets its peer over the socket; the greeting goes into a
  // socket pair, which is then swapped for /dev/null under the same number.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  rfbClientPtr cl = rfbNewClient(screen, pair[0]);
  close(pair[1]);
  if (!cl) return;
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool redirected = sink >= 0 && Redirect(cl->sock, sink);
  if (sink >= 0) close(sink);
  if (!redirected) return;
  cl->format = ToLibVnc(format);
  if (!rfbSetTranslateFunction(cl)) return;
  client = cl;
}

LibVncHextile::~LibVncHextile() {
  if (!screen) return;
  // The frame is the caller's; the cleanup hangs up on the client.
  screen->frameBuffer = nullptr;
  rfbScreenCleanup(screen);
}

bool LibVncHextile::Encode() {
  client->ublen = 0;
  return rfbSendRectEncodingHextile(client, 0, 0, width, height) && rfbSendUpdateBuf(client);
}

void LibVncHextile::Show(std::span<const uint16_t> frame) {
  screen->frameBuffer = const_cast<char*>(reinterpret_cast<const char*>(frame.data()));
}

size_t LibVncHextile::CountBytes() {
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return 0;
  std::FILE* file = std::tmpfile();
  size_t bytes = 0;
  struct stat written {};
  if (file && Redirect(client->sock, fileno(file)) && Encode() && fstat(fileno(file), &written) == 0) {
    bytes = static_cast<size_t>(written.st_size);
  }
  Redirect(client->sock, sink);
  close(sink);
  if (file) std::fclose(file);
  return bytes;
}

}  // namespace quillora::bench
