// One viewer connection: its byte stream, the pixel formats, the capture source,
// the settings it was built with and its state flags; the wire primitives and
// the viewer-message handlers both protocol variants share.
//
// Threads: the setup thread constructs and starts it; its own ClientThread
// reads viewer messages; UpdateThread applies pixel formats, grabs and
// encodes updates; its own sender thread writes them; Stop closes it. Flags
// crossing threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/FrameBuffer.h"
#include "connection/ByteStream.h"
#include "connection/ConnectionLimits.h"
#include "connection/UpdateSender.h"
#include "platform/thread/Thread.h"
#include "platform/winsock/Winsock.h"
#include "update/Encoders.h"
#include "update/FrameCache.h"
#include "update/PixelFormat.h"
#include "update/UpdateRects.h"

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
// viewer that stops reading is given up. (Connection setup's values until it
// takes them from ConnectionLimits; Start applies limits.sendTimeout.)
inline constexpr unsigned kSetupReceiveTimeoutMs = 60'000;
inline constexpr unsigned kSendTimeoutMs = 30'000;

// Test seam: when set, ApplyPixelFormat calls it after taking the pending
// format and before enabling updates, so that tests can widen that step.
// Never set in the program.
inline std::atomic<void (*)()> gApplyPixelFormatSeam{nullptr};

class VNCConnection {
 public:
  VNCConnection(int32_t encodingSetting, int32_t securityType, const std::string& passwordText,
                const std::string& desktopName, std::unique_ptr<FrameBuffer> source);
  VNCConnection(const VNCConnection&) = delete;
  VNCConnection& operator=(const VNCConnection&) = delete;
  // Releases the stream and the source. Each final class's destructor first
  // calls EndClientThread, while its own members and overrides still exist.
  virtual ~VNCConnection();

  // Takes the viewer's stream (after the version exchange), runs the
  // handshake and starts the connection's threads.
  virtual bool Start(std::unique_ptr<ByteStream> viewer) = 0;
  // The same over a connected TCP socket, which the connection then owns.
  bool Start(platform::SOCKET viewer);
  virtual bool Close() = 0;
  // On UpdateThread: grabs the screen and, when an update is due, hands its
  // encoded form (shared through `frames` with viewers of the same format)
  // to this connection's sender. Never waits on the stream.
  virtual int SendFBUpdate(FrameCache& frames) = 0;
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
  // Set by connection setup before Start: what each update carries. In
  // kChanged the source finds the changed tiles of each grab.
  void SetUpdateMode(UpdateMode mode);
  // The stored password could not be read back: no response can match it,
  // so VNC Authentication refuses every viewer.
  void RefuseEveryPassword() { passwordUnusable = true; }
  // What VncAuthCheck compares with: null, which never matches, when unusable.
  const char* UsablePassword() const { return passwordUnusable ? nullptr : password.c_str(); }
  // Set by connection setup before Start: called once the security type has
  // gone out, just before the challenge; false ends the handshake there.
  void SetBeforeChallenge(std::function<bool()> wait) { beforeChallenge = std::move(wait); }
  // How VNC Authentication went: told to connection setup as soon as the
  // response has been judged (or has not come), before the result word.
  enum class PasswordOutcome : uint8_t { Accepted, Refused, NoResponse };
  void SetPasswordObserver(std::function<void(PasswordOutcome)> observe) {
    passwordObserver = std::move(observe);
  }

  // On UpdateThread, before each SendFBUpdate: makes a pending format current.
  void ApplyPixelFormat();

  // Wire primitives. RFB integers are big-endian on the wire. Each is one
  // call of the stream (ReceiveExact one per piece that arrives); a short
  // send or receive closes the connection.
  int SendData(const void* buffer, int length);
  int ReceiveExact(void* buffer, int length);
  int ReceiveExactWithin(std::span<uint8_t> buffer, std::chrono::milliseconds limit);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  [[nodiscard]] bool WriteU8(uint8_t value);
  [[nodiscard]] bool WriteU32(uint32_t value);

  // Read-only views for the server and tests.
  const FrameBuffer& Source() const { return *frameBuffer; }
  bool UpdatesEnabled() const { return updatesEnabled.load() != 0; }
  uint8_t SharedFlag() const { return shared; }
  // The previous update has been handed to the sender and not yet written.
  bool UpdateGoingOut() const { return sender.Busy(); }

 protected:
  // Closes the connection and waits for ClientThread and the sender to end.
  void EndClientThread();
  bool DispatchClientMessage(uint8_t& type);
  [[nodiscard]] bool SendServerInit();
  // The security step's wait before the challenge; false (the connection
  // closed) when the handshake is to end there.
  [[nodiscard]] bool WaitBeforeChallenge();
  // A send of the handshake (`what`) failed or fell short: the stream is
  // broken, so the connection is closed at once, with a record.
  bool HandshakeSendFailed(const wchar_t* what);
  void TellPassword(PasswordOutcome outcome) {
    if (passwordObserver) passwordObserver(outcome);
  }
  // Reads and drops `count` bytes in bounded pieces; false when the stream ended.
  bool DiscardExact(uint32_t count);
  // Start's first step: the connection owns `viewer` from here.
  void AdoptStream(std::unique_ptr<ByteStream> viewer);
  // Starts the sender, which writes each update with `write`, and
  // ClientThread; both or neither.
  bool StartClientThread(UpdateSender::Write write);
  int ClientThread();
  // Close for both classes: the first call interrupts the stream; later and
  // concurrent calls do nothing.
  bool CloseOnce();
  // How a class writes its updates. Both build the message alike and write
  // it through WriteUpdate; they differ in these choices alone.
  struct UpdatePolicy {
    // The pixel data in pieces, each waiting for room (VNCv3_3); null: in one
    // write after the header (VNCv3_6), none once the connection has closed.
    const PiecePolicy* pieces = nullptr;
    // Recorded when the header does not go out whole; null: no record.
    const wchar_t* headerFailure = nullptr;
    // "#40": the size of the pixel data, recorded before it goes out.
    bool recordSize = false;
  };
  // On the sender's thread: one update, header and pixel data, as one whole
  // message under sendMutex. True when all of it went out; otherwise the
  // connection is closed.
  bool WriteUpdate(const EncodedUpdate& update, const UpdatePolicy& policy);
  // On UpdateThread, one step under stateMutex: when updates are enabled,
  // sets `inProgress` (when given) and grabs the screen into `frame`. True
  // when an update is due: the screen changed, or fewer than six went out.
  // A SetPixelFormat taken after this step cannot be followed by screen
  // contents that then go out in the older format.
  [[nodiscard]] bool TakeDueFrame(int32_t updateCount, const uint16_t** frame,
                    std::atomic<uint8_t>* inProgress);
  // On UpdateThread, after a due TakeDueFrame: the grabbed frame encoded by
  // the connection's encoder, whole or (in kChanged, once the viewer has a
  // whole picture in its format) its changed tiles; null when nothing could
  // be encoded.
  std::shared_ptr<const EncodedUpdate> EncodeDueFrame(FrameCache& frames, const uint16_t* frame,
                                                      int32_t updateCount);

  // The viewer's stream while the connection is open; null once Close has
  // begun. The object itself stays (ownStream) until the connection is
  // destroyed, so a thread that took the pointer just before a Close still
  // writes to a live, interrupted stream.
  std::atomic<ByteStream*> stream{nullptr};
  std::atomic<uint8_t> updatesEnabled{0};
  uint8_t shared = 0;
  PixelFormat pixelFormat = kDefaultPixelFormat;  // written under stateMutex on UpdateThread
  PixelFormat pendingPixelFormat = kDefaultPixelFormat;
  std::atomic<uint8_t> pixelFormatPending{0};
  uint8_t buttonMask = 0;
  std::unique_ptr<uint8_t> encoding;
  ConnectionEncoder encoders;  // on UpdateThread: the encoder for *encoding
  std::unique_ptr<FrameBuffer> frameBuffer;
  std::atomic<uint8_t> active{0};
  int32_t security;
  std::string password;
  bool passwordUnusable = false;
  std::function<bool()> beforeChallenge;
  std::function<void(PasswordOutcome)> passwordObserver;
  std::string name;
  ConnectionLimits limits;
  // The viewer has chosen its format: by SetPixelFormat, or by asking for an
  // update before any, which keeps the server's (under stateMutex).
  bool formatChosen = false;
  UpdateMode updateMode = UpdateMode::kScreen;
  // On UpdateThread: the next update is whole, as the viewer's picture in
  // its current format is not (a format has just been applied).
  bool wholeNext = false;
  // On UpdateThread, kept from pass to pass; the frame cache reads the
  // rectangles of this pass's update until the next pass begins.
  std::vector<UpdateRect> changedRects;
  TileRuns tileRuns;

  // The per-connection lock of the pixel-format hand-over and the update
  // sender's test: ReadPixelFormatMsg's store, ApplyPixelFormat's copy and
  // the sender's test of updatesEnabled (with VNCv3_6's raising of
  // updateInProgress) are each one step under it. Held only briefly, never
  // across a send.
  mutable std::mutex stateMutex;
  // Held for the whole of one outgoing message (an update, a file-transfer
  // reply), so that messages never interleave on the stream.
  std::mutex sendMutex;
  UpdateSender sender;

 private:
  // Each thread of the connection calls this as its last step.
  void ThreadEnded();

  platform::Thread clientThread;
  std::unique_ptr<ByteStream> ownStream;
  // Guards the hand-back of what the stream holds: `closed` and the thread
  // counts.
  std::mutex descriptorMutex;
  bool closed = false;
  // After Close the stream stays open, interrupted, while a thread of the
  // connection may still use it: a socket closed while another thread is
  // about to send on its number could see that number handed to the next
  // viewer accepted, which would then receive this one's data. Its Close
  // comes when the connection's threads have ended, or at destruction.
  bool threadsStarted = false;
  int threadsRunning = 0;
};

}  // namespace quillora
