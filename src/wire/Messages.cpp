#include "wire/Messages.h"

namespace quillora {

namespace {
constexpr size_t kEncodingsPadding = 1;
constexpr size_t kKeyEventPadding = 2;
constexpr size_t kCutTextPadding = 3;
}  // namespace

SetEncodingsHeader SetEncodingsHeader::Read(WireReader& in) {
  in.Skip(kEncodingsPadding);
  SetEncodingsHeader m;
  m.count = in.U16();
  return m;
}

FramebufferUpdateRequestMsg FramebufferUpdateRequestMsg::Read(WireReader& in) {
  FramebufferUpdateRequestMsg m;
  m.incremental = in.U8();
  m.x = in.U16();
  m.y = in.U16();
  m.width = in.U16();
  m.height = in.U16();
  return m;
}

KeyEventMsg KeyEventMsg::Read(WireReader& in) {
  KeyEventMsg m;
  m.down = in.U8();
  in.Skip(kKeyEventPadding);
  m.keysym = in.U32();
  return m;
}

PointerEventMsg PointerEventMsg::Read(WireReader& in) {
  PointerEventMsg m;
  m.buttonMask = in.U8();
  m.x = in.U16();
  m.y = in.U16();
  return m;
}

ClientCutTextHeader ClientCutTextHeader::Read(WireReader& in) {
  in.Skip(kCutTextPadding);
  ClientCutTextHeader m;
  m.length = in.U32();
  return m;
}

FileTransferHeader FileTransferHeader::Read(WireReader& in) {
  FileTransferHeader m;
  m.contentType = in.U8();
  m.contentParam = in.U16LittleEndian();
  m.size = in.U32();
  m.length = in.U32();
  return m;
}

void FileTransferHeader::Write(WireWriter& out) const {
  out.U8(contentType).U16LittleEndian(contentParam).U32(size).U32(length);
}

void FramebufferUpdateHeader::Write(WireWriter& out) const {
  out.U8(kMessageType).Zeros(1).U16(rectangles);
  out.U16(x).U16(y).U16(width).U16(height).U32(encoding);
}

void RectangleHeader::Write(WireWriter& out) const {
  out.U16(x).U16(y).U16(width).U16(height).U32(encoding);
}

std::array<uint8_t, RectangleHeader::kWireSize> RectangleHeader::ToBytes() const {
  std::array<uint8_t, kWireSize> bytes{};
  WireWriter out(bytes);
  Write(out);
  return bytes;
}

std::array<uint8_t, FramebufferUpdateHeader::kWireSize> FramebufferUpdateHeader::ToBytes() const {
  std::array<uint8_t, kWireSize> bytes{};
  WireWriter out(bytes);
  Write(out);
  return bytes;
}

}  // namespace quillora
