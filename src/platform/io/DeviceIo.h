// The system calls through which the framebuffer and uinput devices reach the
// kernel. Tests put their own in place: a memory file that stands for the
// framebuffer, uinput writes captured as records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  // As open(2): a descriptor, or -1 with errno set.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // As the kernel takes it: `argument` is an address or a plain value,
  // whichever the request wants. -1 with errno set on failure.
  virtual int Ioctl(int fd, unsigned long request, uintptr_t argument) = 0;
  // A read-only shared mapping of the first `length` bytes of `fd`; null with
  // errno set on failure.
  virtual const void* Map(int fd, size_t length) = 0;
  virtual int Unmap(const void* address, size_t length) = 0;
  // As write(2).
  virtual long Write(int fd, const void* data, size_t size) = 0;
};

// The real system calls.
std::shared_ptr<DeviceIo> SystemDeviceIo();

// The argument of an ioctl whose request takes an address.
template <typename T>
uintptr_t IoctlAddress(T* object) {
  return reinterpret_cast<uintptr_t>(object);
}

}  // namespace platform
