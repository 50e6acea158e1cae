/*
 * Connects two ends in memory through one shared Link: a write by one end is appended to the queue
 * the other end reads from. One mutex guards both directions, and a single condition variable
 * wakes waiters in either end whenever bytes arrive or an end is interrupted or closed. Reads wait
 * for data or the end of the stream, while writes return at once. Destroying an end closes it, so
 * a peer still waiting is released.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/winsock/Winsock.h"

namespace quillora::test {

// Both ends own this jointly, so it outlives whichever end is destroyed first and the other can
// still drain its queue.
struct MemoryStream::Link {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::array<std::deque<uint8_t>, 2> toward;  // toward[i]: what end i has still to read
  std::array<bool, 2> interrupted{};
  std::array<bool, 2> closed{};
  std::array<std::vector<size_t>, 2> writes;

  bool Stopped(int i) const { return interrupted[i] || closed[i]; }
  // End i reads the end of the stream once what has come is read.
  bool ReadsEnd(int i) const { return Stopped(i) || Stopped(1 - i); }
  // The end of the stream counts as readable; otherwise a reader with an empty queue would wait
  // forever after the peer closed.
  bool Readable(int i) const { return !toward[i].empty() || ReadsEnd(i); }
};

std::pair<std::unique_ptr<MemoryStream>, std::unique_ptr<MemoryStream>> MemoryStream::Pair() {
  auto link = std::make_shared<Link>();
  return {std::unique_ptr<MemoryStream>(new MemoryStream(link, 0)),
          std::unique_ptr<MemoryStream>(new MemoryStream(link, 1))};
}

MemoryStream::~MemoryStream() { Close(); }

namespace {
// Takes what has come, up to the buffer's size.
size_t Take(std::deque<uint8_t>& from, std::span<uint8_t> buffer) {
  // With 5 bytes queued and room for 3, this hands over 3 and leaves 2 for the next read.
  const size_t n = std::min(from.size(), buffer.size());
  std::copy_n(from.begin(), n, buffer.begin());
  from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}
}  // namespace

int MemoryStream::Read(std::span<uint8_t> buffer) {
  std::unique_lock lock(link->mutex);
  if (link->closed[end]) return kStreamFailed;
  if (buffer.empty()) return 0;
  // Bytes queued before the peer stopped are still delivered; 0 follows only when the queue is
  // empty.
  link->changed.wait(lock, [&] { return link->Readable(end); });
  // An interrupted end reads the end at once, as a shut-down socket does.
  if (link->interrupted[end]) return 0;
  return static_cast<int>(Take(link->toward[end], buffer));
}

// The deadline covers the whole call, not each wait. If 4 of 10 bytes have come when it passes,
// the result is 4; an end already closed gives 0, not kStreamFailed.
int MemoryStream::ReadWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(link->mutex);
  size_t received = 0;
  while (received < buffer.size() && !link->closed[end]) {
    if (!link->changed.wait_until(lock, deadline, [&] { return link->Readable(end); })) break;
    if (link->interrupted[end]) break;
    const size_t n = Take(link->toward[end], buffer.subspan(received));
    if (n == 0) break;  // the end of the stream
    received += n;
  }
  return static_cast<int>(received);
}

int MemoryStream::WaitReadable(std::chrono::milliseconds limit) {
  std::unique_lock lock(link->mutex);
  if (link->closed[end]) return kStreamFailed;
  return link->changed.wait_for(lock, limit, [&] { return link->Readable(end); }) ? 1 : 0;
}

bool MemoryStream::WaitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(link->mutex);
  // Waits on ReadsEnd, not Readable, so unread bytes neither satisfy the wait nor delay it.
  return link->changed.wait_for(lock, limit, [&] { return link->ReadsEnd(end); });
}

int MemoryStream::Write(std::span<const uint8_t> data) {
  std::lock_guard lock(link->mutex);
  // Either end stopping fails the write before anything is queued or its size recorded.
  if (link->Stopped(end) || link->Stopped(1 - end)) return kStreamFailed;
  link->writes[end].push_back(data.size());
  link->toward[1 - end].insert(link->toward[1 - end].end(), data.begin(), data.end());
  link->changed.notify_all();
  return static_cast<int>(data.size());
}

int MemoryStream::WriteAll(std::span<const uint8_t> data, bool) { return Write(data); }

PiecesEnd MemoryStream::WritePieces(std::span<const uint8_t> data, const PiecePolicy& policy,
                                    bool) {
  // Ten bytes with a pieceSize of 4 go as 4, 4 and 2. The pieceSize must be above zero, or the
  // loop would not advance.
  for (size_t at = 0; at < data.size(); at += policy.pieceSize) {
    const size_t piece = std::min(policy.pieceSize, data.size() - at);
    if (Write(data.subspan(at, piece)) == kStreamFailed) return PiecesEnd::kWriteFailed;
  }
  return PiecesEnd::kWritten;
}

std::optional<StreamPeer> MemoryStream::Peer() {
  constexpr uint32_t kLoopback = 0x7F000001;
  constexpr uint16_t kPort = 5900;
  return StreamPeer{platform::htonl(kLoopback), kPort};
}

void MemoryStream::Interrupt() {
  std::lock_guard lock(link->mutex);
  link->interrupted[end] = true;
  link->changed.notify_all();
}

void MemoryStream::Close() {
  std::lock_guard lock(link->mutex);
  link->closed[end] = true;
  link->changed.notify_all();
}

std::vector<size_t> MemoryStream::WriteSizes() const {
  std::lock_guard lock(link->mutex);
  return link->writes[end];
}

bool MemoryStream::PeerInterrupted() const {
  std::lock_guard lock(link->mutex);
  return link->Stopped(1 - end);
}

bool MemoryStream::PeerClosed() const {
  std::lock_guard lock(link->mutex);
  return link->closed[1 - end];
}

}  // namespace quillora::test
