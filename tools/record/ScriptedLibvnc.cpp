// quillora-scripted-libvnc PORT [PASSWORD]: one scripted viewer connection
// through Debian's libvncclient against a server on 127.0.0.1:PORT, for
// recording what an independent viewer sends: its handshake, its pixel
// format and encodings, updates, keys, pointer and cut text, and a change of
// pixel format midway. Exits 0 when every step ran, 1 when one failed.
#include <rfb/rfbclient.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string gPassword;

char* Password(rfbClient*) { return strdup(gPassword.c_str()); }

// Handles what the server sends for up to `ms`; false when the connection failed.
bool Pump(rfbClient* client, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const int ready = WaitForMessage(client, 50'000);
    if (ready < 0) return false;
    if (ready > 0 && !HandleRFBServerMessage(client)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillora-scripted-libvnc PORT [PASSWORD]\n");
    return 64;
  }
  if (argc > 2) gPassword = argv[2];
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = std::atoi(argv[1]);
  client->GetPassword = Password;
  client->appData.encodingsString = "hextile copyrect raw";
  int fakeArgc = 0;
  if (!rfbInitClient(client, &fakeArgc, nullptr)) return 1;  // it cleans up on failure
  bool ok = Pump(client, 300);
  ok = ok && SendKeyEvent(client, 'q', TRUE) && SendKeyEvent(client, 'q', FALSE) &&
       SendKeyEvent(client, XK_Return, TRUE) && SendKeyEvent(client, XK_Return, FALSE);
  ok = ok && SendPointerEvent(client, 5, 6, rfbButton1Mask) && SendPointerEvent(client, 7, 8, 0);
  char text[] = "from libvncclient";
  ok = ok && SendClientCutText(client, text, static_cast<int>(std::strlen(text)));
  ok = ok && Pump(client, 200);
  // A 16-bit format from here on, as a viewer changing its colour depth does.
  client->format.bitsPerPixel = 16;
  client->format.depth = 16;
  client->format.redMax = 31;
  client->format.greenMax = 63;
  client->format.blueMax = 31;
  client->format.redShift = 11;
  client->format.greenShift = 5;
  client->format.blueShift = 0;
  ok = ok && SetFormatAndEncodings(client) &&
       SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, FALSE);
  ok = ok && Pump(client, 300);
  rfbClientCleanup(client);
  return ok ? 0 : 1;
}
