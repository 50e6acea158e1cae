// Which encoder serves the encoding number a viewer has chosen, and the
// instance each connection uses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "update/Encoder.h"
#include "update/HextileEncoder.h"
#include "update/RawEncoder.h"

namespace quillora {

class EncoderRegistry {
 public:
  // Hextile for 5; Raw for 0 and for every number without an encoder, which
  // the rectangle header must then announce as 0, or the viewer would
  // misread the pixel data.
  EncoderRegistry();

  // Serves `encoding` with `encoder` from now on; it must outlive the
  // registry and every connection that uses it. An encoder that is not shared
  // is never used itself: it makes each connection's instance.
  void Register(uint8_t encoding, Encoder& encoder);

  Encoder& For(uint8_t encoding) const { return *table[encoding]; }

 private:
  std::array<Encoder*, 256> table;
};

// Raw and Hextile, as the server serves them.
const EncoderRegistry& StandardEncoders();

// The standard encoder for `encoding`, shared by every viewer.
inline Encoder& EncoderFor(uint8_t encoding) { return StandardEncoders().For(encoding); }

// The encoder one connection uses for the encoding it has chosen: the
// registry's instance when that is shared, otherwise one of the connection's
// own, made the first time and kept for the connection's life, so that a
// viewer that switches away and back finds its stream where it left it.
//
// Threads: used by the one thread that encodes the connection's updates.
class ConnectionEncoder {
 public:
  explicit ConnectionEncoder(const EncoderRegistry& encoders = StandardEncoders());

  // Null when the connection's own instance could not be made.
  Encoder* For(uint8_t encoding);

 private:
  const EncoderRegistry* registry;
  // Registered encoder and the instance made from it.
  std::vector<std::pair<const Encoder*, std::unique_ptr<Encoder>>> own;
};

}  // namespace quillora
