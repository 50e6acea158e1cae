// Failures that tests inject into the platform layer. Every switch is off in
// the program; a test turns one on, exercises the path and turns it off.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

struct Faults {
  std::atomic<bool> wsaStartup{false};    // WSAStartup fails
  std::atomic<bool> wsaCleanup{false};    // WSACleanup fails
  std::atomic<bool> socketCreate{false};  // socket() fails
  std::atomic<bool> hostName{false};      // gethostname() fails
  std::atomic<bool> hostLookup{false};    // gethostbyname() finds nothing
  std::atomic<bool> escape{false};        // ExtEscape(GETRAWFRAMEBUFFER) returns 0
  std::atomic<bool> getDC{false};         // GetDC() returns no device context
  std::atomic<int> formatCode{-1};        // >= 0: the escape reports this format code
  std::atomic<bool> threadCreate{false};  // CreateThread fails
  std::atomic<bool> x11ShmAttach{false};  // the X server cannot attach the shared memory
  // > 0: each send call takes at most this many bytes, as a send may
  std::atomic<int> sendLimit{0};
  // > 0: the n-th thread creation from now fails, once (1: the next one).
  std::atomic<int> threadCreateFailsAt{0};
  // The next acceptFailures accepts fail at once with the system error
  // acceptErrno (an errno value), leaving any pending connection queued.
  std::atomic<int> acceptFailures{0};
  std::atomic<int> acceptErrno{0};
  // > 0: the n-th send call from now fails with a connection reset, once
  // (1: the next one); it sends nothing.
  std::atomic<int> sendFailsAt{0};
  // Told of every send call: the socket, the length asked for, the result.
  std::atomic<void (*)(int socket, int length, int result)> sendObserver{nullptr};

  // DirectDraw. A result other than 0 is what the call returns instead.
  std::atomic<bool> ddrawMissing{false};       // LoadLibraryW(L"ddraw.dll") finds nothing
  std::atomic<bool> ddrawEntryMissing{false};  // GetProcAddressW finds no DirectDrawCreate
  std::atomic<int32_t> ddrawCreateResult{0};
  std::atomic<int32_t> cooperativeLevelResult{0};
  std::atomic<int32_t> createSurfaceResult{0};
  std::atomic<bool> surfaceLock{false};  // every Lock fails
  // > 0: the n-th Lock from now fails, once (1: the next one).
  std::atomic<int> surfaceLockFailsAt{0};
  // > 0: what a Lock reports as dwWidth / dwHeight instead of the device's size.
  std::atomic<uint32_t> surfaceWidth{0};
  std::atomic<uint32_t> surfaceHeight{0};
  // GDI.
  std::atomic<bool> clipBox{false};     // GetClipBox fails
  std::atomic<bool> dibSection{false};  // CreateDIBSection makes no bitmap
  // Registry. A failing call returns ERROR_ACCESS_DENIED and changes nothing.
  // > 0: the n-th RegSetValueExW from now fails, once (1: the next one).
  std::atomic<int> regValueWriteFailsAt{0};
  std::atomic<bool> regCreateKey{false};  // every RegCreateKeyExW fails
  std::atomic<bool> regOpenKey{false};    // every RegOpenKeyExW fails
  // File system.
  std::atomic<bool> fsNoOpenat2{false};  // resolve by the openat walk, as without openat2
  std::atomic<bool> fsNoTmpfile{false};  // pending files are named, as where O_TMPFILE fails
  // > 0: each write call under WriteFile takes at most this many bytes, as a write may
  std::atomic<int> fsWriteLimit{0};
  // > 0: the n-th WriteFile from now and every one after it fail, as on a disk
  // that has filled up: each writes half its bytes, then fails with the errno
  // fsWriteErrno (0: ENOSPC).
  std::atomic<int> fsWriteFailsFrom{0};
  std::atomic<int> fsWriteErrno{0};
  // > 0: the n-th ReadFile from now and every one after it fail before reading
  // anything, with the errno fsReadErrno (0: EIO).
  std::atomic<int> fsReadFailsFrom{0};
  std::atomic<int> fsReadErrno{0};
  // Dialogs.
  std::atomic<bool> menuBar{false};        // SHCreateMenuBar fails
  std::atomic<bool> initDialog{false};     // SHInitDialog fails
  std::atomic<bool> windowTitle{false};    // SetWindowTextW on a dialog fails
  std::atomic<bool> listAddString{false};  // LB_ADDSTRING answers LB_ERRSPACE

  // Live objects of the layer, counted up as they are made and down as they
  // are given back, so that tests can check that nothing was kept. Reset
  // leaves them alone: they count what exists.
  std::atomic<int> directDrawObjects{0};
  std::atomic<int> directDrawSurfaces{0};
  std::atomic<int> screenContexts{0};  // GetDC contexts not yet released
  std::atomic<int> memoryContexts{0};
  std::atomic<int> bitmaps{0};

  void Reset();
  // For the layer: whether this thread creation is to fail.
  bool ThreadCreateFails();
  // For the layer: true (and one fewer left) when this accept is to fail.
  bool TakeAcceptFailure();
  // For the layer: whether this send is to fail.
  bool SendFails();
  // For the layer: whether this surface lock is to fail.
  bool SurfaceLockFails();
  // For the layer: whether this registry value write is to fail.
  bool RegValueWriteFails();
  // For the layer: whether this WriteFile / ReadFile is to fail.
  bool FsWriteFails();
  bool FsReadFails();
};

Faults& faults();

}  // namespace platform
