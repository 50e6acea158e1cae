// VNC Authentication (RFB security type 2): the viewer encrypts the server's
// 16-byte challenge with DES under a key made from the password.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillora {

inline constexpr std::size_t kVncAuthChallengeSize = 16;

// Readies the generator the challenges come from (libsodium's), once per
// process; later calls only say how the first went. A program that serves
// calls it at its start, before any thread makes a challenge, and ends when
// it is false: no challenge may come from a generator that did not start.
bool StartRandomGenerator();

// A fresh challenge from the operating system's generator: unpredictable,
// and new for every connection. Readies the generator first if nothing did.
std::array<uint8_t, kVncAuthChallengeSize> MakeChallenge();

// True when `response` equals the encryption of `challenge` under the
// password's key. Encrypts `challenge` in place, so it then holds the
// expected answer. The comparison takes the same time whichever bytes differ.
// A null password refuses every response.
bool VncAuthCheck(std::span<const uint8_t, kVncAuthChallengeSize> response,
                  std::span<uint8_t, kVncAuthChallengeSize> challenge, const char* password);

// The viewer's side: encrypts the 16 challenge bytes in place under the
// password's key. A null password counts as the empty one.
void VncAuthEncrypt(std::span<uint8_t, kVncAuthChallengeSize> challenge, const char* password);

}  // namespace quillora
