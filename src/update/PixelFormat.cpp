#include "update/PixelFormat.h"

#include <cwchar>

#include "update/TranslatePixels.h"
#include "wire/Wire.h"

namespace quillora {

namespace {
constexpr size_t kFormatPadding = 3;
// Nine fields of at most five digits each and their labels.
constexpr size_t kTextCapacity = 96;
}  // namespace

bool PixelFormat::IsServed() const { return CanTranslate(bitsPerPixel); }

std::wstring PixelFormat::ToString() const {
  std::array<wchar_t, kTextCapacity> text{};
  const int n = std::swprintf(
      text.data(), text.size(), L"bE=%d bPP%d d%d rM%d gM%d bM%d rS%d gS%d bS%d", bigEndian,
      bitsPerPixel, depth, redMax, greenMax, blueMax, redShift, greenShift, blueShift);
  return n > 0 ? std::wstring(text.data(), static_cast<size_t>(n)) : std::wstring();
}

PixelFormat PixelFormat::Read(WireReader& in) {
  PixelFormat pf;
  pf.bitsPerPixel = in.U8();
  pf.depth = in.U8();
  pf.bigEndian = in.U8();
  pf.trueColour = in.U8();
  pf.redMax = in.U16();
  pf.greenMax = in.U16();
  pf.blueMax = in.U16();
  pf.redShift = in.U8();
  pf.greenShift = in.U8();
  pf.blueShift = in.U8();
  in.Skip(kFormatPadding);
  return pf;
}

void PixelFormat::Write(WireWriter& out) const {
  out.U8(bitsPerPixel).U8(depth).U8(bigEndian).U8(trueColour);
  out.U16(redMax).U16(greenMax).U16(blueMax);
  out.U8(redShift).U8(greenShift).U8(blueShift).Zeros(kFormatPadding);
}

std::array<uint8_t, PixelFormat::kWireSize> PixelFormat::ToWire() const {
  std::array<uint8_t, kWireSize> wire{};
  WireWriter out(wire);
  Write(out);
  return wire;
}

SetPixelFormatMsg SetPixelFormatMsg::Read(WireReader& in) {
  in.Skip(kPadding);
  SetPixelFormatMsg m;
  m.format = PixelFormat::Read(in);
  return m;
}

}  // namespace quillora
