// RFB messages as plain structs, parsed from and written to bytes without a
// socket. A client message's struct holds the fixed part that follows its
// type byte (kWireSize bytes); what follows that part (encodings, text,
// file data) is the handler's to read. Read never fails loudly: on short
// input the reader's flag is clear and the fields it did not reach are 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/Wire.h"

namespace quillora {

// --- Viewer to server --------------------------------------------------------

// SetEncodings: 1 padding byte, the count; the count's 4-byte encoding
// numbers follow.
struct SetEncodingsHeader {
  static constexpr size_t kWireSize = 3;
  static constexpr size_t kEncodingSize = 4;
  uint16_t count = 0;

  static SetEncodingsHeader Read(WireReader& in);
  bool operator==(const SetEncodingsHeader&) const = default;
};

struct FramebufferUpdateRequestMsg {
  static constexpr size_t kWireSize = 9;
  uint8_t incremental = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  static FramebufferUpdateRequestMsg Read(WireReader& in);
  bool operator==(const FramebufferUpdateRequestMsg&) const = default;
};

// KeyEvent: the down flag, 2 padding bytes, the X keysym.
struct KeyEventMsg {
  static constexpr size_t kWireSize = 7;
  uint8_t down = 0;
  uint32_t keysym = 0;

  static KeyEventMsg Read(WireReader& in);
  bool operator==(const KeyEventMsg&) const = default;
};

struct PointerEventMsg {
  static constexpr size_t kWireSize = 5;
  uint8_t buttonMask = 0;
  uint16_t x = 0;
  uint16_t y = 0;

  static PointerEventMsg Read(WireReader& in);
  bool operator==(const PointerEventMsg&) const = default;
};

// ClientCutText: 3 padding bytes, the text's length; the text follows.
struct ClientCutTextHeader {
  static constexpr size_t kWireSize = 7;
  uint32_t length = 0;

  static ClientCutTextHeader Read(WireReader& in);
  bool operator==(const ClientCutTextHeader&) const = default;
};

// --- Both directions ---------------------------------------------------------

// UltraVNC's file-transfer message (type 7), the same layout both ways.
// The content parameter is the one RFB integer sent low byte first.
struct FileTransferHeader {
  static constexpr uint8_t kMessageType = 7;
  static constexpr size_t kWireSize = 11;
  uint8_t contentType = 0;
  uint16_t contentParam = 0;
  uint32_t size = 0;
  uint32_t length = 0;

  static FileTransferHeader Read(WireReader& in);
  // The kWireSize bytes after the type byte.
  void Write(WireWriter& out) const;
  bool operator==(const FileTransferHeader&) const = default;
};

// --- Server to viewer --------------------------------------------------------

// FramebufferUpdate: the message header and the first rectangle's header;
// its encoded pixels follow, then each further rectangle (RectangleHeader and
// pixels).
struct FramebufferUpdateHeader {
  static constexpr uint8_t kMessageType = 0;
  static constexpr size_t kWireSize = 16;
  uint16_t rectangles = 1;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t encoding = 0;

  void Write(WireWriter& out) const;
  std::array<uint8_t, kWireSize> ToBytes() const;
  bool operator==(const FramebufferUpdateHeader&) const = default;
};

// The header of a FramebufferUpdate's second and later rectangles.
struct RectangleHeader {
  static constexpr size_t kWireSize = 12;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t encoding = 0;

  void Write(WireWriter& out) const;
  std::array<uint8_t, kWireSize> ToBytes() const;
  bool operator==(const RectangleHeader&) const = default;
};

// Parses the fixed part of a message from the bytes that arrived.
template <class Message>
Message ParseMessage(std::span<const uint8_t> bytes) {
  WireReader in(bytes);
  return Message::Read(in);
}

}  // namespace quillora
