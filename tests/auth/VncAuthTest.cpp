#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AuthTestUtil.h"
#include "auth/VncAuth.h"

namespace quillora::test {
namespace {

// A password whose key, read with the VNC bit order, is the FIPS 46 example
// key 0x133457799BBCDFF1, so its answers are known from the standard.
std::string FipsPassword() {
  const Block key = MirrorEachByte(BlockFrom(0x133457799BBCDFF1));
  return std::string(key.begin(), key.end());
}

std::string WithTopBitsFlipped(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(static_cast<uint8_t>(c) ^ 0x80);
  }
  return s;
}

Challenge Halves(uint64_t first, uint64_t second) {
  const Block a = BlockFrom(first);
  const Block b = BlockFrom(second);
  Challenge c{};
  std::copy(a.begin(), a.end(), c.begin());
  std::copy(b.begin(), b.end(), c.begin() + 8);
  return c;
}

const Challenge kFipsChallenge = Halves(0x0123456789ABCDEF, 0x0123456789ABCDEF);
const Challenge kFipsAnswer = Halves(0x85E813540F0AB405, 0x85E813540F0AB405);
// Under the all-zero key (equivalently 0x0101..., parity bits only).
const Challenge kZeroKeyChallenge = Halves(0x0000000000000000, 0x95F8A5E5DD31D900);
const Challenge kZeroKeyAnswer = Halves(0x8CA64DE9C1B123A7, 0x8000000000000000);

struct AuthCase {
  const char* name;
  std::string password;
  Challenge challenge;
  std::optional<Challenge> answer;  // what the challenge must hold afterwards
  Challenge response;               // what the viewer sent
  bool accepted;
};

Challenge WithHalfZeroed(Challenge c, int half) {
  std::fill(c.begin() + 8 * half, c.begin() + 8 * half + 8, 0);
  return c;
}

Challenge HalvesSwapped(const Challenge& c) {
  Challenge s{};
  std::copy(c.begin() + 8, c.end(), s.begin());
  std::copy(c.begin(), c.begin() + 8, s.begin() + 8);
  return s;
}

std::vector<AuthCase> AuthCases() {
  return {
      {"FipsKey", FipsPassword(), kFipsChallenge, kFipsAnswer, kFipsAnswer, true},
      {"CharactersAfterTheEighthIgnored", FipsPassword() + "tail!", kFipsChallenge, kFipsAnswer,
       kFipsAnswer, true},
      {"TopBitOfEveryCharacterIgnored", WithTopBitsFlipped(FipsPassword()), kFipsChallenge,
       kFipsAnswer, kFipsAnswer, true},
      {"EmptyPasswordIsZeroKeyAndBlocksIndependent", "", kZeroKeyChallenge, kZeroKeyAnswer,
       kZeroKeyAnswer, true},
      {"TopBitsOnlyPasswordEqualsEmpty", std::string(8, '\x80'), kZeroKeyChallenge, kZeroKeyAnswer,
       kZeroKeyAnswer, true},
      {"FirstHalfWrong", FipsPassword(), kFipsChallenge, kFipsAnswer,
       WithHalfZeroed(kFipsAnswer, 0), false},
      {"SecondHalfWrong", FipsPassword(), kFipsChallenge, kFipsAnswer,
       WithHalfZeroed(kFipsAnswer, 1), false},
      {"HalvesSwapped", "", kZeroKeyChallenge, kZeroKeyAnswer, HalvesSwapped(kZeroKeyAnswer),
       false},
      {"ResponseIsTheChallengeItself", "", kZeroKeyChallenge, kZeroKeyAnswer, kZeroKeyChallenge,
       false},
      {"WrongPassword", "password", kFipsChallenge, std::nullopt, kFipsAnswer, false},
      {"EighthCharacterMissing", FipsPassword().substr(0, 7), kFipsChallenge, std::nullopt,
       kFipsAnswer, false},
  };
}

class VncAuthCheckCase : public ::testing::TestWithParam<AuthCase> {};

TEST_P(VncAuthCheckCase, AcceptsOnlyTheRightAnswer) {
  const AuthCase& c = GetParam();
  Challenge challenge = c.challenge;
  EXPECT_EQ(VncAuthCheck(c.response, challenge, c.password.c_str()), c.accepted);
  if (c.answer) {
    EXPECT_EQ(challenge, *c.answer) << "the challenge must hold the expected answer";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VncAuthCheckCase, ::testing::ValuesIn(AuthCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VncAuthCheck, RejectsEverySingleWrongByte) {
  for (std::size_t i = 0; i < kFipsAnswer.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80}) {
      Challenge response = kFipsAnswer;
      response[i] ^= flip;
      Challenge challenge = kFipsChallenge;
      EXPECT_FALSE(VncAuthCheck(response, challenge, FipsPassword().c_str()))
          << "byte " << i << " flipped by " << int{flip};
    }
  }
}

TEST(VncAuthCheck, NullPasswordRefusesEvenTheZeroKeyAnswer) {
  Challenge challenge = kZeroKeyChallenge;
  EXPECT_FALSE(VncAuthCheck(kZeroKeyAnswer, challenge, nullptr));
}

TEST(VncAuthEncrypt, ProducesWhatTheCheckAccepts) {
  Challenge viewer = kFipsChallenge;
  VncAuthEncrypt(viewer, FipsPassword().c_str());
  EXPECT_EQ(viewer, kFipsAnswer);

  const Challenge sent = {0x3a, 0x91, 0x00, 0xff, 0x17, 0x42, 0xc5, 0x08,
                          0x66, 0x2d, 0xe0, 0x19, 0x7b, 0x84, 0x5e, 0xa3};
  for (const char* password : {"", "a", "secret", "longer than eight"}) {
    Challenge answer = sent;
    VncAuthEncrypt(answer, password);
    Challenge challenge = sent;
    EXPECT_TRUE(VncAuthCheck(answer, challenge, password)) << password;
  }
}

// Checks run at the same time on different threads; any state shared between
// them would mix keys and turn some answers wrong.
// In a fresh process (the death-test child runs the test binary anew), the
// first challenge finds the generator readied: sodium_init then answers 1,
// "already done", and 0 only had it not been.
TEST(MakeChallenge, TheGeneratorIsReadyBeforeTheFirstChallenge) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)MakeChallenge();
        std::exit(sodium_init() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(StartRandomGenerator());
  EXPECT_NE(MakeChallenge(), MakeChallenge());
}

TEST(VncAuthCheck, ConcurrentChecksDoNotInterfere) {
  constexpr int kIterations = 2000;
  auto worker = [](std::string password, Challenge challenge, Challenge answer, bool* ok) {
    for (int i = 0; i < kIterations && *ok; ++i) {
      Challenge c = challenge;
      *ok = VncAuthCheck(answer, c, password.c_str());
    }
  };
  bool fipsOk = true;
  bool zeroOk = true;
  std::thread a(worker, FipsPassword(), kFipsChallenge, kFipsAnswer, &fipsOk);
  std::thread b(worker, std::string(), kZeroKeyChallenge, kZeroKeyAnswer, &zeroOk);
  a.join();
  b.join();
  EXPECT_TRUE(fipsOk);
  EXPECT_TRUE(zeroOk);
}

}  // namespace
}  // namespace quillora::test
