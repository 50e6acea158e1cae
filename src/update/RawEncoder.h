// The Raw encoder (RFC 6143, 7.7.1): the translated frame as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillora {

// Raw: the translated frame itself is the encoded data. Points *result at it
// and returns width x height x bytesPerPixel. Nothing is copied.
size_t EncodeRaw(const uint8_t* translated, int width, int height, int bytesPerPixel,
                 const uint8_t** result);

}  // namespace quillora
