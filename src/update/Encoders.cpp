#include "update/Encoders.h"

namespace quillora {

namespace {
RawEncoder& Raw() {
  static RawEncoder raw;
  return raw;
}

HextileEncoder& Hextile() {
  static HextileEncoder hextile;
  return hextile;
}
}  // namespace

EncoderRegistry::EncoderRegistry() {
  table.fill(&Raw());
  table[kEncodingHextile] = &Hextile();
}

void EncoderRegistry::Register(uint8_t encoding, Encoder& encoder) { table[encoding] = &encoder; }

const EncoderRegistry& StandardEncoders() {
  static const EncoderRegistry standard;
  return standard;
}

ConnectionEncoder::ConnectionEncoder(const EncoderRegistry& encoders) : registry(&encoders) {}

Encoder* ConnectionEncoder::For(uint8_t encoding) {
  Encoder& registered = registry->For(encoding);
  if (registered.Shared()) return &registered;
  for (const auto& [from, instance] : own) {
    if (from == &registered) return instance.get();
  }
  std::unique_ptr<Encoder> instance = registered.NewInstance();
  if (!instance) return nullptr;
  own.emplace_back(&registered, std::move(instance));
  return own.back().second.get();
}

}  // namespace quillora
