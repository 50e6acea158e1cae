#include "ByteSource.h"

#include <algorithm>

namespace quillora::rfbclient {

bool BufferSource::ReadExact(std::span<uint8_t> out) {
  if (out.size() > Remaining()) {
    position_ = data_.size();
    return false;
  }
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
  position_ += out.size();
  return true;
}

bool RecordingSource::ReadExact(std::span<uint8_t> out) {
  if (!inner_.ReadExact(out)) {
    return false;
  }
  record_.insert(record_.end(), out.begin(), out.end());
  return true;
}

}  // namespace quillora::rfbclient
