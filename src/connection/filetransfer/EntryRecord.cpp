#include "connection/filetransfer/EntryRecord.h"

#include <algorithm>
#include <string>

#include "platform/text/Text.h"

namespace quillora::filetransfer {

namespace {
void PutU32(std::array<uint8_t, kEntryRecordSize>& record, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(std::array<uint8_t, kEntryRecordSize>& record, size_t at, char16_t value) {
  record[at] = static_cast<uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<uint8_t>(value >> 8);
}

// UTF-16 as wide characters; a lone surrogate becomes U+FFFD.
std::wstring Utf16ToWide(const char16_t* name, size_t capacity) {
  std::wstring out;
  for (size_t i = 0; i < capacity && name[i] != 0; ++i) {
    const char32_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += L'\uFFFD';
    } else {
      out += static_cast<wchar_t>(unit);
    }
  }
  return out;
}

// At most `limit` bytes, cut before a character rather than inside one.
size_t WholeCharacters(const std::string& utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
  return end;
}
}  // namespace

std::array<uint8_t, kEntryRecordSize> BuildEntryRecord(const platform::WIN32_FIND_DATAW& entry) {
  std::array<uint8_t, kEntryRecordSize> record{};
  PutU32(record, 0, entry.dwFileAttributes);
  PutU32(record, 4, entry.ftCreationTime.dwLowDateTime);
  PutU32(record, 8, entry.ftCreationTime.dwHighDateTime);
  PutU32(record, 12, entry.ftLastAccessTime.dwLowDateTime);
  PutU32(record, 16, entry.ftLastAccessTime.dwHighDateTime);
  PutU32(record, 20, entry.ftLastWriteTime.dwLowDateTime);
  PutU32(record, 24, entry.ftLastWriteTime.dwHighDateTime);
  PutU32(record, 28, entry.nFileSizeHigh);
  PutU32(record, 32, entry.nFileSizeLow);
  PutU32(record, 36, entry.dwOID);
  PutU16(record, 40, entry.cFileName[0]);
  PutU16(record, 42, entry.cFileName[1]);
  const std::string name =
      platform::WideToUtf8(Utf16ToWide(entry.cFileName, platform::MAX_PATH));
  const size_t n = WholeCharacters(name, kEntryNameBytes);
  std::copy_n(name.begin(), n, record.begin() + kEntryNameOffset);
  return record;
}

}  // namespace quillora::filetransfer
