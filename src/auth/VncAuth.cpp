#include "auth/VncAuth.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "auth/Des.h"

namespace quillora {
namespace {

// Only the first eight characters count; the key is padded with zeros.
// Nothing else is done to them: no hashing, no case folding, no parity.
std::array<uint8_t, des::kKeySize> KeyFromPassword(const char* password) {
  std::array<uint8_t, des::kKeySize> key{};
  for (std::size_t i = 0; password != nullptr && i < key.size() && password[i] != '\0'; ++i) {
    key[i] = static_cast<uint8_t>(password[i]);
  }
  return key;
}

// Each 8-byte half is its own DES block: ECB, no chaining, no IV.
void EncryptChallenge(std::span<uint8_t, kVncAuthChallengeSize> challenge, const char* password) {
  const des::KeySchedule schedule = des::MakeEncryptionSchedule(KeyFromPassword(password));
  des::EncryptBlock(schedule, challenge.first<des::kBlockSize>());
  des::EncryptBlock(schedule, challenge.last<des::kBlockSize>());
}

// No early exit: the time taken must not tell a viewer how many leading
// bytes of its guess were right.
bool EqualInConstantTime(std::span<const uint8_t, kVncAuthChallengeSize> a,
                         std::span<const uint8_t, kVncAuthChallengeSize> b) {
  uint8_t difference = 0;
  for (std::size_t i = 0; i < kVncAuthChallengeSize; ++i) {
    difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

}  // namespace

bool VncAuthCheck(std::span<const uint8_t, kVncAuthChallengeSize> response,
                  std::span<uint8_t, kVncAuthChallengeSize> challenge, const char* password) {
  if (password == nullptr) {
    return false;
  }
  EncryptChallenge(challenge, password);
  return EqualInConstantTime(response, challenge);
}

void VncAuthEncrypt(std::span<uint8_t, kVncAuthChallengeSize> challenge, const char* password) {
  EncryptChallenge(challenge, password);
}

bool StartRandomGenerator() {
  // A function-local static: set up once even when setup threads race here.
  static const bool started = sodium_init() >= 0;
  return started;
}

std::array<uint8_t, kVncAuthChallengeSize> MakeChallenge() {
  std::array<uint8_t, kVncAuthChallengeSize> challenge;
  if (!StartRandomGenerator()) {
    // No challenge from a generator that did not start; the program ends at
    // its start in that case, so this is the last line of defence.
    std::fputs("the random generator (libsodium) cannot start: no challenge can be made\n",
               stderr);
    std::abort();
  }
  randombytes_buf(challenge.data(), challenge.size());
  return challenge;
}

}  // namespace quillora
