// What a client sends to the web port: the first byte chooses the HTTP
// exchange (a request head, answered from a small web root) or the WebSocket
// stream after an upgrade (frames deframed by reads of every kind); the rest
// is the client's bytes. Writes go nowhere.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "connection/ByteStream.h"
#include "web/WebExchange.h"
#include "web/WebSocketStream.h"

namespace {

// The client's bytes, handed out in reads of at most `cut` bytes, so that the
// parsers meet their input split; past its end the stream ends.
class BufferStream final : public quillora::ByteStream {
 public:
  BufferStream(const uint8_t* bytes, size_t count, size_t pieces)
      : data(bytes), size(count), cut(pieces) {}
  int Read(std::span<uint8_t> buffer) override {
    const size_t n = std::min({buffer.size(), size - position, cut});
    std::memcpy(buffer.data(), data + position, n);
    position += n;
    return static_cast<int>(n);
  }
  int ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds) override {
    size_t count = 0;
    while (count < buffer.size()) {
      const int n = Read(buffer.subspan(count));
      if (n <= 0) break;
      count += static_cast<size_t>(n);
    }
    return static_cast<int>(count);
  }
  // Nothing more ever comes once the bytes are used up: a wait then times out.
  int WaitReadable(std::chrono::milliseconds) override { return position < size ? 1 : 0; }
  bool WaitForEnd(std::chrono::milliseconds) override { return position == size; }
  int WriteAll(std::span<const uint8_t> bytes, bool) override {
    return static_cast<int>(bytes.size());
  }
  quillora::PiecesEnd WritePieces(std::span<const uint8_t>, const quillora::PiecePolicy&,
                                  bool) override {
    return quillora::PiecesEnd::kWritten;
  }
  bool MayHoldBack(size_t) override { return false; }
  void SetWriteTimeout(std::chrono::milliseconds) override {}
  void SetNoDelay() override {}
  std::optional<quillora::StreamPeer> Peer() override { return quillora::StreamPeer{}; }
  void Interrupt() override {}
  void Close() override {}

 private:
  const uint8_t* data;
  size_t size;
  size_t cut;
  size_t position = 0;
};

const std::string& Root() {
  static const std::string root = [] {
    const auto folder = fuzzsupport::Scratch() / "webroot";
    std::filesystem::create_directories(folder / "app");
    fuzzsupport::WriteFile(folder / "vnc.html", "<html></html>");
    fuzzsupport::WriteFile(folder / "app" / "ui.js", "let x;");
    return folder.string();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // Reads of 1 to 8 bytes, or whole.
  const size_t cut = (mode >> 1 & 7) == 0 ? size : (mode >> 1 & 7);
  auto stream = std::make_unique<BufferStream>(data + 1, size - 1, cut);
  if ((mode & 1) == 0) {
    (void)quillora::web::AnswerRequest(*stream, Root(), std::chrono::milliseconds(10));
    return 0;
  }
  quillora::web::WebSocketStream socket(std::move(stream), {});
  std::array<uint8_t, 64> buffer{};
  // Each read takes at least one byte of input or ends the stream: bounded.
  for (size_t i = 0; i <= size; ++i) {
    const int n = (i & 1) != 0 ? socket.ReadWithin(std::span(buffer).first(12),
                                                   std::chrono::milliseconds(10))
                               : socket.Read(buffer);
    if (n <= 0 && socket.WaitReadable(std::chrono::milliseconds(0)) == 0) break;
    if (n < 0) break;
  }
  (void)socket.WriteAll(buffer, false);
  return 0;
}
