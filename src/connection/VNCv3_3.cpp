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
  if (!SecurityHandshake() || !ReadClientInit() || !SendServerInit()) return false;
  updatesEnabled = 0;
  StartClientThread();
  return true;
}

}  // namespace quillora
