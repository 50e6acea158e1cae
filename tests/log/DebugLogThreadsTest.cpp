// The debug log under writers on several threads, and a viewer's version
// bytes on their way into the "#31" record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "log/DebugLog.h"

namespace quillora::test {
namespace {

TEST(DebugLogThreads, WritersNeverSplitARecordNorPassTheLimit) {
  const std::string path = ::testing::TempDir() + "quillora-log-threads.txt";
  constexpr size_t kLimit = 4096;
  constexpr int kThreads = 4, kRecords = 200;
  SetDebugLogLimit(kLimit);
  gDebugLogFlag = 1;
  DebugOpenPath(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) DebugPrintf(L"#40 writer %d record %03d\n", t, i);
    });
  }
  for (auto& writer : writers) writer.join();
  DebugClose();
  SetDebugLogLimit(kDebugLogLimit);

  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::remove(path.c_str());
  const std::wstring fullWide(kDebugLogFullRecord);
  const std::string full(fullWide.begin(), fullWide.end());  // ASCII
  ASSERT_GE(text.size(), full.size());
  EXPECT_EQ(text.substr(text.size() - full.size()), full);
  const std::string records = text.substr(0, text.size() - full.size());
  EXPECT_LE(records.size(), kLimit);
  EXPECT_GT(records.size(), kLimit - 32);  // only the record that did not fit is missing
  std::istringstream lines(records);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.size(), std::strlen("#40 writer 0 record 000")) << line;
    EXPECT_EQ(line.rfind("#40 writer ", 0), 0u) << line;
  }
}

TEST(DebugLogThreads, ViewerVersionCannotWriteALineOfItsOwn) {
  LogCapture log;
  ServerRunner runner;
  ASSERT_TRUE(runner.Listening());
  auto peer = Peer::Connect(runner.Port());
  ASSERT_TRUE(peer && peer->Read(12));
  // Twelve bytes with a newline, a fake record and a NUL.
  ASSERT_TRUE(peer->Send(std::string("RFB\n#36 x\0\r\n", 12)));
  ASSERT_TRUE(log.WaitFor("#31: Client Version:RFB\\x0A#36 x\\x00\\x0D\n"));
  EXPECT_EQ(log.Count("\n#36 x"), 0u);
  EXPECT_EQ(log.Count(std::string(1, '\0')), 0u);
}

}  // namespace
}  // namespace quillora::test
