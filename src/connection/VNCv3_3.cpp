#include "connection/VNCv3_3.h"

namespace quillora {

VNCv3_3::VNCv3_3(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
                 const std::string& desktopName, std::unique_ptr<FrameBuffer> source)
    : VNCConnection(encodingSetting, securityType, passwordText, desktopName, std::move(source)) {
  active = 1;
}

VNCv3_3::~VNCv3_3() { EndClientThread(); }

bool VNCv3_3::Start(platform::SOCKET viewer) {
  socket = viewer;
  // A viewer that stops reading gives up a send after this long.
  platform::SetSendTimeout(viewer, static_cast<unsigned>(limits.sendTimeout.count()));
  if (!SecurityHandshake() || !ReadClientInit() || !SendServerInit()) return false;
  updatesEnabled = 0;
  // The result is not Start's: a connection whose threads could not start is
  // already closed, and the next pass removes it.
  StartClientThread([this](const EncodedUpdate& update) { WriteUpdate(update); });
  return true;
}

}  // namespace quillora
