// The TCP kind of stream over a socket pair: Interrupt from another thread
// ends a blocked read and leaves the descriptor open until Close, and once
// Close has given the number back an Interrupt never reaches the socket that
// took it next.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "connection/TcpStream.h"

namespace quillora::test {
namespace {

struct SocketPair {
  SocketPair() { ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }
  ~SocketPair() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The first end, handed over to a stream that closes it.
  int Hand() { return std::exchange(fds[0], -1); }
  bool ok = false;
  int fds[2] = {-1, -1};
};

bool Open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(TcpStream, InterruptEndsABlockedReadAndKeepsTheDescriptorUntilClose) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok);
  const int fd = pair.Hand();
  TcpStream stream(fd);
  int read = 1;
  std::thread reader([&] {
    std::array<uint8_t, 4> buffer{};
    read = stream.Read(buffer);  // nothing comes: only the interrupt ends it
  });
  // Whether the reader already waits or not, it sees the end.
  stream.Interrupt();
  reader.join();
  EXPECT_EQ(read, 0);
  const std::array<uint8_t, 1> byte{7};
  EXPECT_EQ(stream.WriteAll(byte, false), kStreamFailed);
  EXPECT_TRUE(Open(fd));
  stream.Close();
  EXPECT_FALSE(Open(fd));
}

TEST(TcpStream, InterruptAfterCloseLeavesTheNextSocketWithThatNumberAlone) {
  SocketPair first;
  ASSERT_TRUE(first.ok);
  const int fd = first.Hand();
  TcpStream stream(fd);
  stream.Close();
  // The system hands out the lowest free number: the next pair takes it.
  SocketPair next;
  ASSERT_TRUE(next.ok);
  ASSERT_EQ(next.fds[0], fd);
  stream.Interrupt();
  ASSERT_EQ(::write(next.fds[1], "x", 1), 1);
  char got = 0;
  EXPECT_EQ(::recv(next.fds[0], &got, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(::write(next.fds[0], "y", 1), 1);
}

}  // namespace
}  // namespace quillora::test
