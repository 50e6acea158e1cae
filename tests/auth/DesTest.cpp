#include <gtest/gtest.h>

#include "AuthTestUtil.h"
#include "auth/Des.h"

namespace quillora::test {
namespace {

struct KnownAnswer {
  const char* name;
  uint64_t key;  // as published, standard bit order
  uint64_t plaintext;
  uint64_t ciphertext;
};

// Published DES vectors (FIPS 46 worked example, NBS known-answer tests and
// the widely used Eric Young set).
constexpr KnownAnswer kKnownAnswers[] = {
    {"Fips46Example", 0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
    {"ZeroKeyZeroData", 0x0000000000000000, 0x0000000000000000, 0x8CA64DE9C1B123A7},
    {"ParityOnlyKeyVariablePlaintext", 0x0101010101010101, 0x95F8A5E5DD31D900, 0x8000000000000000},
    {"AllOnes", 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7359B2163E4EDC58},
    {"MixedKey", 0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {"EncryptsToZero", 0x0E329232EA6D0D73, 0x8787878787878787, 0x0000000000000000},
};

class DesKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// The cipher reads each key byte least significant bit first, so a standard
// vector's key goes in with its bytes mirrored.
TEST_P(DesKnownAnswer, MatchesStandardDesWithMirroredKeyBytes) {
  const KnownAnswer& v = GetParam();
  const Block key = MirrorEachByte(BlockFrom(v.key));
  Block block = BlockFrom(v.plaintext);
  des::EncryptBlock(des::MakeEncryptionSchedule(key), block);
  EXPECT_EQ(block, BlockFrom(v.ciphertext));
}

// Fed the unmirrored key, the result must differ: this catches a cipher that
// ignores the VNC bit order (the vector's key is not a palindrome bytewise).
TEST(Des, StandardKeyOrderGivesADifferentResult) {
  const KnownAnswer& v = kKnownAnswers[0];
  Block block = BlockFrom(v.plaintext);
  des::EncryptBlock(des::MakeEncryptionSchedule(BlockFrom(v.key)), block);
  EXPECT_NE(block, BlockFrom(v.ciphertext));
}

INSTANTIATE_TEST_SUITE_P(Vectors, DesKnownAnswer, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& p) { return std::string(p.param.name); });

// The low bit of each mirrored byte is a DES parity bit, so setting the top
// bit of every key byte changes nothing.
TEST(Des, TopBitOfEachKeyByteIsIgnored) {
  const Block key = MirrorEachByte(BlockFrom(0x133457799BBCDFF1));
  Block withTopBits = key;
  for (auto& b : withTopBits) {
    b ^= 0x80;
  }
  Block a = BlockFrom(0x0123456789ABCDEF);
  Block b = a;
  des::EncryptBlock(des::MakeEncryptionSchedule(key), a);
  des::EncryptBlock(des::MakeEncryptionSchedule(withTopBits), b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, BlockFrom(0x85E813540F0AB405));
}

}  // namespace
}  // namespace quillora::test
