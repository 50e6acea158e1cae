// The fixed part of a viewer message, received whole and parsed before the
// handler acts on it.
#pragma once

#include <array>
#include <span>

#include "connection/VNCConnection.h"
#include "wire/Messages.h"

namespace quillora {

// Receives Message::kWireSize bytes and parses them. A message cut short has
// closed the connection (ReceiveExact logs and closes); the fields the bytes
// did not reach are then 0, as the single-field reads used to give.
template <class Message>
Message ReceiveMessage(VNCConnection& connection) {
  std::array<uint8_t, Message::kWireSize> bytes{};
  const int received = connection.ReceiveExact(bytes.data(), static_cast<int>(bytes.size()));
  const auto arrived =
      std::span<const uint8_t>(bytes).first(static_cast<size_t>(received > 0 ? received : 0));
  return ParseMessage<Message>(arrived);
}

}  // namespace quillora
