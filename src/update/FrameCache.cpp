#include "update/FrameCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "update/Encoders.h"
#include "update/TranslatePixels.h"
#include "wire/Messages.h"

namespace quillora {

namespace {
// Released buffers kept for reuse. Each distinct format of a pass and each
// viewer still writing an older update holds one, so a pass needs as many as
// were out at once before: that many are kept (at least a few, at most
// kMaxSpareBuffers), and a pass after the first few allocates nothing.
constexpr size_t kMinSpareBuffers = 4;
constexpr size_t kMaxSpareBuffers = 16;

struct Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
};

}  // namespace

// Shared with every update handed out, so that a buffer released after the
// cache is gone still has somewhere to go.
class BufferPool {
 public:
  // A buffer of at least `capacity` bytes; none when memory ran out. Its
  // contents are whatever was there: every byte sent is written first.
  Buffer Take(size_t capacity) {
    {
      std::lock_guard lock(mutex);
      auto best = spare.end();
      for (auto it = spare.begin(); it != spare.end(); ++it) {
        if (it->capacity >= capacity && (best == spare.end() || it->capacity < best->capacity)) {
          best = it;
        }
      }
      if (best != spare.end()) {
        Buffer found = std::move(*best);
        spare.erase(best);
        peakOut = std::max(peakOut, ++out);
        return found;
      }
    }
    Buffer fresh{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[capacity]), capacity};
    if (!fresh.data) return {};
    ++allocations;
    std::lock_guard lock(mutex);
    peakOut = std::max(peakOut, ++out);
    return fresh;
  }

  void Give(Buffer buffer) {
    std::lock_guard lock(mutex);
    --out;
    if (spare.size() < std::clamp(peakOut, kMinSpareBuffers, kMaxSpareBuffers)) {
      spare.push_back(std::move(buffer));
    }
  }

  size_t Allocations() const { return allocations.load(); }

  // The blocks that hold an update handed out and its reference counts: all
  // of one size, kept like the buffers so that a pass allocates nothing once
  // the first few have run.
  void* TakeBlock(size_t size) {
    {
      std::lock_guard lock(mutex);
      if (size == blockSize && !spareBlocks.empty()) {
        void* block = spareBlocks.back();
        spareBlocks.pop_back();
        return block;
      }
    }
    return ::operator new(size);
  }

  void GiveBlock(void* block, size_t size) {
    {
      std::lock_guard lock(mutex);
      if (blockSize == 0) blockSize = size;
      if (size == blockSize && spareBlocks.size() < kMaxSpareBlocks) {
        spareBlocks.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

  BufferPool() {
    spare.reserve(kMaxSpareBuffers);
    spareBlocks.reserve(kMaxSpareBlocks);
  }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool() {
    for (void* block : spareBlocks) ::operator delete(block);
  }

 private:
  static constexpr size_t kMaxSpareBlocks = kMaxSpareBuffers;

  std::mutex mutex;
  std::vector<Buffer> spare;
  size_t out = 0;      // buffers taken and not given back
  size_t peakOut = 0;  // the most taken at once
  std::atomic<size_t> allocations{0};
  std::vector<void*> spareBlocks;
  size_t blockSize = 0;
};

namespace {
// Hands the pool's blocks to std::allocate_shared. Each update's control
// block holds a copy, which keeps the pool alive until the block is back.
template <typename T>
struct BlockAllocator {
  using value_type = T;
  explicit BlockAllocator(std::shared_ptr<BufferPool> owner) : pool(std::move(owner)) {}
  template <typename U>
  BlockAllocator(const BlockAllocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) { return static_cast<T*>(pool->TakeBlock(n * sizeof(T))); }
  void deallocate(T* block, size_t n) { pool->GiveBlock(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const BlockAllocator<U>& other) const {
    return pool == other.pool;
  }
  std::shared_ptr<BufferPool> pool;
};
}  // namespace

namespace {
// An update and the buffer behind it; the last reader to let go gives the
// buffer back.
struct PooledUpdate {
  EncodedUpdate update;
  Buffer buffer;
  std::shared_ptr<BufferPool> pool;
  PooledUpdate() = default;
  PooledUpdate(const PooledUpdate&) = delete;
  PooledUpdate& operator=(const PooledUpdate&) = delete;
  ~PooledUpdate() {
    if (pool && buffer.data) pool->Give(std::move(buffer));
  }
};
}  // namespace

FrameCache::FrameCache() : pool(std::make_shared<BufferPool>()) {}

FrameCache::~FrameCache() = default;

void FrameCache::BeginPass(size_t viewers) {
  entries.clear();
  entries.reserve(viewers);
}

size_t FrameCache::AllocationCount() const { return pool->Allocations(); }

std::shared_ptr<const EncodedUpdate> FrameCache::Encode(std::span<const uint16_t> frame,
                                                        int width, int height,
                                                        const PixelFormat& format,
                                                        uint8_t encoding) {
  return Encode(frame, width, height, format, EncoderFor(encoding));
}

std::shared_ptr<const EncodedUpdate> FrameCache::Encode(std::span<const uint16_t> frame,
                                                        int width, int height,
                                                        const PixelFormat& format,
                                                        Encoder& encoder) {
  return Encode(frame, width, height, {}, format, encoder);
}

std::shared_ptr<const EncodedUpdate> FrameCache::Encode(std::span<const uint16_t> frame,
                                                        int width, int height,
                                                        std::span<const UpdateRect> rects,
                                                        const PixelFormat& format,
                                                        Encoder& encoder) {
  const std::optional<size_t> pixels = FramePixels(frame, width, height);
  if (!CanTranslate(format.bitsPerPixel) || !pixels || rects.size() > kMaxUpdateRects) {
    return nullptr;
  }
  frame = frame.first(*pixels);
  const UpdateRect whole{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
  if (rects.size() == 1 && rects.front() == whole) rects = {};
  for (const UpdateRect& r : rects) {
    if (r.width == 0 || r.height == 0 || r.x + r.width > width || r.y + r.height > height) {
      return nullptr;
    }
  }

  const bool shared = encoder.Shared();
  if (shared) {
    for (const Entry& entry : entries) {
      if (entry.encoder == &encoder && entry.format == format && entry.width == width &&
          entry.height == height && std::ranges::equal(entry.rects, rects) &&
          (entry.frame.data() == frame.data() ||
           std::memcmp(entry.frame.data(), frame.data(), frame.size_bytes()) == 0)) {
        return entry.update;
      }
    }
  }

  size_t capacity = 0;
  if (rects.empty()) {
    capacity = encoder.MaxBytes(width, height, format);
  } else {
    for (const UpdateRect& r : rects) capacity += encoder.MaxBytes(r.width, r.height, format);
    capacity += (rects.size() - 1) * RectangleHeader::kWireSize;
  }
  auto pooled = std::allocate_shared<PooledUpdate>(BlockAllocator<PooledUpdate>(pool));
  pooled->pool = pool;
  pooled->buffer = pool->Take(capacity);
  if (!pooled->buffer.data) return nullptr;
  const std::optional<size_t> size =
      EncodeRects(frame, width, rects, format, encoder, height, {pooled->buffer.data.get(), capacity});
  if (!size) return nullptr;
  ++encodeCount;

  EncodedUpdate& update = pooled->update;
  update.bytes = {pooled->buffer.data.get(), *size};
  update.x = rects.empty() ? 0 : rects.front().x;
  update.y = rects.empty() ? 0 : rects.front().y;
  update.width = rects.empty() ? width : rects.front().width;
  update.height = rects.empty() ? height : rects.front().height;
  update.rectangles = rects.empty() ? 1 : static_cast<int>(rects.size());
  update.announcedEncoding = encoder.Announced();
  std::shared_ptr<const EncodedUpdate> handed(pooled, &pooled->update);
  if (shared) {
    entries.push_back({format, &encoder, width, height, frame, rects, handed});
  }
  return handed;
}

std::optional<size_t> FrameCache::EncodeRects(std::span<const uint16_t> frame, int width,
                                              std::span<const UpdateRect> rects,
                                              const PixelFormat& format, Encoder& encoder,
                                              int height, std::span<uint8_t> out) {
  if (rects.empty()) return encoder.Encode(frame, width, height, format, scratch, out);
  size_t at = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const UpdateRect& r = rects[i];
    if (i > 0) {
      const RectangleHeader header{r.x, r.y, r.width, r.height, encoder.Announced()};
      const auto bytes = header.ToBytes();
      std::memcpy(out.data() + at, bytes.data(), bytes.size());
      at += bytes.size();
    }
    // The encoders take packed frames: the part is copied out row by row. Its
    // tiles are the frame's own, as every part starts on a tile's corner.
    const size_t partPixels = static_cast<size_t>(r.width) * r.height;
    if (partCapacity < partPixels) {
      // Room for the whole frame, so the parts of later passes fit too.
      const size_t room = static_cast<size_t>(width) * static_cast<size_t>(height);
      part.reset(new (std::nothrow) uint16_t[room]);
      partCapacity = part ? room : 0;
      if (!part) return std::nullopt;
    }
    for (int row = 0; row < r.height; ++row) {
      const size_t from = static_cast<size_t>(r.y + row) * static_cast<size_t>(width) + r.x;
      std::memcpy(part.get() + static_cast<size_t>(row) * r.width, frame.data() + from,
                  static_cast<size_t>(r.width) * sizeof(uint16_t));
    }
    const size_t room = encoder.MaxBytes(r.width, r.height, format);
    const std::optional<size_t> written = encoder.Encode(
        {part.get(), partPixels}, r.width, r.height, format, scratch, out.subspan(at, room));
    if (!written) return std::nullopt;
    at += *written;
  }
  return at;
}

}  // namespace quillora
