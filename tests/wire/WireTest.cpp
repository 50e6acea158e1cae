// The integer readers and writers: byte order, and running past the span.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "wire/Wire.h"

namespace quillora {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(WireReader, ReadsEachSizeInItsByteOrder) {
  const Bytes in{0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x00, 0x00, 0x01};
  WireReader r(in);
  EXPECT_EQ(r.U8(), 0xAB);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  // The file-transfer parameter: 01 00 is 1, 00 01 is 256.
  EXPECT_EQ(r.U16LittleEndian(), 1);
  EXPECT_EQ(r.U16LittleEndian(), 256);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(WireWriter, WritesEachSizeInItsByteOrder) {
  std::array<uint8_t, 14> out{};
  WireWriter w(out);
  w.U8(0xAB).U16(0x1234).U32(1).U16LittleEndian(256).Zeros(1).Bytes(Bytes{'h', 'i'});
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.Written(), 12u);
  const std::array<uint8_t, 14> expected{0xAB, 0x12, 0x34, 0,   0,   0, 1,
                                         0x00, 0x01, 0,    'h', 'i', 0, 0};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(BigEndianU32(2), (std::array<uint8_t, 4>{0, 0, 0, 2}));
}

// Every read that does not fit: the value is 0, the flag stays down for the
// rest of the message, and nothing beyond the span is read.
TEST(WireReader, RunningPastTheSpanFailsSoftly) {
  const Bytes memory{0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    uint32_t (*read)(WireReader&);
  };
  const Case cases[] = {
      {"U32", [](WireReader& r) { return r.U32(); }},
      {"U16 after two",
       [](WireReader& r) {
         r.Skip(2);
         return uint32_t{r.U16()};
       }},
      {"U16LittleEndian after two",
       [](WireReader& r) {
         r.Skip(2);
         return uint32_t{r.U16LittleEndian()};
       }},
      {"U8 after three",
       [](WireReader& r) {
         r.Skip(3);
         return uint32_t{r.U8()};
       }},
      {"Skip of four",
       [](WireReader& r) {
         r.Skip(4);
         return uint32_t{r.U8()};
       }},
      {"bytes",
       [](WireReader& r) {
         std::array<uint8_t, 4> b{9, 9, 9, 9};
         r.Bytes(b);
         return uint32_t{b[0]} | b[1] | b[2] | b[3];
       }},
  };
  for (const Case& c : cases) {
    WireReader r{std::span(memory).subspan(3, 3)};  // 11 22 33, fenced by FFs
    EXPECT_EQ(c.read(r), 0u) << c.name;
    EXPECT_FALSE(r.Ok()) << c.name;
    // Sticky: a byte that is there is not read once the message has failed.
    EXPECT_EQ(r.U8(), 0) << c.name;
    EXPECT_FALSE(r.Ok()) << c.name;
  }
  WireReader empty(std::span<const uint8_t>{});
  EXPECT_EQ(empty.U8(), 0);
  EXPECT_FALSE(empty.Ok());
}

TEST(WireWriter, RunningPastTheSpanWritesNothingOutsideIt) {
  std::array<uint8_t, 8> memory;
  memory.fill(0xEE);
  WireWriter w{std::span(memory).subspan(2, 3)};
  w.U16(0x1234).U16(0x5678);  // the second does not fit
  EXPECT_FALSE(w.Ok());
  w.U8(0x99);  // fits, but the message has already failed
  EXPECT_FALSE(w.Ok());
  EXPECT_EQ(memory, (std::array<uint8_t, 8>{0xEE, 0xEE, 0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace quillora
