#include "auth/Des.h"

#include <bit>

namespace quillora::des {
namespace {

// Tables of FIPS 46-3. Entries number bits from 1, bit 1 being the most
// significant bit of the input.
// clang-format off
constexpr std::array<uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<uint8_t, 64> kFinalPermutation = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::array<uint8_t, 32> kRoundPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::array<uint8_t, 56> kPermutedChoice1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<uint8_t, 48> kPermutedChoice2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<uint8_t, kRounds> kKeyRotations = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes, each 4 rows of 16 columns.
constexpr std::array<std::array<uint8_t, 64>, 8> kSBoxes = {{
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
}};
// clang-format on

constexpr int kHalfKeyBits = 28;
constexpr uint32_t kHalfKeyMask = (1u << kHalfKeyBits) - 1;

// Output bit i is input bit table[i]; both numbered from 1 at the top.
template <std::size_t N>
constexpr uint64_t Permute(uint64_t in, int inBits, const std::array<uint8_t, N>& table) {
  uint64_t out = 0;
  for (uint8_t from : table) {
    out = (out << 1) | ((in >> (inBits - from)) & 1);
  }
  return out;
}

// S-box b and the round permutation P folded into one lookup: the 6-bit
// input selects row (outer bits) and column (inner bits), and the result is
// already in its place in the 32-bit output of the cipher function.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SpTable MakeSpTable() {
  SpTable sp{};
  for (int box = 0; box < 8; ++box) {
    for (uint32_t in = 0; in < 64; ++in) {
      const uint32_t row = ((in >> 4) & 2) | (in & 1);
      const uint32_t column = (in >> 1) & 0xF;
      const uint32_t nibble = kSBoxes[box][row * 16 + column];
      const uint64_t placed = static_cast<uint64_t>(nibble) << (28 - 4 * box);
      sp[box][in] = static_cast<uint32_t>(Permute(placed, 32, kRoundPermutation));
    }
  }
  return sp;
}

constexpr SpTable kSpTable = MakeSpTable();

constexpr uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
  }
  return r;
}

constexpr uint32_t RotateHalfKey(uint32_t half, int by) {
  return ((half << by) | (half >> (kHalfKeyBits - by))) & kHalfKeyMask;
}

// The expansion E of FIPS 46-3 hands S-box i the data bits 4i to 4i+5
// (bit 0 meaning bit 32): the top six bits of R rotated so that bit 4i is
// on top.
uint32_t CipherFunction(uint32_t r, const std::array<uint8_t, kSubkeyGroups>& subkey) {
  uint32_t f = 0;
  for (int i = 0; i < kSubkeyGroups; ++i) {
    const uint32_t group = (std::rotl(r, (4 * i + 31) % 32) >> 26) & 0x3F;
    f |= kSpTable[i][group ^ subkey[i]];
  }
  return f;
}

uint64_t LoadBigEndian(std::span<const uint8_t, kBlockSize> bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) {
    v = (v << 8) | b;
  }
  return v;
}

void StoreBigEndian(uint64_t v, std::span<uint8_t, kBlockSize> bytes) {
  for (std::size_t i = kBlockSize; i-- > 0;) {
    bytes[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

KeySchedule MakeEncryptionSchedule(std::span<const uint8_t, kKeySize> key) {
  std::array<uint8_t, kKeySize> reversed{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    reversed[i] = ReverseBits(key[i]);
  }
  const uint64_t cd = Permute(LoadBigEndian(reversed), 64, kPermutedChoice1);
  uint32_t c = static_cast<uint32_t>(cd >> kHalfKeyBits) & kHalfKeyMask;
  uint32_t d = static_cast<uint32_t>(cd) & kHalfKeyMask;

  KeySchedule schedule;
  for (int round = 0; round < kRounds; ++round) {
    c = RotateHalfKey(c, kKeyRotations[round]);
    d = RotateHalfKey(d, kKeyRotations[round]);
    const uint64_t joined = (static_cast<uint64_t>(c) << kHalfKeyBits) | d;
    const uint64_t subkey = Permute(joined, 56, kPermutedChoice2);
    for (int g = 0; g < kSubkeyGroups; ++g) {
      schedule.subkeys[round][g] = static_cast<uint8_t>((subkey >> (42 - 6 * g)) & 0x3F);
    }
  }
  return schedule;
}

void EncryptBlock(const KeySchedule& schedule, std::span<uint8_t, kBlockSize> block) {
  const uint64_t permuted = Permute(LoadBigEndian(block), 64, kInitialPermutation);
  uint32_t left = static_cast<uint32_t>(permuted >> 32);
  uint32_t right = static_cast<uint32_t>(permuted);
  for (const auto& subkey : schedule.subkeys) {
    const uint32_t next = left ^ CipherFunction(right, subkey);
    left = right;
    right = next;
  }
  // The halves are not swapped after the last round, so R16 goes first.
  const uint64_t preoutput = (static_cast<uint64_t>(right) << 32) | left;
  StoreBigEndian(Permute(preoutput, 64, kFinalPermutation), block);
}

}  // namespace quillora::des
