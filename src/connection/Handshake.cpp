// Security, ClientInit and ServerInit. Both classes put the same bytes on the
// wire; VNCv3_6 goes through the wire primitives, VNCv3_3 calls the stream
// itself for the security step and ClientInit.
#include "connection/Handshake.h"

#include <cstring>
#include <span>
#include <string>

#include "auth/VncAuth.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"
#include "log/DebugLog.h"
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
  ByteStream& s = *stream.load();
  const auto type = BigEndianU32(static_cast<uint32_t>(security));
  lastSend = s.WriteAll(type, false);
  if (lastSend != 4) return HandshakeSendFailed(L"security type");
  if (security != kSecurityVncAuth) return true;

  if (!WaitBeforeChallenge()) return false;
  auto challenge = MakeChallenge();
  lastSend = s.WriteAll(challenge, false);
  if (lastSend != kChallengeSize) return HandshakeSendFailed(L"challenge");
  // The whole response within the password deadline, however TCP splits it;
  // a response not complete by then does not match.
  std::array<uint8_t, kChallengeSize> response{};
  lastRecv = s.ReadWithin(response, limits.passwordDeadline);
  const bool whole = lastRecv == kChallengeSize;
  const bool match = whole && VncAuthCheck(response, challenge, UsablePassword());
  TellPassword(match   ? PasswordOutcome::Accepted
               : whole ? PasswordOutcome::Refused
                       : PasswordOutcome::NoResponse);
  const auto result = BigEndianU32(match ? kSecurityResultOk : kSecurityResultFailed);
  lastSend = s.WriteAll(result, false);
  if (lastSend != 4) return HandshakeSendFailed(L"security result");
  if (!match) Close();
  return match;
}

bool VNCv3_3::ReadClientInit() {
  ByteStream* s = stream.load();
  lastRecv = s ? s->ReadWithin(std::span(recvBuffer).first(1), limits.handshakeDeadline) : 0;
  if (lastRecv != 1) return false;
  shared = recvBuffer[0] != 0 ? 1 : 0;
  return true;
}

bool VNCConnection::HandshakeSendFailed(const wchar_t* what) {
  DebugPrint(std::wstring(L"#VNC -> Handshake send failed (") + what + L"), connection closed\n");
  Close();
  return false;
}

bool VNCConnection::WaitBeforeChallenge() {
  if (!beforeChallenge || beforeChallenge()) return true;
  Close();
  return false;
}

// Both classes send ServerInit through SendData.
bool VNCConnection::SendServerInit() {
  const auto header =
      BuildServerInitHeader(frameBuffer->Width(), frameBuffer->Height(), pixelFormat,
                            static_cast<uint32_t>(name.size()));
  if (SendData(header.data(), kServerInitHeaderSize) != kServerInitHeaderSize) {
    return HandshakeSendFailed(L"ServerInit");
  }
  if (name.empty()) return true;
  if (SendData(name.data(), static_cast<int>(name.size())) != static_cast<int>(name.size())) {
    return HandshakeSendFailed(L"ServerInit");
  }
  return true;
}

// --- VNCv3_6 ---------------------------------------------------------------

bool VNCv3_6::SecurityHandshake() {
  if (!WriteU32(static_cast<uint32_t>(security))) return HandshakeSendFailed(L"security type");
  if (security != kSecurityVncAuth) return true;

  if (!WaitBeforeChallenge()) return false;
  auto challenge = MakeChallenge();
  if (SendData(challenge.data(), kChallengeSize) != kChallengeSize) {
    return HandshakeSendFailed(L"challenge");
  }
  std::array<uint8_t, kChallengeSize> response{};
  const bool whole = ReceiveExactWithin(response, limits.passwordDeadline) == kChallengeSize;
  const bool match = whole && VncAuthCheck(response, challenge, UsablePassword());
  TellPassword(match   ? PasswordOutcome::Accepted
               : whole ? PasswordOutcome::Refused
                       : PasswordOutcome::NoResponse);
  // A response cut short has closed the connection: no result can go out.
  if (!whole) return false;
  if (!WriteU32(match ? kSecurityResultOk : kSecurityResultFailed)) {
    return HandshakeSendFailed(L"security result");
  }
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
