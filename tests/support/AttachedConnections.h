// Connections given one end of a socket pair by hand, without a handshake or
// a ClientThread: the test calls HandleMessage itself.
#pragma once

#include <memory>

#include "capture/RawFrameBuffer.h"
#include "connection/TcpStream.h"
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"

namespace quillora::test {

class AttachedV33 : public VNCv3_3 {
 public:
  AttachedV33() : VNCv3_3(5, 1, "", "", std::make_unique<RawFrameBuffer>()) {}
  void Attach(platform::SOCKET s) { AdoptStream(std::make_unique<TcpStream>(s)); }
};

class AttachedV36 : public VNCv3_6 {
 public:
  AttachedV36() : VNCv3_6(5, 1, "", "", std::make_unique<RawFrameBuffer>()) {}
  void Attach(platform::SOCKET s) {
    AdoptStream(std::make_unique<TcpStream>(s));
    active = 1;
  }
};

}  // namespace quillora::test
