#include "FakeDeviceIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/input/Uinput.h"

namespace fbtest {

FakeDeviceIo::~FakeDeviceIo() {
  if (memory != nullptr) munmap(memory, memorySize);
  if (memoryFd >= 0) close(memoryFd);
}

void FakeDeviceIo::AddFramebuffer(const std::string& path, size_t size,
                                  const fb_var_screeninfo& screenVar,
                                  const fb_fix_screeninfo& screenFix) {
  std::lock_guard lock(mutex);
  framebufferPath = path;
  memoryFd = memfd_create("framebuffer", MFD_CLOEXEC);
  memorySize = size;
  if (memoryFd < 0 || ftruncate(memoryFd, static_cast<off_t>(size)) != 0) std::abort();
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd, 0);
  if (address == MAP_FAILED) std::abort();
  memory = static_cast<uint8_t*>(address);
  var = screenVar;
  fix = screenFix;
}

void FakeDeviceIo::SetVar(const fb_var_screeninfo& screenVar) {
  std::lock_guard lock(mutex);
  var = screenVar;
}

fb_var_screeninfo FakeDeviceIo::Var() const {
  std::lock_guard lock(mutex);
  return var;
}

void FakeDeviceIo::FailFramebufferRequest(unsigned long request) {
  std::lock_guard lock(mutex);
  failingFramebufferRequests.insert(request);
}

void FakeDeviceIo::FailUinputOpen(int error) {
  std::lock_guard lock(mutex);
  uinputOpenError = error;
}

void FakeDeviceIo::FailUinputRequest(unsigned long request) {
  std::lock_guard lock(mutex);
  failingUinputRequests.insert(request);
}

std::vector<int> FakeDeviceIo::UinputFds() const {
  std::lock_guard lock(mutex);
  std::vector<int> fds;
  for (const auto& [fd, device] : uinputs) fds.push_back(fd);
  return fds;
}

int FakeDeviceIo::UinputOpenAttempts() const {
  std::lock_guard lock(mutex);
  return uinputOpenAttempts;
}

std::vector<UinputRequest> FakeDeviceIo::Requests(int fd) const {
  std::lock_guard lock(mutex);
  const auto it = uinputs.find(fd);
  return it == uinputs.end() ? std::vector<UinputRequest>{} : it->second.requests;
}

std::vector<std::vector<Event>> FakeDeviceIo::Writes(int fd) const {
  std::lock_guard lock(mutex);
  const auto it = uinputs.find(fd);
  return it == uinputs.end() ? std::vector<std::vector<Event>>{} : it->second.writes;
}

std::vector<Event> FakeDeviceIo::Events(int fd) const {
  std::vector<Event> all;
  for (const auto& write : Writes(fd)) all.insert(all.end(), write.begin(), write.end());
  return all;
}

bool FakeDeviceIo::Closed(int fd) const {
  std::lock_guard lock(mutex);
  const auto it = uinputs.find(fd);
  return it != uinputs.end() && it->second.closed;
}

size_t FakeDeviceIo::OpenFramebuffers() const {
  std::lock_guard lock(mutex);
  return framebufferFds.size();
}

size_t FakeDeviceIo::Mappings() const {
  std::lock_guard lock(mutex);
  return mappings.size();
}

std::vector<size_t> FakeDeviceIo::MapLengths() const {
  std::lock_guard lock(mutex);
  return mapLengths;
}

int FakeDeviceIo::Open(const std::string& path, int flags) {
  std::lock_guard lock(mutex);
  if (path == platform::kUinputPath) {
    ++uinputOpenAttempts;
    if ((flags & O_ACCMODE) != O_WRONLY) std::abort();
    if (uinputOpenError != 0) {
      errno = uinputOpenError;
      return -1;
    }
    const int fd = kFirstUinputFd + static_cast<int>(uinputs.size());
    uinputs[fd];
    return fd;
  }
  if (memoryFd < 0 || path != framebufferPath) {
    errno = ENOENT;
    return -1;
  }
  // The frame memory is only ever read.
  if ((flags & O_ACCMODE) != O_RDONLY) std::abort();
  const int fd = dup(memoryFd);
  framebufferFds.insert(fd);
  return fd;
}

int FakeDeviceIo::Close(int fd) {
  std::lock_guard lock(mutex);
  if (auto it = uinputs.find(fd); it != uinputs.end()) {
    if (it->second.closed) std::abort();
    it->second.closed = true;
    return 0;
  }
  if (framebufferFds.erase(fd) == 0) std::abort();
  return close(fd);
}

int FakeDeviceIo::Ioctl(int fd, unsigned long request, uintptr_t argument) {
  std::lock_guard lock(mutex);
  if (auto it = uinputs.find(fd); it != uinputs.end()) {
    if (it->second.closed) std::abort();
    UinputRequest call{request, argument};
    if (request == UI_DEV_SETUP) {
      std::memcpy(&call.setup, reinterpret_cast<const void*>(argument), sizeof call.setup);
    } else if (request == UI_ABS_SETUP) {
      std::memcpy(&call.abs, reinterpret_cast<const void*>(argument), sizeof call.abs);
    }
    it->second.requests.push_back(call);
    if (failingUinputRequests.contains(request)) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  if (!framebufferFds.contains(fd)) std::abort();
  if (failingFramebufferRequests.contains(request)) {
    errno = EINVAL;
    return -1;
  }
  if (request == FBIOGET_VSCREENINFO) {
    std::memcpy(reinterpret_cast<void*>(argument), &var, sizeof var);
  } else if (request == FBIOGET_FSCREENINFO) {
    std::memcpy(reinterpret_cast<void*>(argument), &fix, sizeof fix);
  } else {
    errno = ENOTTY;
    return -1;
  }
  return 0;
}

const void* FakeDeviceIo::Map(int fd, size_t length) {
  std::lock_guard lock(mutex);
  if (!framebufferFds.contains(fd)) std::abort();
  mapLengths.push_back(length);
  // The kernel maps no more than the frame memory.
  if (length == 0 || length > memorySize) {
    errno = EINVAL;
    return nullptr;
  }
  void* address = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return nullptr;
  mappings[address] = length;
  return address;
}

int FakeDeviceIo::Unmap(const void* address, size_t length) {
  std::lock_guard lock(mutex);
  const auto it = mappings.find(address);
  if (it == mappings.end() || it->second != length) std::abort();
  mappings.erase(it);
  return munmap(const_cast<void*>(address), length);
}

long FakeDeviceIo::Write(int fd, const void* data, size_t size) {
  std::lock_guard lock(mutex);
  auto it = uinputs.find(fd);
  if (it == uinputs.end() || it->second.closed || size % sizeof(input_event) != 0) std::abort();
  std::vector<Event> events;
  const auto* in = static_cast<const input_event*>(data);
  for (size_t i = 0; i < size / sizeof(input_event); ++i) {
    events.push_back({in[i].type, in[i].code, in[i].value});
  }
  it->second.writes.push_back(std::move(events));
  return static_cast<long>(size);
}

}  // namespace fbtest
