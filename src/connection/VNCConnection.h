// One viewer connection: the socket, the pixel formats, the capture source,
// the settings it was built with and its state flags; the wire primitives and
// the viewer-message handlers both protocol variants share.
//
// Threads: the setup thread constructs and starts it; its own ClientThread
// reads viewer messages; UpdateThread applies pixel formats and sends
// updates; Stop closes it. Flags crossing threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "capture/FrameBuffer.h"
#include "connection/ConnectionLimits.h"
#include "platform/thread/Thread.h"
#include "platform/winsock/Winsock.h"
#include "update/PixelFormat.h"

namespace quillora {

// Client-to-server message types.
enum ClientMessageType : uint8_t {
  CTS_SET_PIXELFORMAT = 0,
  CTS_FIX_COLORMAPENTRIES = 1,
  CTS_SET_ENCODINGS = 2,
  CTS_FRAMEBUFFER_UPDATE_REQUEST = 3,
  CTS_KEY_EVENT = 4,
  CTS_POINTER_EVENT = 5,
  CTS_CLIENT_CUT_TEXT = 6,
  CTS_FILE_TRANSFER = 7,
};

// Security types the server offers.
inline constexpr int32_t kSecurityNone = 1;
inline constexpr int32_t kSecurityVncAuth = 2;

// Every receive of the set-up and handshake gives up after this long, so a
// silent viewer cannot hold the accept loop; every send after this long, so a
// viewer that stops reading cannot hold UpdateThread.
inline constexpr unsigned kSetupReceiveTimeoutMs = 60'000;
inline constexpr unsigned kSendTimeoutMs = 30'000;

class VNCConnection {
 public:
  VNCConnection(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
                const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  VNCConnection(const VNCConnection&) = delete;
  VNCConnection& operator=(const VNCConnection&) = delete;
  // Releases the socket and the source. Each final class's destructor first
  // calls EndClientThread, while its own members and overrides still exist.
  virtual ~VNCConnection();

  virtual bool Start(platform::SOCKET viewer) = 0;
  virtual bool Close() = 0;
  virtual int SendFBUpdate() = 0;
  virtual bool IsActive() = 0;
  virtual bool HandleMessage(uint8_t& type) = 0;

  virtual bool ReadPixelFormatMsg();
  virtual bool ReadFixColourMapEntriesMsg();
  virtual bool ReadEncodingsMsg();
  virtual bool ReadUpdateRequestMsg();
  virtual bool ReadKeyEventMsg();
  virtual bool ReadPointerEventMsg();
  virtual bool ReadClientCutTextMsg();

  // Set by connection setup before Start.
  void SetLimits(const ConnectionLimits& newLimits) { limits = newLimits; }

  // On UpdateThread, before each SendFBUpdate: makes a pending format current.
  void ApplyPixelFormat();

  // Wire primitives. RFB integers are big-endian on the wire.
  int SendData(const void* buffer, int length);
  int ReceiveExact(void* buffer, int length);
  int ReceiveExactWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  bool WriteU8(uint8_t value);
  bool WriteU32(uint32_t value);

  // Read-only views for the server and tests.
  const FrameBuffer& Source() const { return *frameBuffer; }
  PixelFormat CurrentPixelFormat() const { return pixelFormat; }
  bool UpdatesEnabled() const { return updatesEnabled.load(); }
  uint8_t SharedFlag() const { return shared; }

 protected:
  // Closes the connection and waits for ClientThread to end.
  void EndClientThread();
  bool DispatchClientMessage(uint8_t& type);
  bool SendServerInit();
  // Reads and drops `count` bytes in bounded pieces; false when the stream ended.
  bool DiscardExact(uint32_t count);
  bool StartClientThread();
  int ClientThread();
  // Close for both classes: the first call shuts the socket down; later and
  // concurrent calls do nothing.
  bool CloseOnce();

  std::atomic<platform::SOCKET> socket{platform::INVALID_SOCKET};
  std::atomic<uint8_t> updatesEnabled{0};
  uint8_t shared = 0;
  PixelFormat pixelFormat = kDefaultPixelFormat;  // UpdateThread's alone once serving
  PixelFormat pendingPixelFormat = kDefaultPixelFormat;
  std::atomic<uint8_t> pixelFormatPending{0};
  uint8_t buttonMask = 0;
  std::unique_ptr<uint8_t> encoding;
  std::unique_ptr<FrameBuffer> frameBuffer;
  std::atomic<uint8_t> active{0};
  int32_t security;
  std::string password;
  std::string name;
  ConnectionLimits limits;

  // Guards pendingPixelFormat between ClientThread's store and UpdateThread's copy.
  std::mutex pendingMutex;
  // Held for the whole of one outgoing message (an update, a file-transfer
  // reply), so that messages never interleave on the socket.
  std::mutex sendMutex;

 private:
  platform::Thread clientThread_;
  std::atomic<bool> closed_{false};
  // The descriptor stays open, shut down, until destruction: a number closed
  // while another thread is about to send on it could be handed to the next
  // viewer accepted, which would then receive this one's data.
  platform::SOCKET heldSocket_ = platform::INVALID_SOCKET;
};

}  // namespace quillora
