// The watches on a device that sees its own changes because the program
// draws on it: each watch adds its notice, and every drawing calls Tell.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/display/DisplayDevice.h"

namespace platform {

class ChangeNotices {
 public:
  ChangeNotices();
  ChangeNotices(const ChangeNotices&) = delete;
  ChangeNotices& operator=(const ChangeNotices&) = delete;

  // A watch whose notice Tell calls until the watch is destroyed.
  std::unique_ptr<ChangeWatch> Add(ChangeNotice notice);
  // Calls every watch's notice on this thread. Without watches it costs one
  // atomic read, so that drawing stays as cheap as it was.
  void Tell();
  // The watches alive.
  size_t Count() const;

 private:
  struct List;
  class Watch;
  // Shared with the watches, which may outlive the device.
  std::shared_ptr<List> list;
};

}  // namespace platform
