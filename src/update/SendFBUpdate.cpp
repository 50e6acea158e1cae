// The framebuffer update sender. Until the encoders land it sends nothing.
#include "connection/VNCv3_3.h"
#include "connection/VNCv3_6.h"

namespace quillora {

int VNCv3_3::SendFBUpdate() { return 0; }

int VNCv3_6::SendFBUpdate() { return 0; }

}  // namespace quillora
