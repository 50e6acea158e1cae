// quillora-scripted-rfb PORT [PASSWORD] [--files]: one scripted viewer connection
// through the project's RFB client against a server on 127.0.0.1:PORT, for
// recording what a viewer sends. Without --files it speaks RFB 3.3 and uses
// every viewer message; with --files it answers RFB 3.4 and also browses,
// uploads (plain and compressed), downloads, makes a folder, renames and
// deletes below the server's device root. Exits 0 when every step was
// answered, 1 with the step that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "RfbClient.h"

using namespace quillora::rfbclient;

namespace {

bool Step(bool ok, const RfbClient& client, const char* what) {
  if (!ok) std::fprintf(stderr, "quillora-scripted-rfb: %s: %s\n", what, client.LastError().c_str());
  return ok;
}

bool Updates(RfbClient& client, int count) {
  for (int i = 0; i < count; ++i) {
    if (!client.SendFullUpdateRequest(i > 0)) return false;
    ServerMessage message;
    if (!client.ReadServerMessage(message)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillora-scripted-rfb PORT [PASSWORD] [--files]\n");
    return 64;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  std::string password;
  bool files = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) {
      files = true;
    } else {
      password = argv[i];
    }
  }
  RfbClient client;
  if (!Step(client.Connect(port), client, "connect") ||
      !Step(client.Handshake(password.c_str(), files ? kVersion34 : kVersion33), client,
            "handshake")) {
    return 1;
  }
  quillora::PixelFormat rgb888;
  rgb888.bitsPerPixel = 32;
  rgb888.depth = 24;
  rgb888.redMax = rgb888.greenMax = rgb888.blueMax = 255;
  rgb888.redShift = 16;
  rgb888.greenShift = 8;
  rgb888.blueShift = 0;
  const int32_t encodings[] = {5, 0, -239, -223};
  bool ok = Step(client.SendSetEncodings(encodings), client, "encodings") &&
            Step(client.SendSetPixelFormat(rgb888), client, "pixel format") &&
            Step(Updates(client, 2), client, "updates") &&
            Step(client.SendKeyEvent(true, 'a') && client.SendKeyEvent(false, 'a') &&
                     client.SendKeyEvent(true, 0xFF0D) && client.SendKeyEvent(false, 0xFF0D),
                 client, "keys") &&
            Step(client.SendPointerEvent(1, 10, 12) && client.SendPointerEvent(0, 11, 13),
                 client, "pointer") &&
            Step(client.SendClientCutText("copied text"), client, "cut text");
  if (ok && !files) {
    quillora::PixelFormat bgr233;
    bgr233.bitsPerPixel = bgr233.depth = 8;
    bgr233.redMax = bgr233.greenMax = 7;
    bgr233.blueMax = 3;
    bgr233.redShift = 0;
    bgr233.greenShift = 3;
    bgr233.blueShift = 6;
    const int32_t raw[] = {0};
    ok = Step(client.SendSetPixelFormat(bgr233) && client.SendSetEncodings(raw), client,
              "8-bit format") &&
         Step(Updates(client, 2), client, "8-bit updates");
  }
  if (ok && files) {
    std::vector<uint8_t> content(6000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 251);
    const std::string text = "a few words, and again: a few words\n";
    DirectoryListing listing;
    DownloadResult download;
    FileTransferMsg reply;
    // A command, the drive list and the access question are each answered
    // by one file-transfer message.
    auto answered = [&](bool sent) { return sent && client.ReadFileTransferReply(reply); };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    ok = Step(client.ListDirectory("C:\\", listing), client, "list the root") &&
         Step(answered(client.SendFileCommand(kCommandCreateFolder, "\\recorded")), client,
              "make a folder") &&
         Step(client.ListDirectory("[\\]recorded\\", listing), client, "list the folder") &&
         Step(client.ListDirectory("[\\recorded\\]", listing), client, "up again") &&
         Step(client.Upload("\\recorded\\plain.txt", std::span(bytes, text.size()), false), client,
              "plain upload") &&
         Step(client.Upload("\\recorded\\blocks.bin", content, true), client,
              "compressed upload") &&
         Step(client.Download("\\recorded\\blocks.bin", true, download), client,
              "compressed download") &&
         Step(client.Download("\\recorded\\plain.txt", false, download), client,
              "plain download") &&
         Step(answered(client.SendFileCommand(kCommandRename,
                                              "\\recorded\\plain.txt*\\recorded\\renamed.txt")),
              client, "rename") &&
         Step(answered(client.SendFileCommand(kCommandDelete, "\\recorded\\renamed.txt")), client,
              "delete a file") &&
         Step(answered(client.SendFileCommand(kCommandDelete, "\\recorded\\blocks.bin")), client,
              "delete a file") &&
         Step(answered(client.SendFileCommand(kCommandDelete, "\\recorded")), client,
              "delete the folder") &&
         Step(answered(client.SendDriveListRequest()), client, "drives") &&
         Step(answered(client.SendAbortFileTransfer(kAbortAskAccess)), client, "access question");
  }
  client.Close();
  return ok ? 0 : 1;
}
