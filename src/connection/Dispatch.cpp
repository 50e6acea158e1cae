// Reading one viewer message: the type byte, its record, its handler.
#include <array>
#include <cstdint>

#include "connection/ReceiveMessage.h"
#include "log/DebugLog.h"

namespace quillora {

namespace {
struct Route {
  const wchar_t* record;
  bool (VNCConnection::*handler)();
};

// Indexed by the message type; the record is written before the handler runs.
const std::array<Route, 7> kRoutes = {{
    {L"<- CTS_SET_PIXELFORMAT\n", &VNCConnection::ReadPixelFormatMsg},
    {L"<- CTS_FIX_COLORMAPENTRIES\n", &VNCConnection::ReadFixColourMapEntriesMsg},
    {L"<- CTS_SET_ENCODINGS\n", &VNCConnection::ReadEncodingsMsg},
    {L"<- CTS_FRAMEBUFFER_UPDATE_REQUEST\n", &VNCConnection::ReadUpdateRequestMsg},
    {L"<- CTS_KEY_EVENT\n", &VNCConnection::ReadKeyEventMsg},
    {L"<- CTS_POINTER_EVENT\n", &VNCConnection::ReadPointerEventMsg},
    {L"<- CTS_CLIENT_CUT_TEXT\n", &VNCConnection::ReadClientCutTextMsg},
}};

// Unused data is read and dropped through this much at a time, whatever
// length the viewer announces.
constexpr int kDiscardChunk = 4096;
}  // namespace

bool VNCConnection::DispatchClientMessage(uint8_t& type) {
  uint8_t byte = 0;
  if (ReceiveExact(&byte, 1) != 1) return false;
  type = byte;
  if (byte >= kRoutes.size()) return false;
  const Route& route = kRoutes[byte];
  DebugPrint(route.record);
  (this->*route.handler)();
  return true;
}

bool VNCConnection::ReadFixColourMapEntriesMsg() { return true; }

bool VNCConnection::DiscardExact(uint32_t count) {
  std::array<uint8_t, kDiscardChunk> chunk;
  while (count > 0) {
    const int want = count < chunk.size() ? static_cast<int>(count) : kDiscardChunk;
    if (ReceiveExact(chunk.data(), want) != want) return false;
    count -= static_cast<uint32_t>(want);
  }
  return true;
}

bool VNCConnection::ReadClientCutTextMsg() {
  // A header cut short reads as length 0: nothing more is received.
  const auto header = ReceiveMessage<ClientCutTextHeader>(*this);
  DiscardExact(header.length);
  return true;
}

}  // namespace quillora
