#include "platform/Faults.h"

namespace platform {

void Faults::Reset() {
  wsaStartup = false;
  wsaCleanup = false;
  socketCreate = false;
  hostName = false;
  hostLookup = false;
  escape = false;
  getDC = false;
  formatCode = -1;
  threadCreate = false;
  x11ShmAttach = false;
  sendLimit = 0;
  threadCreateFailsAt = 0;
  acceptFailures = 0;
  acceptErrno = 0;
  sendFailsAt = 0;
  sendObserver = nullptr;
  ddrawMissing = false;
  ddrawEntryMissing = false;
  ddrawCreateResult = 0;
  cooperativeLevelResult = 0;
  createSurfaceResult = 0;
  surfaceLock = false;
  surfaceLockFailsAt = 0;
  surfaceWidth = 0;
  surfaceHeight = 0;
  clipBox = false;
  dibSection = false;
  regValueWriteFailsAt = 0;
  regCreateKey = false;
  regOpenKey = false;
  fsNoOpenat2 = false;
  fsNoTmpfile = false;
  fsWriteLimit = 0;
  fsWriteFailsFrom = 0;
  fsWriteErrno = 0;
  fsReadFailsFrom = 0;
  fsReadErrno = 0;
  menuBar = false;
  initDialog = false;
  windowTitle = false;
  listAddString = false;
}

namespace {
// Takes one from `counter` when it is positive; the value it had, or 0.
int TakeOne(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? n : 0;
}

// Counts `counter` down to 1 and leaves it there: true from the call that
// finds it at 1 on, until it is reset.
bool ReachedOne(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 1 && !counter.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}
}  // namespace

bool Faults::ThreadCreateFails() { return threadCreate || TakeOne(threadCreateFailsAt) == 1; }

bool Faults::TakeAcceptFailure() { return TakeOne(acceptFailures) > 0; }

bool Faults::SendFails() { return TakeOne(sendFailsAt) == 1; }

bool Faults::SurfaceLockFails() { return surfaceLock || TakeOne(surfaceLockFailsAt) == 1; }

bool Faults::RegValueWriteFails() { return TakeOne(regValueWriteFailsAt) == 1; }

bool Faults::FsWriteFails() { return ReachedOne(fsWriteFailsFrom); }

bool Faults::FsReadFails() { return ReachedOne(fsReadFailsFrom); }

Faults& faults() {
  static Faults instance;
  return instance;
}

}  // namespace platform
