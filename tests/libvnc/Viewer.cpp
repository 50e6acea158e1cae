#include "Viewer.h"

#include <cerrno>

#include <rfb/rfbclient.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace quillora::test {

namespace {

// The library reports every step on stderr; the tests judge by results.
void Quiet(const char* /*format*/, ...) {}

// Tag under which a client keeps a pointer to its Viewer.
int gViewerTag;

// Bounds the record of rectangles for a viewer pumped for a long time.
constexpr size_t kMaxRecordedRects = 4096;

// A byte pattern that no decoded update leaves behind everywhere, so that a
// frame never matches by chance before anything was decoded.
constexpr int kUndecodedByte = 0x5A;

void ApplyFormat(rfbPixelFormat& to, const ViewerFormat& from) {
  to.bitsPerPixel = from.bitsPerPixel;
  to.depth = from.depth;
  to.bigEndian = from.bigEndian ? 1 : 0;
  to.trueColour = 1;
  to.redMax = from.redMax;
  to.greenMax = from.greenMax;
  to.blueMax = from.blueMax;
  to.redShift = from.redShift;
  to.greenShift = from.greenShift;
  to.blueShift = from.blueShift;
}

}  // namespace

_rfbClient* Viewer::NewClient(Viewer& viewer, const ViewerOptions& options) {
  rfbClientLog = rfbClientErr = Quiet;
  viewer.password = options.password;
  rfbClient* client = rfbGetClient(8, 3, 4);
  if (!client) return nullptr;
  if (options.format) ApplyFormat(client->format, *options.format);
  client->appData.encodingsString = options.encodings;
  // Bounds every blocking read, so a stalled server fails the test instead of
  // hanging it. libvncclient counts the limit as tenths of a second of waiting
  // per read call, one for every time the socket runs dry, and a Raw update
  // goes out in 1500-byte pieces: on a slow (sanitizer) build one update can
  // run dry more than a hundred times, so the limit must be generous.
  client->readTimeout = 120;
  client->connectTimeout = 5;
  client->GetPassword = AnswerPassword;
  client->GotFrameBufferUpdate = OnRect;
  client->FinishedFrameBufferUpdate = OnUpdateFinished;
  rfbClientSetClientData(client, &gViewerTag, &viewer);
  return client;
}

std::unique_ptr<Viewer> Viewer::Init(std::unique_ptr<Viewer> viewer, rfbClient* client) {
  int argc = 0;
  // On failure the library has already released the client.
  if (!rfbInitClient(client, &argc, nullptr)) return nullptr;
  viewer->client = client;
  if (client->frameBuffer) {
    std::memset(client->frameBuffer, kUndecodedByte,
                static_cast<size_t>(client->width) * static_cast<size_t>(client->height) *
                    static_cast<size_t>(client->format.bitsPerPixel / 8));
  }
  return viewer;
}

std::unique_ptr<Viewer> Viewer::Connect(const ViewerOptions& options) {
  std::unique_ptr<Viewer> viewer(new Viewer);
  rfbClient* client = NewClient(*viewer, options);
  if (!client) return nullptr;
  std::free(client->serverHost);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = options.port;
  return Init(std::move(viewer), client);
}

std::unique_ptr<Viewer> Viewer::Listen(int listener, const ViewerOptions& options,
                                       std::chrono::milliseconds wait) {
  std::unique_ptr<Viewer> viewer(new Viewer);
  rfbClient* client = NewClient(*viewer, options);
  if (!client) return nullptr;
  // With a listening socket given, the library waits on it instead of
  // binding one of its own; it accepts one server and closes the listener.
  client->listenSock = listener;
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  if (listenForIncomingConnectionsNoFork(client, static_cast<int>(usec)) <= 0) {
    rfbClientCleanup(client);
    return nullptr;
  }
  // listenSpecified is set now: rfbInitClient runs the handshake on the
  // accepted socket without connecting anywhere.
  return Init(std::move(viewer), client);
}

Viewer::~Viewer() {
  if (!client) return;
  // The library leaves the frame buffer to its owner.
  std::free(client->frameBuffer);
  client->frameBuffer = nullptr;
  rfbClientCleanup(client);
}

Viewer* Viewer::Of(rfbClient* client) {
  return static_cast<Viewer*>(rfbClientGetClientData(client, &gViewerTag));
}

char* Viewer::AnswerPassword(rfbClient* client) {
  // The library frees what this returns.
  return strdup(Of(client)->password.c_str());
}

void Viewer::OnRect(rfbClient* client, int x, int y, int w, int h) {
  Viewer* viewer = Of(client);
  if (viewer->rects.size() < kMaxRecordedRects) viewer->rects.push_back({x, y, w, h});
}

void Viewer::OnUpdateFinished(rfbClient* client) { ++Of(client)->updatesFinished; }

int Viewer::Width() const { return client->width; }
int Viewer::Height() const { return client->height; }

ViewerFormat Viewer::Format() const {
  const rfbPixelFormat& f = client->format;
  return {"asked",      f.bitsPerPixel, f.depth,      f.bigEndian != 0, f.redMax,
          f.greenMax,   f.blueMax,      f.redShift,   f.greenShift,     f.blueShift};
}

std::string Viewer::DesktopName() const {
  return client->desktopName ? client->desktopName : "";
}

uint32_t Viewer::PixelAt(int x, int y) const {
  const size_t bytes = client->format.bitsPerPixel / 8;
  const size_t index = static_cast<size_t>(y) * static_cast<size_t>(client->width) +
                       static_cast<size_t>(x);
  const uint8_t* p = client->frameBuffer + index * bytes;
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const size_t significance = client->format.bigEndian ? bytes - 1 - i : i;
    value |= uint32_t{p[i]} << (8 * significance);
  }
  return value;
}

bool Viewer::SendKey(uint32_t keysym, bool down) {
  return SendKeyEvent(client, keysym, down ? TRUE : FALSE) != FALSE;
}

bool Viewer::SendPointer(int x, int y, int buttonMask) {
  return SendPointerEvent(client, x, y, buttonMask) != FALSE;
}

bool Viewer::PumpOnce() {
  // WaitForMessage waits on the socket only: a message the library has
  // already read into its buffer would wait there for the next bytes.
  if (client->buffered > 0) return HandleRFBServerMessage(client);
  const int ready = WaitForMessage(client, 100000);
  // A signal can cut the wait short (the thread sanitizer sends some).
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  return HandleRFBServerMessage(client);
}

bool Viewer::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end || !PumpOnce()) return false;
  }
  return true;
}

}  // namespace quillora::test
