#include "connection/VNCv3_3.h"

#include "log/DebugLog.h"

namespace quillora {

namespace {
// The pixel data goes out in pieces of at most this many bytes.
constexpr size_t kPieceSize = 1500;

void RecordWaitExpired() { DebugPrint(L"#41: time limit expired\n"); }
}  // namespace

VNCv3_3::VNCv3_3(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
                 const std::string& desktopName, std::unique_ptr<FrameBuffer> source)
    : VNCConnection(encodingSetting, securityType, passwordText, desktopName, std::move(source)) {
  active = 1;
}

VNCv3_3::~VNCv3_3() { EndClientThread(); }

bool VNCv3_3::Start(std::unique_ptr<ByteStream> viewer) {
  AdoptStream(std::move(viewer));
  // A viewer that stops reading gives up a send after this long.
  stream.load()->SetWriteTimeout(limits.sendTimeout);
  if (!SecurityHandshake() || !ReadClientInit() || !SendServerInit()) return false;
  updatesEnabled = 0;
  // The result is not Start's: a connection whose threads could not start is
  // already closed, and the next pass removes it.
  StartClientThread([this](const EncodedUpdate& update) {
    // A viewer that stops reading makes each wait for room run out ("#41");
    // after maxWriteTimeouts of them in a row it is given up ("#42").
    const PiecePolicy pieces{kPieceSize, limits.writeWait, limits.maxWriteTimeouts,
                             RecordWaitExpired};
    const UpdatePolicy policy{&pieces, L"#1: Error sending fb update header", true};
    if (WriteUpdate(update, policy)) ++updateCount;
  });
  return true;
}

}  // namespace quillora
