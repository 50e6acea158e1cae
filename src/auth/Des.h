// Single DES (FIPS 46-3), encryption only, with the key-bit order of VNC
// Authentication. Used by VncAuth.cpp and nothing else in the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillora::des {

inline constexpr std::size_t kBlockSize = 8;
inline constexpr std::size_t kKeySize = 8;
inline constexpr int kRounds = 16;
// A 48-bit subkey kept as eight 6-bit groups, one per S-box, so a round
// needs no bit extraction on the key side.
inline constexpr int kSubkeyGroups = 8;

struct KeySchedule {
  std::array<std::array<uint8_t, kSubkeyGroups>, kRounds> subkeys{};
};

// The encryption schedule for an 8-byte key. The bits of every key byte are
// taken in reverse order (least significant bit first), as VNC viewers do,
// so the most significant bit of each byte lands on a parity bit and counts
// for nothing.
KeySchedule MakeEncryptionSchedule(std::span<const uint8_t, kKeySize> key);

// One block, in place: initial permutation, 16 rounds, final permutation.
// Byte 0 carries data bits 1 to 8, bit 1 being its most significant bit;
// unlike the key, the data is not bit-reversed.
void EncryptBlock(const KeySchedule& schedule, std::span<uint8_t, kBlockSize> block);

}  // namespace quillora::des
