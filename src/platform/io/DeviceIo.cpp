#include "platform/io/DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

class SystemIo final : public DeviceIo {
 public:
  int Open(const std::string& path, int flags) override {
    return ::open(path.c_str(), flags | O_CLOEXEC);
  }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, uintptr_t argument) override {
    return ::ioctl(fd, request, argument);
  }
  const void* Map(int fd, size_t length) override {
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
  }
  int Unmap(const void* address, size_t length) override {
    return ::munmap(const_cast<void*>(address), length);
  }
  long Write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
};

}  // namespace

std::shared_ptr<DeviceIo> SystemDeviceIo() {
  static const std::shared_ptr<DeviceIo> io = std::make_shared<SystemIo>();
  return io;
}

}  // namespace platform
