// The harness's picture reader: a sound file is drawn, and a file whose
// header promises more than it holds is refused with a reason, without room
// first being set aside for all the pixels it promises.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "PpmImage.h"

namespace {

class PpmFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = ::testing::TempDir() + "quillora-ppm-" + std::to_string(::getpid()) + ".ppm";
  }
  void TearDown() override { std::remove(path.c_str()); }
  void Write(const std::string& content) const {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string path;
};

TEST_F(PpmFile, DrawsASoundPicture) {
  // Two pixels: pure red, pure blue.
  Write(std::string("P6\n# comment\n2 1\n255\n") + std::string("\xff\x00\x00\x00\x00\xff", 6));
  platform::VirtualDevice device(4, 2);
  std::string error;
  ASSERT_TRUE(quillora::tools::LoadPpmInto(path, device, error)) << error;
  EXPECT_EQ(device.Pixels()[0], 0xF800);
  EXPECT_EQ(device.Pixels()[1], 0x001F);
}

TEST_F(PpmFile, RefusesHeadersPromisingMoreThanTheFileHolds) {
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"the largest size, three bytes", "P6\n1000000 1000000\n255\nabc"},
      {"a million rows of a million", "P6 1000000 1000000 255 " + std::string(4096, 'x')},
      {"one pixel short", "P6\n2 2\n255\n" + std::string(9, 'x')},
      {"no pixels at all", "P6\n1 1\n255\n"},
  };
  for (const Case& c : cases) {
    Write(c.content);
    platform::VirtualDevice device(4, 2);
    std::string error;
    EXPECT_FALSE(quillora::tools::LoadPpmInto(path, device, error)) << c.what;
    EXPECT_NE(error.find("shorter than its header says"), std::string::npos)
        << c.what << ": " << error;
  }
}

}  // namespace
