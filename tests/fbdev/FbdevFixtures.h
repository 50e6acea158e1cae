// Fake framebuffer consoles: the screen info of a console and a test picture
// painted into its memory file in the console's own pixel format.
#pragma once

#include <linux/fb.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "FakeDeviceIo.h"

namespace fbtest {

inline constexpr const char* kFramebufferPath = "/dev/fb-test";

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

// A picture that differs from pixel to pixel and, at every pixel, from the
// pictures of other numbers.
inline Rgb PatternColour(int pattern, int x, int y) {
  return {static_cast<uint8_t>(x * 7 + y * 3 + pattern * 50),
          static_cast<uint8_t>((x * 3) ^ (y * 11) ^ (pattern * 17)),
          static_cast<uint8_t>(x + y * 5 + pattern * 91)};
}

struct Bits {
  uint32_t offset, length;
  uint32_t Mask() const { return ((1u << length) - 1u) << offset; }
};

struct Console {
  std::string name;
  uint32_t bpp;
  Bits red, green, blue;
  uint32_t xres, yres;
  uint32_t lineLength;
  uint32_t yresVirtual;
  uint32_t memoryLength;  // smem_len
  uint32_t xoffset = 0, yoffset = 0;
  uint32_t type = FB_TYPE_PACKED_PIXELS;

  // Memory bits that no channel uses hold this, which nothing may show.
  static constexpr uint32_t kUnusedBits = 0x77777777;
  static constexpr uint8_t kFiller = 0xA5;

  static Console Make(std::string name, uint32_t bpp, Bits r, Bits g, Bits b, uint32_t w,
                      uint32_t h, uint32_t line) {
    return {std::move(name), bpp, r, g, b, w, h, line, h, line * h};
  }
  static Console Rgb565(std::string name, uint32_t w, uint32_t h, uint32_t line) {
    return Make(std::move(name), 16, {11, 5}, {5, 6}, {0, 5}, w, h, line);
  }
  static Console Xrgb(std::string name, uint32_t w, uint32_t h, uint32_t line) {
    return Make(std::move(name), 32, {16, 8}, {8, 8}, {0, 8}, w, h, line);
  }
  static Console Xbgr(std::string name, uint32_t w, uint32_t h, uint32_t line) {
    return Make(std::move(name), 32, {0, 8}, {8, 8}, {16, 8}, w, h, line);
  }
  static Console Bgr24(std::string name, uint32_t w, uint32_t h, uint32_t line) {
    return Make(std::move(name), 24, {16, 8}, {8, 8}, {0, 8}, w, h, line);
  }
  static Console Rgb24(std::string name, uint32_t w, uint32_t h, uint32_t line) {
    return Make(std::move(name), 24, {0, 8}, {8, 8}, {16, 8}, w, h, line);
  }

  Console& Virtual(uint32_t rows) {
    yresVirtual = rows;
    memoryLength = lineLength * rows;
    return *this;
  }
  Console& Pan(uint32_t x, uint32_t y) {
    xoffset = x;
    yoffset = y;
    return *this;
  }
  // As drivers that leave smem_len unset report it.
  Console NoSmemLength() const {
    Console copy = *this;
    copy.memoryLength = 0;
    return copy;
  }

  bool Is565() const { return bpp == 16; }

  fb_var_screeninfo Var() const {
    fb_var_screeninfo var{};
    var.xres = xres;
    var.yres = yres;
    var.xres_virtual = lineLength / (bpp / 8 ? bpp / 8 : 1);
    var.yres_virtual = yresVirtual;
    var.xoffset = xoffset;
    var.yoffset = yoffset;
    var.bits_per_pixel = bpp;
    var.red = {red.offset, red.length, 0};
    var.green = {green.offset, green.length, 0};
    var.blue = {blue.offset, blue.length, 0};
    return var;
  }
  fb_fix_screeninfo Fix() const {
    fb_fix_screeninfo fix{};
    std::strncpy(fix.id, "fake", sizeof fix.id);
    fix.smem_len = memoryLength;
    fix.type = type;
    fix.visual = FB_VISUAL_TRUECOLOR;
    fix.line_length = lineLength;
    return fix;
  }

  // A framebuffer of this console whose memory file has `fileSize` bytes
  // (by default what the console's screen info says), all filler.
  void Install(FakeDeviceIo& io, size_t fileSize = 0) const {
    if (fileSize == 0) fileSize = memoryLength != 0 ? memoryLength : lineLength * yresVirtual;
    io.AddFramebuffer(kFramebufferPath, fileSize, Var(), Fix());
    std::memset(io.Memory(), kFiller, fileSize);
  }

  // The memory value of a colour: each channel's top bits in its place.
  uint32_t Pack(Rgb c) const {
    auto place = [](uint8_t value, Bits bits) {
      return (uint32_t{value} >> (8 - bits.length)) << bits.offset;
    };
    const uint32_t used = red.Mask() | green.Mask() | blue.Mask();
    const uint32_t all = bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1u;
    return place(c.r, red) | place(c.g, green) | place(c.b, blue) | (kUnusedBits & all & ~used);
  }

  // The colour a 24-bit copy shows for `c`: what the memory keeps of it,
  // widened to 8 bits by repeating the top bits.
  Rgb Shown(Rgb c) const {
    auto widen = [](uint8_t value, uint32_t length) {
      const uint32_t kept = value >> (8 - length);
      const uint32_t wide = kept << (8 - length);
      return static_cast<uint8_t>(wide | (wide >> length));
    };
    return {widen(c.r, red.length), widen(c.g, green.length), widen(c.b, blue.length)};
  }

  // Paints picture `pattern` on the visible screen at the current offsets.
  void Paint(FakeDeviceIo& io, int pattern) const {
    const uint32_t step = bpp / 8;
    for (uint32_t y = 0; y < yres; ++y) {
      uint8_t* row = io.Memory() + static_cast<size_t>(yoffset + y) * lineLength + xoffset * step;
      for (uint32_t x = 0; x < xres; ++x) {
        const uint32_t value =
            Pack(PatternColour(pattern, static_cast<int>(x), static_cast<int>(y)));
        std::memcpy(row + x * step, &value, step);
      }
    }
  }
};

}  // namespace fbtest
