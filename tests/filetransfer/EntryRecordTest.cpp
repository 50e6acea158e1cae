// The 320-byte record of one directory entry.
#include <gtest/gtest.h>

#include <string>

#include "connection/filetransfer/EntryRecord.h"

namespace quillora::filetransfer {
namespace {

platform::WIN32_FIND_DATAW Entry(const std::u16string& name) {
  platform::WIN32_FIND_DATAW entry{};
  entry.dwFileAttributes = platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_ARCHIVE;
  entry.ftCreationTime = {0x11223344, 0x01D9AABB};
  entry.ftLastAccessTime = {0x55667788, 0x01D9CCDD};
  entry.ftLastWriteTime = {0x99AABBCC, 0x01D9EEFF};
  entry.nFileSizeHigh = 0x00000001;
  entry.nFileSizeLow = 0x80000002;
  entry.dwOID = 0xCAFEF00D;
  std::copy(name.begin(), name.end(), entry.cFileName);
  return entry;
}

TEST(EntryRecord, FieldsLittleEndianThenTheNameAsUtf8) {
  const auto record = BuildEntryRecord(Entry(u"caf\u00E9.txt"));
  const uint8_t head[44] = {
      0x30, 0, 0, 0,                                   // attributes
      0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA, 0xD9, 0x01,  // creation, low word first
      0x88, 0x77, 0x66, 0x55, 0xDD, 0xCC, 0xD9, 0x01,  // last access
      0xCC, 0xBB, 0xAA, 0x99, 0xFF, 0xEE, 0xD9, 0x01,  // last write
      0x01, 0, 0, 0,                                   // size, high 32 bits
      0x02, 0, 0, 0x80,                                // size, low 32 bits
      0x0D, 0xF0, 0xFE, 0xCA,                          // object identifier
      'c', 0, 'a', 0,                                  // the name's first two UTF-16 units
  };
  for (size_t i = 0; i < 44; ++i) EXPECT_EQ(record[i], head[i]) << "byte " << i;
  const std::string name = "caf\xC3\xA9.txt";
  EXPECT_EQ(std::string(record.begin() + 44, record.begin() + 44 + name.size()), name);
  for (size_t i = 44 + name.size(); i < record.size(); ++i) EXPECT_EQ(record[i], 0) << i;
}

TEST(EntryRecord, NameIsCutAt260BytesBeforeACharacter) {
  // 259 units of a 2-byte character: 518 bytes of UTF-8, 130 whole ones fit.
  const auto record = BuildEntryRecord(Entry(std::u16string(259, u'\u00E9')));
  for (size_t i = 0; i < 260; i += 2) {
    EXPECT_EQ(record[44 + i], 0xC3) << i;
    EXPECT_EQ(record[45 + i], 0xA9) << i;
  }
  for (size_t i = 304; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << i;
  // 3-byte characters: 86 whole ones (258 bytes), no half of the 87th.
  const auto three = BuildEntryRecord(Entry(std::u16string(100, u'\u20AC')));
  EXPECT_EQ(three[44 + 255], 0xE2);
  EXPECT_EQ(three[44 + 258], 0);
  EXPECT_EQ(three[44 + 259], 0);
}

TEST(EntryRecord, SurrogatePairsBecomeOneCharacter) {
  const auto record = BuildEntryRecord(Entry(u"\U0001F600x"));
  EXPECT_EQ(record[40], 0x3D);  // the high surrogate D83D, low byte first
  EXPECT_EQ(record[41], 0xD8);
  EXPECT_EQ(record[42], 0x00);  // the low surrogate DE00
  EXPECT_EQ(record[43], 0xDE);
  EXPECT_EQ(std::string(record.begin() + 44, record.begin() + 49), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(record[49], 0);
}

}  // namespace
}  // namespace quillora::filetransfer
