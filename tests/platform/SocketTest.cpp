// Sends that let the system hold a partial segment: the bytes arrive whole and
// in order, and the hold is refused where it could keep a writability wait
// from ever ending.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/winsock/Winsock.h"

namespace {

// A connected loopback pair: `server` accepted from `listener`.
struct LoopbackPair {
  // `clientSegment` > 0: the client offers that segment size, as a link
  // with a 1500-byte MTU would.
  explicit LoopbackPair(int clientSegment = 0) {
    platform::WSADATA data{};
    started = platform::WSAStartup(platform::MakeWord(1, 1), &data) == 0;
    listener = platform::socket(platform::kAfInet, platform::kSockStream, 0);
    platform::sockaddr_in address{};
    address.sin_family = platform::kAfInet;
    address.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
    const auto* any = reinterpret_cast<const platform::sockaddr*>(&address);
    if (platform::bind(listener, any, sizeof address) != 0) return;
    if (platform::listen(listener, 1) != 0) return;
    platform::socklen_t length = sizeof address;
    platform::getsockname(listener, reinterpret_cast<platform::sockaddr*>(&address), &length);
    client = platform::socket(platform::kAfInet, platform::kSockStream, 0);
    if (clientSegment > 0 &&
        ::setsockopt(client, IPPROTO_TCP, TCP_MAXSEG, &clientSegment, sizeof clientSegment) != 0) {
      return;
    }
    if (platform::connect(client, any, sizeof address) != 0) return;
    server = platform::accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (auto s : {server, client, listener}) {
      if (s != platform::INVALID_SOCKET) platform::closesocket(s);
    }
    if (started) platform::WSACleanup();
  }
  bool started = false;
  platform::SOCKET listener = platform::INVALID_SOCKET;
  platform::SOCKET client = platform::INVALID_SOCKET;
  platform::SOCKET server = platform::INVALID_SOCKET;
};

TEST(SendMore, HeldOnlyWhereTheBufferDwarfsWhatCanBeHeld) {
  // A small send buffer (4096 asked, the system doubles it): a held segment
  // that filled most of it, with nothing in flight to push it, would keep
  // the wait for writability from ever ending. At most one segment is held,
  // so on a link with small segments even a long message may be.
  constexpr int kDefault = 0, kSmall = 4096, kLinkSegment = 1400, kLoopbackSegment = 0;
  struct Case {
    int segment;
    int buffer;
    size_t bytes;
    int flag;
  };
  const Case cases[] = {
      {kLoopbackSegment, kDefault, 14500, platform::kSendMore},
      {kLoopbackSegment, kDefault, 307200, platform::kSendMore},
      {kLoopbackSegment, kSmall, 14500, 0},
      {kLoopbackSegment, kSmall, 2500, 0},
      {kLoopbackSegment, kSmall, 1500, platform::kSendMore},
      {kLinkSegment, kSmall, 14500, platform::kSendMore},
      {kLinkSegment, kSmall, 307200, platform::kSendMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "segment " << c.segment << ", buffer " << c.buffer << ", "
                                    << c.bytes << " bytes");
    LoopbackPair pair(c.segment);
    ASSERT_NE(pair.server, platform::INVALID_SOCKET);
    if (c.buffer != kDefault) {
      ASSERT_EQ(::setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &c.buffer, sizeof c.buffer), 0);
    }
    EXPECT_EQ(platform::SendMoreFlag(pair.server, c.bytes), c.flag);
  }
  EXPECT_EQ(platform::SendMoreFlag(platform::INVALID_SOCKET, 100), 0);
}

TEST(SendMore, PiecesHeldBackArriveWholeOnceTheLastIsSent) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, platform::INVALID_SOCKET);
  ASSERT_TRUE(platform::SetNoDelay(pair.server));
  std::vector<uint8_t> message(14437);
  std::iota(message.begin(), message.end(), uint8_t{7});
  const int more = platform::SendMoreFlag(pair.server, message.size());
  ASSERT_EQ(more, platform::kSendMore);
  for (size_t position = 0; position < message.size();) {
    const size_t piece = std::min<size_t>(1500, message.size() - position);
    const bool last = position + piece == message.size();
    const int sent = platform::send(pair.server, message.data() + position,
                                    static_cast<int>(piece), last ? 0 : more);
    ASSERT_GT(sent, 0);
    position += static_cast<size_t>(sent);
  }
  std::vector<uint8_t> received(message.size());
  EXPECT_EQ(platform::ReceiveWithin(pair.client, received, std::chrono::seconds(10)),
            static_cast<int>(message.size()));
  EXPECT_EQ(received, message);
}

}  // namespace
