/*
 * Implements the shared test helpers around two blocking resources: a log file on disk and
 * loopback sockets. Log checks reread the file from its start, and waiting for a record means
 * repeating that until enough copies are found. Peer owns one socket descriptor, with -1 meaning
 * none, and its reads share a deadline across as many polls as they need. ServerRunner installs
 * the display and limits before starting the server, then waits for it to listen before taking its
 * port. Its Handshake plays the viewer's part up to the end of ServerInit and hands back the
 * connected Peer.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "auth/VncAuth.h"
#include "log/DebugLog.h"
#include "update/PixelFormat.h"

namespace quillora::test {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The second number in statm is the resident size in pages, hence the multiplication by the page
// size. If the file cannot be read, the result is 0.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

LogCapture::LogCapture() {
  char pattern[] = "/tmp/quillora-log-XXXXXX";
  const int fd = ::mkstemp(pattern);
  // Only the file's unique name is needed, since the log is opened again by path.
  if (fd >= 0) ::close(fd);
  path = pattern;
  gDebugLogFlag = 1;
  DebugOpenPath(path);
}

LogCapture::~LogCapture() {
  // QUILLORA_TEST_SHOW_LOG=1 prints the server's records of each test.
  if (std::getenv("QUILLORA_TEST_SHOW_LOG")) std::fprintf(stderr, "%s", Text().c_str());
  DebugClose();
  std::remove(path.c_str());
}

std::string LogCapture::Text() const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moving on by one character, not by the length of the part, finds "aa" twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

size_t LogCapture::Count(const std::string& record) const { return Occurrences(Text(), record); }

bool LogCapture::WaitFor(const std::string& record, size_t times,
                         std::chrono::milliseconds limit) const {
  // More copies than asked for also satisfy the wait, so a record written in quick succession is
  // not missed between polls.
  return Eventually([&] { return Count(record) >= times; }, limit);
}

namespace {
// -1 when the socket could not be made or bound.
int LoopbackSocket(const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a source the socket stays unbound, and the system picks the local address when it
  // connects.
  if (fd < 0 || source == nullptr) return fd;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  // The port in the address is left at zero, so the system chooses a free one and only the source
  // address is fixed.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

std::optional<Peer> Peer::Connect(uint16_t port, std::chrono::milliseconds limit) {
  return ConnectFrom(nullptr, port, limit);
}

std::optional<Peer> Peer::ConnectFrom(const char* source, uint16_t port,
                                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each attempt gets a new socket, because the state of one whose connect failed is not
    // dependable. The time is checked after the attempt, so even a zero limit tries once.
    const int fd = LoopbackSocket(source);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return Peer(fd);
    ::close(fd);
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    ::usleep(10000);
  }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Peer::Peer(Peer&& other) noexcept : descriptor(other.descriptor) { other.descriptor = -1; }

Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor = other.descriptor;
    other.descriptor = -1;
  }
  return *this;
}

Peer::~Peer() { Close(); }

void Peer::Close() {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

bool Peer::Send(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the data, so the loop continues from what went out.
    // MSG_NOSIGNAL turns a connection closed by the server into a failed call instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {
// -1 error or end, 0 timed out, else bytes read.
ssize_t ReadSome(int fd, uint8_t* into, size_t n, std::chrono::steady_clock::time_point end) {
  // The cast drops fractions, so 0.9 ms left becomes 0 and counts as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  pollfd pfd{fd, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
  if (ready <= 0) return ready < 0 ? -1 : 0;
  const ssize_t got = ::recv(fd, into, n, 0);
  // A recv of 0 is the end of the stream; it is mapped to -1 so that 0 keeps the single meaning of
  // a timeout.
  return got <= 0 ? -1 : got;
}
}  // namespace

std::optional<Bytes> Peer::Read(size_t n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Bytes out(n);
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ReadSome(descriptor, out.data() + have, n - have, end);
    // Bytes already received are dropped with the buffer, so after a failed read the stream
    // position is no longer known to the caller.
    if (got <= 0) return std::nullopt;
    have += static_cast<size_t>(got);
  }
  return out;
}

bool Peer::ClosedByServer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  uint8_t sink[65536];
  for (;;) {
    const ssize_t got = ReadSome(descriptor, sink, sizeof sink, end);
    // A reset connection counts as closed too. Data that keeps arriving does not extend the
    // deadline.
    if (got < 0) return true;
    if (got == 0) return false;
  }
}

bool Peer::Silent(std::chrono::milliseconds limit) {
  pollfd pfd{descriptor, POLLIN, 0};
  // Nothing is consumed here. A closed stream also makes poll report an event, so it is not
  // mistaken for silence.
  return ::poll(&pfd, 1, static_cast<int>(limit.count())) == 0;
}

ServerLimits TestLimits() {
  ServerLimits limits;
  limits.anyPort = true;
  return limits;
}

ServerRunner::ServerRunner(ServerSettings newSettings, int width, int height,
                           const ServerLimits& limits)
    : settings(std::move(newSettings)),
      device(std::make_shared<platform::VirtualDevice>(width, height)),
      server(std::make_unique<VNCServer>()) {
  // Recording and the current display are set before Start, so the server finds this device in
  // place when it begins.
  device->SetRecording(true);
  platform::SetCurrentDisplay(device);
  server->SetLimits(limits);
  server->Start(settings, nullptr);
  // A server that never listens does not throw here; Listening() then stays false, which tests
  // should check before using the port.
  listening = Eventually([this] { return server->IsListening(); }, std::chrono::seconds(5));
  port = server->ListenPort();
}

ServerRunner::ServerRunner(std::shared_ptr<platform::DisplayDevice> display,
                           ServerSettings newSettings, const ServerLimits& limits)
    : settings(std::move(newSettings)), server(std::make_unique<VNCServer>()) {
  // The display goes straight to the platform and the device member stays null, which is why
  // Device() would dereference nothing.
  platform::SetCurrentDisplay(std::move(display));
  server->SetLimits(limits);
  server->Start(settings, nullptr);
  listening = Eventually([this] { return server->IsListening(); }, std::chrono::seconds(5));
  port = server->ListenPort();
}

ServerRunner::~ServerRunner() { Stop(); }

void ServerRunner::Stop() {
  // An explicit Stop followed by the destructor reaches the server only once.
  if (stopped) return;
  stopped = true;
  server->Stop();
}

std::optional<Peer> ServerRunner::Handshake(const std::string& version, Bytes* serverInit) {
  // A viewer has its ServerInit a moment before its setup thread ends: one
  // handshake after another from this address could meet the server's limit
  // on setups from one address, so wait for a free place first.
  Eventually([this] {
    return server->SetupCount() < static_cast<size_t>(server->Limits().maxSetupsPerAddress);
  }, std::chrono::seconds(5));
  auto peer = Peer::Connect(Port());
  if (!peer || !peer->Read(12) || !peer->Send(version)) return std::nullopt;
  // In RFB 3.3 the server dictates the security type as a four-byte big-endian number; 1 is None,
  // and its value sits in the last byte.
  const auto type = peer->Read(4);
  if (!type || (*type)[3] != 1) return std::nullopt;
  if (!peer->Send(Bytes{1})) return std::nullopt;
  // The fixed part of ServerInit is 2 + 2 bytes of size, 16 of pixel format and 4 of name length,
  // which puts the length at offsets 20 to 23. Bytes 0, 0, 1, 4 there mean 260 bytes of name.
  // Widening to size_t first keeps a high top byte from overflowing an int when shifted.
  auto header = peer->Read(24);
  if (!header) return std::nullopt;
  const size_t nameLength = size_t{(*header)[20]} << 24 | size_t{(*header)[21]} << 16 |
                            size_t{(*header)[22]} << 8 | (*header)[23];
  auto nameBytes = peer->Read(nameLength);
  if (!nameBytes) return std::nullopt;
  if (serverInit) {
    *serverInit = *header;
    serverInit->insert(serverInit->end(), nameBytes->begin(), nameBytes->end());
  }
  return peer;
}

Bytes SetPixelFormatMessage(const Bytes& format16) {
  // Type 0 and three bytes of padding, then the format.
  Bytes message(4 + format16.size(), 0);
  std::copy(format16.begin(), format16.end(), message.begin() + 4);
  return message;
}

Bytes DefaultFormatWire() {
  const auto wire = kDefaultPixelFormat.ToWire();
  return Bytes(wire.begin(), wire.end());
}

Bytes VncAuthResponse(const Bytes& challenge, const char* password) {
  std::array<uint8_t, kVncAuthChallengeSize> response{};
  // A challenge shorter than the array leaves zeros at its end and a longer one is cut, so the
  // copy stays in bounds. The array is then encrypted in place.
  std::copy_n(challenge.begin(), std::min(challenge.size(), response.size()), response.begin());
  VncAuthEncrypt(response, password);
  return Bytes(response.begin(), response.end());
}

}  // namespace quillora::test
