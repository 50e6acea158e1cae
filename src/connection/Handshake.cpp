// Security, ClientInit and ServerInit. Both classes put the same bytes on the
// wire; VNCv3_6 goes through the wire primitives, VNCv3_3 calls the socket
// itself for the security step and ClientInit.
#include "connection/Handshake.h"

#include <cstring>
#include <span>

#include "auth/VncAuth.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "wire/Wire.h"

namespace quillora {

std::array<uint8_t, kServerInitHeaderSize> BuildServerInitHeader(int width, int height,
                                                                 const PixelFormat& format,
                                                                 uint32_t nameLength) {
  std::array<uint8_t, kServerInitHeaderSize> h{};
  WireWriter out(h);
  // The frame's size goes out as its low 16 bits.
  out.U16(static_cast<uint16_t>(width)).U16(static_cast<uint16_t>(height));
  format.Write(out);
  out.U32(nameLength);
  return h;
}

// --- VNCv3_3 ---------------------------------------------------------------

bool VNCv3_3::SecurityHandshake() {
  const platform::SOCKET s = socket.load();
  const auto type = BigEndianU32(static_cast<uint32_t>(security));
  lastSend = platform::send(s, type.data(), 4, 0);
  if (security != kSecurityVncAuth) return true;

  auto challenge = MakeChallenge();
  lastSend = platform::send(s, challenge.data(), kChallengeSize, 0);
  // The whole response within the password deadline, however TCP splits it;
  // a response not complete by then does not match.
  std::array<uint8_t, kChallengeSize> response{};
  lastRecv = platform::ReceiveWithin(s, response, limits.passwordDeadline);
  const bool match =
      lastRecv == kChallengeSize && VncAuthCheck(response, challenge, UsablePassword());
  const auto result = BigEndianU32(match ? kSecurityResultOk : kSecurityResultFailed);
  lastSend = platform::send(s, result.data(), 4, 0);
  if (!match) Close();
  return match;
}

bool VNCv3_3::ReadClientInit() {
  lastRecv = platform::ReceiveWithin(socket.load(), std::span(recvBuffer).first(1),
                                     limits.handshakeDeadline);
  if (lastRecv != 1) return false;
  shared = recvBuffer[0] != 0 ? 1 : 0;
  return true;
}

// Both classes send ServerInit through SendData.
bool VNCConnection::SendServerInit() {
  const auto header =
      BuildServerInitHeader(frameBuffer->Width(), frameBuffer->Height(), pixelFormat,
                            static_cast<uint32_t>(name.size()));
  if (SendData(header.data(), kServerInitHeaderSize) != kServerInitHeaderSize) return false;
  if (name.empty()) return true;
  return SendData(name.data(), static_cast<int>(name.size())) == static_cast<int>(name.size());
}

// --- VNCv3_6 ---------------------------------------------------------------

bool VNCv3_6::SecurityHandshake() {
  (void)WriteU32(static_cast<uint32_t>(security));
  if (security != kSecurityVncAuth) return true;

  auto challenge = MakeChallenge();
  SendData(challenge.data(), kChallengeSize);
  std::array<uint8_t, kChallengeSize> response{};
  const bool match = ReceiveExactWithin(response, limits.passwordDeadline) == kChallengeSize &&
                     VncAuthCheck(response, challenge, UsablePassword());
  (void)WriteU32(match ? kSecurityResultOk : kSecurityResultFailed);
  if (!match) Close();
  return match;
}

bool VNCv3_6::ReadClientInit() {
  uint8_t flag = 0;
  if (ReceiveExactWithin(std::span(&flag, 1), limits.handshakeDeadline) != 1) return false;
  shared = flag;
  return true;
}

}  // namespace quillora
