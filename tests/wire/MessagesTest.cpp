// Messages as bytes and the structs they parse into; server messages back
// into bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "connection/Handshake.h"
#include "update/PixelFormat.h"
#include "wire/Messages.h"

namespace quillora {
namespace {

using Bytes = std::vector<uint8_t>;

// The whole fixed part parses into `expected` and is used up; every shorter
// prefix (a message cut short) fails. `last` gives the field read last: for a
// cut message it is 0, which the handlers of messages with a trailing length
// rely on to read nothing more.
template <class Message, class Last>
void ExpectParses(const Bytes& wire, const Message& expected, Last last) {
  ASSERT_EQ(wire.size(), Message::kWireSize);
  WireReader whole(wire);
  EXPECT_EQ(Message::Read(whole), expected);
  EXPECT_TRUE(whole.Ok());
  EXPECT_EQ(whole.Remaining(), 0u);
  for (size_t n = 0; n < wire.size(); ++n) {
    WireReader cut{std::span(wire).first(n)};
    const Message parsed = Message::Read(cut);
    EXPECT_FALSE(cut.Ok()) << n << " bytes";
    EXPECT_EQ(last(parsed), 0u) << n << " bytes";
  }
}

template <class Message, class Field>
auto Member(Field Message::*field) {
  return [field](const Message& m) { return static_cast<uint32_t>(m.*field); };
}

TEST(ClientMessages, ParseFromTheirBytes) {
  {
    SCOPED_TRACE("SetEncodings, count above 32767 stays unsigned");
    ExpectParses(Bytes{0xEE, 0x80, 0x01}, SetEncodingsHeader{0x8001},
                 Member(&SetEncodingsHeader::count));
  }
  {
    SCOPED_TRACE("FramebufferUpdateRequest");
    ExpectParses(Bytes{1, 0x00, 0x0A, 0x01, 0x02, 0x00, 0xF0, 0x01, 0x40},
                 FramebufferUpdateRequestMsg{1, 10, 0x102, 240, 320},
                 Member(&FramebufferUpdateRequestMsg::height));
  }
  {
    SCOPED_TRACE("KeyEvent: the padding is ignored");
    ExpectParses(Bytes{1, 0xAA, 0xBB, 0x00, 0x00, 0xFF, 0x0D}, KeyEventMsg{1, 0xFF0D},
                 Member(&KeyEventMsg::keysym));
    ExpectParses(Bytes{0, 0, 0, 0x01, 0x00, 0x20, 0xAC}, KeyEventMsg{0, 0x10020AC},
                 Member(&KeyEventMsg::keysym));
  }
  {
    SCOPED_TRACE("PointerEvent");
    ExpectParses(Bytes{0x05, 0xFF, 0xFF, 0x01, 0x3F}, PointerEventMsg{5, 65535, 319},
                 Member(&PointerEventMsg::y));
  }
  {
    SCOPED_TRACE("ClientCutText");
    ExpectParses(Bytes{9, 9, 9, 0x7F, 0xFF, 0xFF, 0xFF}, ClientCutTextHeader{0x7FFFFFFF},
                 Member(&ClientCutTextHeader::length));
    ExpectParses(Bytes{0, 0, 0, 0, 0, 0, 0}, ClientCutTextHeader{0},
                 Member(&ClientCutTextHeader::length));
  }
  {
    SCOPED_TRACE("file transfer: the parameter alone is low byte first");
    ExpectParses(Bytes{3, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x1E},
                 FileTransferHeader{3, 1, 4096, 30}, Member(&FileTransferHeader::length));
    ExpectParses(Bytes{6, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x0A},
                 FileTransferHeader{6, 256, 0xFFFFFFFF, 10}, Member(&FileTransferHeader::length));
  }
  {
    SCOPED_TRACE("SetPixelFormat: 3 padding bytes, then the format");
    Bytes wire{7, 7, 7, 32, 24, 1, 1, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 16, 8, 0, 5, 5, 5};
    SetPixelFormatMsg expected;
    expected.format = {32, 24, 1, 1, 255, 255, 255, 16, 8, 0, {}};
    // The padding comes last and carries nothing.
    ExpectParses(wire, expected, [](const SetPixelFormatMsg&) { return 0u; });
  }
}

TEST(FileTransferHeader, WritesWhatItReads) {
  const FileTransferHeader header{14, 0x0102, 0x03040506, 0x0708090A};
  Bytes wire(FileTransferHeader::kWireSize);
  WireWriter out(wire);
  header.Write(out);
  ASSERT_TRUE(out.Ok());
  EXPECT_EQ(wire, (Bytes{14, 0x02, 0x01, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(ParseMessage<FileTransferHeader>(wire), header);
}

TEST(ServerMessages, WriteTheirBytes) {
  FramebufferUpdateHeader update;
  update.first.width = 240;
  update.first.height = 320;
  update.first.encoding = 5;
  EXPECT_EQ(update.ToBytes(),
            (std::array<uint8_t, 16>{0, 0, 0, 1, 0, 0, 0, 0, 0x00, 0xF0, 0x01, 0x40, 0, 0, 0, 5}));
  // A later rectangle's own header, and the count of an update of several.
  update.rectangles = 300;
  update.first = {16, 32, 48, 8, 5};
  EXPECT_EQ(update.ToBytes(),
            (std::array<uint8_t, 16>{0, 0, 0x01, 0x2C, 0, 16, 0, 32, 0, 48, 0, 8, 0, 0, 0, 5}));
  EXPECT_EQ(update.first.ToBytes(),
            (std::array<uint8_t, 12>{0, 16, 0, 32, 0, 48, 0, 8, 0, 0, 0, 5}));

  const auto serverInit = BuildServerInitHeader(240, 320, kDefaultPixelFormat, 10);
  const std::array<uint8_t, kServerInitHeaderSize> expected{
      0x00, 0xF0, 0x01, 0x40,                    // 240 x 320
      16, 15, 0, 1,                              // bpp, depth, big-endian, true colour
      0x00, 0x1F, 0x00, 0x1F, 0x00, 0x1F,        // maxima
      11, 6, 0,                                  // shifts
      0, 0, 0,                                   // padding
      0, 0, 0, 10};                              // name length
  EXPECT_EQ(serverInit, expected);
  // A size beyond 16 bits goes out as its low 16 bits.
  const auto wide = BuildServerInitHeader(0x10000 + 240, 320, kDefaultPixelFormat, 0);
  EXPECT_EQ(wide[0], 0x00);
  EXPECT_EQ(wide[1], 0xF0);

  EXPECT_EQ(BigEndianU32(kSecurityResultOk), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(BigEndianU32(kSecurityResultFailed), (std::array<uint8_t, 4>{0, 0, 0, 1}));
  // A security value from the registry goes out as it stands.
  EXPECT_EQ(BigEndianU32(static_cast<uint32_t>(-2)),
            (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFE}));
}

}  // namespace
}  // namespace quillora
