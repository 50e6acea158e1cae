/*
 * Serves byte reads from memory and records those that succeed through another source.
 */
#include "ByteSource.h"

#include <algorithm>

namespace quillora::rfbclient {

bool BufferSource::ReadExact(std::span<uint8_t> out) {
  if (out.size() > Remaining()) {
    // Using up the rest makes every later non-empty read fail as well.
    position = bytes.size();
    return false;
  }
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
  position += out.size();
  return true;
}

bool RecordingSource::ReadExact(std::span<uint8_t> out) {
  if (!wrapped.ReadExact(out)) {
    return false;
  }
  recorded.insert(recorded.end(), out.begin(), out.end());
  return true;
}

}  // namespace quillora::rfbclient
