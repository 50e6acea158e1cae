// System calls of the framebuffer and uinput devices, faked: a framebuffer is
// a memory file with the screen info of a console, uinput is a record of the
// requests and events a device was sent.
#pragma once

#include <linux/fb.h>
#include <linux/uinput.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/io/DeviceIo.h"

namespace fbtest {

// One input event without its time, for comparison.
struct Event {
  uint16_t type;
  uint16_t code;
  int32_t value;
  bool operator==(const Event&) const = default;
};

// One ioctl on a uinput descriptor: the value of a bit request, or the
// record a setup request carried.
struct UinputRequest {
  unsigned long request;
  uintptr_t value = 0;
  uinput_setup setup{};
  uinput_abs_setup abs{};
};

class FakeDeviceIo : public platform::DeviceIo {
 public:
  ~FakeDeviceIo() override;

  // A framebuffer at `path`: a memory file of `size` bytes answering the two
  // screen-info requests with `var` and `fix`.
  void AddFramebuffer(const std::string& path, size_t size, const fb_var_screeninfo& var,
                      const fb_fix_screeninfo& fix);
  // The memory file, writable: what the console shows.
  uint8_t* Memory() { return memory; }
  void SetVar(const fb_var_screeninfo& var);
  fb_var_screeninfo Var() const;
  // Requests on the framebuffer that fail with EINVAL.
  void FailFramebufferRequest(unsigned long request);

  // uinput: opening fails with `error` when it is not 0; a request fails.
  void FailUinputOpen(int error);
  void FailUinputRequest(unsigned long request);

  // uinput descriptors in the order they were opened.
  std::vector<int> UinputFds() const;
  int UinputOpenAttempts() const;
  std::vector<UinputRequest> Requests(int fd) const;
  std::vector<Event> Events(int fd) const;
  // Each write as it came.
  std::vector<std::vector<Event>> Writes(int fd) const;
  bool Closed(int fd) const;
  // Framebuffer descriptors and mappings still open.
  size_t OpenFramebuffers() const;
  size_t Mappings() const;
  // The lengths asked for in Map calls.
  std::vector<size_t> MapLengths() const;

  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, uintptr_t argument) override;
  const void* Map(int fd, size_t length) override;
  int Unmap(const void* address, size_t length) override;
  long Write(int fd, const void* data, size_t size) override;

 private:
  static constexpr int kFirstUinputFd = 1000;

  mutable std::mutex mutex;
  std::string framebufferPath;
  int memoryFd = -1;
  size_t memorySize = 0;
  uint8_t* memory = nullptr;
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  std::set<unsigned long> failingFramebufferRequests;
  std::set<int> framebufferFds;
  std::map<const void*, size_t> mappings;
  std::vector<size_t> mapLengths;

  int uinputOpenError = 0;
  int uinputOpenAttempts = 0;
  std::set<unsigned long> failingUinputRequests;
  struct Uinput {
    std::vector<UinputRequest> requests;
    std::vector<std::vector<Event>> writes;
    bool closed = false;
  };
  std::map<int, Uinput> uinputs;
};

}  // namespace fbtest
