#include "connection/VNCv3_6.h"

namespace quillora {

VNCv3_6::VNCv3_6(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
                 const std::string& desktopName, std::unique_ptr<FrameBuffer> source)
    : VNCConnection(encodingSetting, securityType, passwordText, desktopName, std::move(source)) {}

VNCv3_6::~VNCv3_6() { EndClientThread(); }

bool VNCv3_6::Start(std::unique_ptr<ByteStream> viewer) {
  AdoptStream(std::move(viewer));
  active = 1;
  updateCount = 0;
  // A viewer that stops reading gives up a send after this long.
  stream.load()->SetWriteTimeout(limits.sendTimeout);
  if (!SecurityHandshake() || !ReadClientInit() || !SendServerInit()) return false;
  return StartClientThread([this](const EncodedUpdate& update) {
    // Header and pixel data one write each; the update counts as sent
    // whatever became of it, and the file-transfer side may go on.
    WriteUpdate(update, UpdatePolicy{});
    ++updateCount;
    EndUpdate();
  });
}

bool VNCv3_6::HandleMessage(uint8_t& type) {
  if (!active) return false;
  type = 0xFF;
  bool handled = DispatchClientMessage(type);
  if (!handled && type == CTS_FILE_TRANSFER) {
    ReadFileTransferMsg();
    handled = true;
  }
  // An upload the connection cannot finish any more is discarded now, not
  // when the connection is destroyed.
  if (!IsActive()) fileTransfer.EndTransfer();
  return handled;
}

}  // namespace quillora
