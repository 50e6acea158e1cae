// The data of one directory entry reply: 320 bytes, integers little-endian.
// Bytes 0 to 43 are the device's find-data record as it lies in memory
// (attributes, three FILETIMEs low word first, size high then low, object
// identifier, and the first two UTF-16 units of the name, which start at
// byte 40 there). The record as a whole has the layout of the 8-bit find-data
// record that viewers read: its 8-bit name at byte 44, at most 260 bytes,
// then zeros up to the end.
#pragma once

#include <array>
#include <cstdint>

#include "platform/fs/FileSystem.h"

namespace quillora::filetransfer {

inline constexpr size_t kEntryRecordSize = 320;
inline constexpr size_t kEntryNameOffset = 44;
inline constexpr size_t kEntryNameBytes = 260;

std::array<uint8_t, kEntryRecordSize> BuildEntryRecord(const platform::WIN32_FIND_DATAW& entry);

}  // namespace quillora::filetransfer
