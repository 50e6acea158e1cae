/*
 * Presents a Linux framebuffer as a DisplayDevice. OpenFbdevDevice opens the path, reads the
 * screen info, lets Describe check format and geometry, and only then maps the memory; the device
 * it returns owns descriptor and mapping. Raw-buffer queries, surface locks and copies all go
 * through Current, which asks the kernel again and runs the same Describe against the size and
 * mapping length fixed at open, so their pointer arithmetic rests on one set of checks. Key and
 * pointer events take a separate path, straight to the Uinput member.
 */
#include "platform/display/FbdevDevice.h"

#include <fcntl.h>
#include <linux/fb.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/input/Uinput.h"

namespace platform {

namespace {

// Any code but FORMAT_565 tells the raw capture source that the memory is in
// a format it does not read.
constexpr uint16_t kFormatOther = 3;

// Sides beyond this are no screen; it keeps every size an int and every
// product of sizes and strides within 64 bits.
constexpr uint32_t kMaxSide = 32767;

// Reads errno, so it must run before any other call that could change it. In `fail("..." +
// SystemError())` the argument is built before the lambda closes the descriptor.
std::string SystemError() { return std::error_code(errno, std::generic_category()).message(); }

struct Channel {
  uint32_t offset;
  uint32_t length;
  // Offset 11 with length 5 gives 0x1F << 11 = 0xF800. The length must stay below 32 for the shift
  // to be defined; ReadableFormat admits no more than 8.
  uint32_t Mask() const { return ((1u << length) - 1u) << offset; }
  bool operator==(const Channel&) const = default;
};

// Where the visible screen lies in the mapping and how its pixels read.
struct Layout {
  size_t origin;  // bytes from the mapping's start to the visible top-left pixel
  // Bytes from one row to the next, padding included, so it can exceed the width times
  // PixelStep().
  int32_t rowStep;
  int32_t bitsPerPixel;
  Channel red, green, blue;

  int32_t PixelStep() const { return bitsPerPixel / 8; }
  // The depth alone decides, because ReadableFormat lets 16-bit memory through only when its
  // channels are exactly 5-6-5.
  bool Is565() const { return bitsPerPixel == 16; }
};

Channel ChannelOf(const fb_bitfield& field) { return {field.offset, field.length}; }

// 16-bit memory must be 5-6-5; 24- and 32-bit memory must have three 8-bit
// channels on whole bytes, in any order.
bool ReadableFormat(const fb_var_screeninfo& var) {
  const Channel red = ChannelOf(var.red), green = ChannelOf(var.green), blue = ChannelOf(var.blue);
  // Masks and shifts here count bits from the least significant end, so channels stored the other
  // way round are refused.
  if (var.red.msb_right || var.green.msb_right || var.blue.msb_right) return false;
  if (var.bits_per_pixel == 16) {
    return red == Channel{11, 5} && green == Channel{5, 6} && blue == Channel{0, 5};
  }
  if (var.bits_per_pixel != 24 && var.bits_per_pixel != 32) return false;
  for (const Channel& c : {red, green, blue}) {
    if (c.length != 8 || c.offset % 8 != 0 || c.offset + 8 > var.bits_per_pixel) return false;
  }
  // The channels start on whole bytes, so different offsets also mean that they do not overlap. In
  // 32-bit memory the fourth byte is ignored.
  return red.offset != green.offset && red.offset != blue.offset && green.offset != blue.offset;
}

std::string FormatText(const fb_var_screeninfo& var) {
  return std::to_string(var.bits_per_pixel) + " bits per pixel, red " +
         std::to_string(var.red.offset) + "/" + std::to_string(var.red.length) + ", green " +
         std::to_string(var.green.offset) + "/" + std::to_string(var.green.length) + ", blue " +
         std::to_string(var.blue.offset) + "/" + std::to_string(var.blue.length) +
         " (offset/length)";
}

// The layout of a width x height screen as the screen info places it, or
// nothing (and why) when it cannot be read within mapLength bytes.
std::optional<Layout> Describe(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix,
                               size_t mapLength, int width, int height, std::string& why) {
  if (fix.type != FB_TYPE_PACKED_PIXELS) {
    why = "its pixels are not packed (type " + std::to_string(fix.type) + ")";
    return std::nullopt;
  }
  if (!ReadableFormat(var)) {
    why = "unsupported pixel format: " + FormatText(var);
    return std::nullopt;
  }
  const uint64_t pixelStep = var.bits_per_pixel / 8;
  const uint64_t line = fix.line_length;
  // The line length is later stored as an int32_t row step; this bound keeps that cast lossless.
  if (line > INT32_MAX) {
    why = "unusable line length of " + std::to_string(line) + " bytes";
    return std::nullopt;
  }
  // Widened to 64 bits before adding, so a large x offset cannot wrap. A 1366-pixel row at 4 bytes
  // from offset 0 needs 5464 bytes; a line of 5504 passes, and the last 40 bytes are padding.
  const uint64_t rowBytes = (static_cast<uint64_t>(var.xoffset) + width) * pixelStep;
  if (rowBytes > line) {
    why = "a row of " + std::to_string(width) + " pixels from x offset " +
          std::to_string(var.xoffset) + " needs " + std::to_string(rowBytes) +
          " bytes, beyond the line length of " + std::to_string(line);
    return std::nullopt;
  }
  // Counts the rows above the visible screen too, each with its padding. With y offset 1080, 1080
  // rows and 7680 bytes a line, 2160 * 7680 = 16588800 bytes must be mapped.
  const uint64_t needed = line * (static_cast<uint64_t>(var.yoffset) + height);
  if (needed > mapLength) {
    why = std::to_string(height) + " rows from y offset " + std::to_string(var.yoffset) + " of " +
          std::to_string(line) + " bytes need " + std::to_string(needed) +
          " bytes, beyond the frame memory of " + std::to_string(mapLength);
    return std::nullopt;
  }
  // The origin lies below `needed`, which was just found to fit the mapping, so the narrowing to
  // size_t loses nothing.
  return Layout{static_cast<size_t>(var.yoffset * line + var.xoffset * pixelStep),
                static_cast<int32_t>(line),
                static_cast<int32_t>(var.bits_per_pixel),
                ChannelOf(var.red),
                ChannelOf(var.green),
                ChannelOf(var.blue)};
}

// A 5- or 6-bit channel value widened to 8 bits.
uint8_t Widen(uint32_t value, uint32_t length) {
  // Shifts the value to the top of the byte, then fills the gap with its own high bits. For 5
  // bits, 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132; zero stays zero.
  const uint32_t wide = value << (8 - length);
  return static_cast<uint8_t>(wide | (wide >> length));
}

// Takes over an open descriptor and a mapping already checked by OpenFbdevDevice. Pointers handed
// out by RawFrameBuffer and LockSurface go into that mapping and die with the device.
class FbdevDevice final : public DisplayDevice {
 public:
  FbdevDevice(std::shared_ptr<DeviceIo> deviceIo, int deviceFd, const uint8_t* mapping,
              size_t length, int screenWidth, int screenHeight)
      : io(std::move(deviceIo)),
        fd(deviceFd),
        base(mapping),
        mapLength(length),
        width(screenWidth),
        height(screenHeight),
        input(io, screenWidth, screenHeight) {}

  // Unmaps with the length that was mapped. The members are destroyed after this body, `input`
  // before `io`, so the shared I/O object is still there while `input` goes.
  ~FbdevDevice() override {
    (void)io->Unmap(base, mapLength);
    (void)io->Close(fd);
  }

  int Width() const override { return width; }
  int Height() const override { return height; }

  // `info` is filled only after the layout has been read, so a failed call leaves it untouched.
  bool RawFrameBuffer(RawFrameBufferInfo& info) override {
    const auto layout = Current();
    if (!layout) return false;
    info.wFormat = layout->Is565() ? FORMAT_565 : kFormatOther;
    info.wBPP = static_cast<uint16_t>(layout->bitsPerPixel);
    // The cast only satisfies the field's type. The memory is mapped for reading, so nobody may
    // write through this pointer.
    info.pFramePointer = const_cast<uint8_t*>(base + layout->origin);
    info.cxStride = layout->PixelStep();
    info.cyStride = layout->rowStep;
    info.cxPixels = width;
    info.cyPixels = height;
    return true;
  }

  bool HasSurface() const override { return true; }

  // Gives a snapshot: if the console pans afterwards, the pointer still shows the old origin until
  // the surface is locked again.
  bool LockSurface(ScreenMemory& memory) override {
    const auto layout = Current();
    if (!layout) return false;
    memory.pixels = base + layout->origin;
    memory.width = width;
    memory.height = height;
    memory.pixelStep = layout->PixelStep();
    memory.rowStep = layout->rowStep;
    memory.bitsPerPixel = layout->bitsPerPixel;
    memory.redMask = layout->red.Mask();
    memory.greenMask = layout->green.Mask();
    memory.blueMask = layout->blue.Mask();
    return true;
  }

  bool CopyScreen(int copyWidth, int copyHeight, uint8_t* bitmap, int rowLength) override {
    if (bitmap == nullptr || copyWidth <= 0 || copyHeight <= 0) return false;
    // Each bitmap row must hold three bytes a pixel: 1920 columns need 5760. The 64-bit product
    // cannot overflow, and a negative row length fails here as well.
    if (static_cast<int64_t>(rowLength) < 3 * static_cast<int64_t>(copyWidth)) return false;
    const auto layout = Current();
    if (!layout) return false;
    // A request larger than the screen is cut to it; the bitmap's remaining columns and rows keep
    // what they held.
    const int columns = std::min(copyWidth, width);
    const int rows = std::min(copyHeight, height);
    const size_t step = static_cast<size_t>(layout->PixelStep());
    // Frame memory is often uncached: it is read a whole row at a time.
    std::vector<uint8_t> row(static_cast<size_t>(columns) * step);
    for (int y = 0; y < rows; ++y) {
      // Stays inside the mapping because Describe has checked all `height` rows from this origin,
      // and `rows` is no more than that.
      std::memcpy(row.data(), base + layout->origin + static_cast<size_t>(y) * layout->rowStep,
                  row.size());
      // Bottom-up bitmap: with copyHeight 100, screen row 0 goes to bitmap row 99. Counting from
      // copyHeight rather than `rows` keeps the picture at the top even when the screen is
      // shorter.
      uint8_t* out = bitmap + static_cast<size_t>(copyHeight - 1 - y) * rowLength;
      if (layout->Is565()) {
        Convert565(row.data(), columns, out);
      } else {
        ConvertBytes(*layout, row.data(), columns, out);
      }
    }
    return true;
  }

  void KeyEvent(const KeyEventRecord& event) override { input.KeyEvent(event); }
  bool IsKeyDown(uint8_t vk) const override { return input.IsKeyDown(vk); }
  void PointerEvent(const PointerEventRecord& event) override { input.PointerEvent(event); }

 private:
  // The layout as the screen info has it now; nothing when it cannot be read
  // or no longer fits the mapping.
  std::optional<Layout> Current() const {
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (io->Ioctl(fd, FBIOGET_VSCREENINFO, IoctlAddress(&var)) != 0) return std::nullopt;
    if (io->Ioctl(fd, FBIOGET_FSCREENINFO, IoctlAddress(&fix)) != 0) return std::nullopt;
    // The reason is dropped here; callers of Current learn only that the layout cannot be used.
    std::string why;
    return Describe(var, fix, mapLength, width, height, why);
  }

  static void Convert565(const uint8_t* in, int columns, uint8_t* out) {
    for (int x = 0; x < columns; ++x, in += 2, out += 3) {
      // The low byte comes first in memory. Bytes 0x00 0xF8 make 0xF800: blue and green are 0 and
      // red is 31, which widens to 255. The output order is blue, green, red.
      const uint32_t pixel = in[0] | static_cast<uint32_t>(in[1]) << 8;
      out[0] = Widen(pixel & 0x1F, 5);
      out[1] = Widen((pixel >> 5) & 0x3F, 6);
      out[2] = Widen(pixel >> 11, 5);
    }
  }

  // 8-bit channels on whole bytes of a little-endian pixel: each is one byte.
  static void ConvertBytes(const Layout& layout, const uint8_t* in, int columns, uint8_t* out) {
    const size_t step = static_cast<size_t>(layout.PixelStep());
    // A bit offset becomes a byte index: red at 16, green at 8 and blue at 0 are read from bytes
    // 2, 1 and 0.
    const size_t red = layout.red.offset / 8, green = layout.green.offset / 8;
    const size_t blue = layout.blue.offset / 8;
    for (int x = 0; x < columns; ++x, in += step, out += 3) {
      out[0] = in[blue];
      out[1] = in[green];
      out[2] = in[red];
    }
  }

  // Must stay declared before `input`, which is built from it: members are initialised in
  // declaration order, whatever the constructor's list says.
  const std::shared_ptr<DeviceIo> io;
  const int fd;
  const uint8_t* const base;
  const size_t mapLength;
  const int width;
  const int height;
  Uinput input;
};

}  // namespace

std::shared_ptr<DisplayDevice> OpenFbdevDevice(const std::string& path, std::string& error) {
  return OpenFbdevDevice(path, SystemDeviceIo(), error);
}

std::shared_ptr<DisplayDevice> OpenFbdevDevice(const std::string& path,
                                               std::shared_ptr<DeviceIo> io, std::string& error) {
  const int fd = io->Open(path, O_RDONLY);
  if (fd < 0) {
    error = "cannot open the framebuffer " + path + ": " + SystemError();
    return nullptr;
  }
  // Every failure between opening the descriptor and handing it to the device must leave through
  // here, or the descriptor stays open.
  auto fail = [&](const std::string& why) {
    error = "framebuffer " + path + ": " + why;
    (void)io->Close(fd);
    return nullptr;
  };
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  if (io->Ioctl(fd, FBIOGET_VSCREENINFO, IoctlAddress(&var)) != 0 ||
      io->Ioctl(fd, FBIOGET_FSCREENINFO, IoctlAddress(&fix)) != 0) {
    return fail("cannot read the screen info: " + SystemError());
  }
  // Checked before the casts to int below, which are lossless only within this range. A zero side
  // would also leave nothing to show.
  if (var.xres == 0 || var.yres == 0 || var.xres > kMaxSide || var.yres > kMaxSide) {
    return fail("unusable screen size " + std::to_string(var.xres) + " x " +
                std::to_string(var.yres));
  }
  const int width = static_cast<int>(var.xres), height = static_cast<int>(var.yres);
  // Drivers that leave smem_len unset still map their virtual screen.
  const size_t mapLength =
      fix.smem_len != 0 ? fix.smem_len : static_cast<size_t>(fix.line_length) * var.yres_virtual;
  std::string why;
  // Runs before mapping, so a refusal has nothing to unmap. It also rules out a zero mapLength,
  // since at least one non-empty row has to fit.
  if (!Describe(var, fix, mapLength, width, height, why)) return fail(why);
  const void* mapping = io->Map(fd, mapLength);
  if (mapping == nullptr) {
    return fail("cannot map " + std::to_string(mapLength) + " bytes: " + SystemError());
  }
  // From here the device owns the descriptor and the mapping. `io` is moved away, so `fail`, which
  // refers to it, must not be called after this.
  return std::make_shared<FbdevDevice>(std::move(io), fd, static_cast<const uint8_t*>(mapping),
                                       mapLength, width, height);
}

}  // namespace platform
