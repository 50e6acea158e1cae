// The start every capture test over a display of its own makes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "capture/FrameBuffer.h"
#include "platform/display/DisplayDevice.h"

namespace quillora::test {

// Puts `screen` up as the display, starts `source` on it and takes its first
// frame into `frame`. Call it inside ASSERT_NO_FATAL_FAILURE.
inline void StartOn(std::shared_ptr<platform::DisplayDevice> screen, FrameBuffer& source,
                    const uint16_t*& frame) {
  platform::SetCurrentDisplay(std::move(screen));
  ASSERT_TRUE(source.Init(nullptr));
  ASSERT_TRUE(source.Grab(&frame));
}

}  // namespace quillora::test
