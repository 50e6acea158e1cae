// The registry over its SQLite hive: values byte for byte, names as the
// platform compares them, the query protocol, concurrent writers in threads
// and processes, and hive files that cannot be used.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "TempHive.h"
#include "platform/registry/RegistryFaults.h"
#include "platform/text/Text.h"

namespace {

using namespace platform;

using Bytes = std::vector<BYTE>;

HKEY Create(const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            access, nullptr, &key, disposition),
            ERROR_SUCCESS)
      << RegLastErrorText();
  return key;
}

Bytes Query(HKEY key, const wchar_t* name, DWORD* type = nullptr) {
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
  Bytes data(size);
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, data.size());
  return data;
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

using Registry = TempHive;

TEST_F(Registry, EveryTypeRoundTripsByteForByteAcrossAReopen) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {L"ufreq", REG_SZ, {0x33, 0, 0x30, 0, 0x30, 0, 0, 0}},
      {L"sname", REG_SZ, {'S', 'm', 'a', 'r', 't', 'p', 'h', 'o', 'n', 'e', 0}},
      {L"odd", REG_SZ, {0x41, 0, 0x42}},
      {L"unterminated", REG_EXPAND_SZ, {0x25, 0, 0x41, 0}},
      {L"password", REG_BINARY, {0, 0xFF, 0, 0x80, 0x7F}},
      {L"empty", REG_BINARY, {}},
      {L"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {L"short dword", REG_DWORD, {1, 2}},
      {L"multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {L"none", REG_NONE, {1, 2, 3}},
      {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {L"private type", 0x12345, {9}},
      {L"", REG_SZ, {0x64, 0, 0, 0}},
  };
  HKEY key = Create(L"Software\\Tessaline");
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  Reopen();
  key = Create(L"Software\\Tessaline");
  for (const Case& c : cases) {
    DWORD type = 0xDEAD;
    EXPECT_EQ(Query(key, c.name, &type), c.data) << "value \"" << WideToUtf8(c.name) << "\"";
    EXPECT_EQ(type, c.type);
  }
  // A null name is the default value, as the empty one is.
  EXPECT_EQ(Query(key, nullptr), (Bytes{0x64, 0, 0, 0}));
  RegCloseKey(key);
}

TEST_F(Registry, NamesCompareCaseInsensitivelyAndKeepTheirFirstCase) {
  DWORD disposition = 0;
  HKEY key = Create(L"Software\\Tessaline\\Ärger", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = Create(L"SOFTWARE\\tessaline\\äRGER\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  const BYTE one[] = {1};
  const BYTE two[] = {2};
  ASSERT_EQ(RegSetValueExW(key, L"UFreq", 0, REG_BINARY, one, 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(again, L"ufreq", 0, REG_BINARY, two, 1), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, L"UFREQ"), Bytes{2});

  std::array<wchar_t, 32> name{};
  DWORD length = name.size();
  ASSERT_EQ(RegEnumValueW(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name.data(), length), L"UFreq");
  length = name.size();
  EXPECT_EQ(RegEnumValueW(key, 1, name.data(), &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software", 0, KEY_READ, &software),
            ERROR_SUCCESS);
  length = name.size();
  ASSERT_EQ(RegEnumKeyExW(software, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name.data(), length), L"Tessaline");
  // Four characters need five with the terminator.
  length = 9;
  EXPECT_EQ(RegEnumKeyExW(software, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // HKEY_CURRENT_USER is a tree of its own.
  HKEY user = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &user),
            ERROR_FILE_NOT_FOUND);
  for (HKEY k : {key, again, software}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Registry, QueryingWithASmallBufferGivesTheSizeAndCopiesNothing) {
  HKEY key = Create(L"Software\\Tessaline");
  const BYTE ufreq[] = {0x33, 0, 0x30, 0, 0x30, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key, L"ufreq", 0, REG_SZ, ufreq, sizeof ufreq), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"ufreq", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_SZ);

  Bytes buffer(7, 0xAA);
  size = 7;
  EXPECT_EQ(RegQueryValueExW(key, L"ufreq", nullptr, &type, buffer.data(), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buffer, Bytes(7, 0xAA));

  buffer.assign(12, 0xAA);
  size = 12;
  EXPECT_EQ(RegQueryValueExW(key, L"ufreq", nullptr, &type, buffer.data(), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(ufreq, ufreq + 8));
  EXPECT_EQ(buffer[8], 0xAA);

  EXPECT_EQ(RegQueryValueExW(key, L"ufreq", nullptr, &type, buffer.data(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, L"ufreq", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  size = 12;
  EXPECT_EQ(RegQueryValueExW(key, L"log", nullptr, &type, buffer.data(), &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// The steps a whole enumeration of `count` values (or sub-keys) takes, per
// item handed out.
double StepsPerItem(const std::wstring& path, int count, bool subKeys) {
  EXPECT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  HKEY key = Create(path.c_str());
  for (int i = 0; i < count; ++i) {
    const std::wstring name = L"item" + std::to_wstring(i);
    if (subKeys) {
      RegCloseKey(Create((path + L"\\" + name).c_str()));
    } else {
      const BYTE data[] = {static_cast<BYTE>(i)};
      EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data, 1), ERROR_SUCCESS);
    }
  }
  EXPECT_EQ(RegCommitTransaction(), ERROR_SUCCESS);
  const uint64_t before = RegistryStepsTaken();
  int seen = 0;
  for (DWORD i = 0;; ++i) {
    wchar_t name[32];
    DWORD length = 32;
    const LONG rc = subKeys ? RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr,
                                            nullptr)
                            : RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr,
                                            nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    ++seen;
  }
  const uint64_t steps = RegistryStepsTaken() - before;
  RegCloseKey(key);
  EXPECT_EQ(seen, count);
  return static_cast<double>(steps) / count;
}

// Index after index costs the same however many came before: four times the
// items take about four times the work, where counting past every earlier
// row each time took sixteen. Work is counted, not timed.
TEST_F(Registry, AWholeEnumerationTakesWorkInProportionToWhatItHandsOut) {
  for (const bool subKeys : {false, true}) {
    SCOPED_TRACE(subKeys ? "sub-keys" : "values");
    const std::wstring path = subKeys ? L"Software\\Keys" : L"Software\\Values";
    const double few = StepsPerItem(path + L"Few", 500, subKeys);
    const double many = StepsPerItem(path + L"Many", 2000, subKeys);
    EXPECT_LT(many, few * 1.5) << few << " steps per item for 500, " << many << " for 2000";
  }
}

// A write between two calls voids where the enumeration stood: each index
// is again the index-th value of the key as it is now.
TEST_F(Registry, AnEnumerationAfterAWriteCountsAfresh) {
  HKEY key = Create(L"Software\\Order");
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e"}) {
    const BYTE data[] = {1};
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  }
  auto nameAt = [&](DWORD index) {
    wchar_t name[8];
    DWORD length = 8;
    const LONG rc = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::wstring(name, length) : L"#" + std::to_wstring(rc);
  };
  EXPECT_EQ(nameAt(0), L"a");
  EXPECT_EQ(nameAt(1), L"b");
  ASSERT_EQ(RegDeleteValueW(key, L"a"), ERROR_SUCCESS);
  EXPECT_EQ(nameAt(2), L"d");
  EXPECT_EQ(nameAt(2), L"d");  // the same index again
  HKEY other = Create(L"Software\\Order");  // another handle's write counts too
  const BYTE data[] = {2};
  ASSERT_EQ(RegSetValueExW(other, L"f", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  RegCloseKey(other);
  EXPECT_EQ(nameAt(3), L"e");
  EXPECT_EQ(nameAt(4), L"f");
  EXPECT_EQ(nameAt(5), L"#" + std::to_wstring(ERROR_NO_MORE_ITEMS));
  RegCloseKey(key);
}

TEST_F(Registry, DeletesValuesAndWholeTreesAndRefusesWhatHandlesMayNotDo) {
  HKEY top = Create(L"Software\\Tessaline");
  HKEY deep = Create(L"Software\\Tessaline\\A\\B");
  const BYTE data[] = {7};
  ASSERT_EQ(RegSetValueExW(deep, L"v", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(top, L"w", 0, REG_BINARY, data, 1), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValueW(top, L"W"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(top, L"w"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(top, L"a"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(deep, L"v", 0, REG_BINARY, data, 1), ERROR_KEY_DELETED);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(top, L"A\\B", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(top, L"A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(deep), ERROR_INVALID_HANDLE);

  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tessaline", 0, KEY_READ, &reader),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(reader, L"v", 0, REG_BINARY, data, 1), ERROR_ACCESS_DENIED);
  HKEY writer = Create(L"Software\\Tessaline", KEY_WRITE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(writer, L"v", nullptr, nullptr, nullptr, &size),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(writer, L"v", 0, REG_BINARY, nullptr, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\\\X", 0, KEY_READ, &gone),
            ERROR_BAD_PATHNAME);
  for (HKEY k : {top, reader, writer}) RegCloseKey(k);
}

TEST_F(Registry, WritesInAnOpenTransactionLandTogetherOrNotAtAll) {
  HKEY key = Create(L"Software\\Tessaline");
  const BYTE data[] = {1};
  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"a", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  HKEY sub = Create(L"Software\\Tessaline\\Sub");
  RegRollbackTransaction();
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"a", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExW(sub, L"b", 0, REG_BINARY, data, 1), ERROR_KEY_DELETED);
  RegCloseKey(sub);

  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"a", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  ASSERT_EQ(RegCommitTransaction(), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, L"a"), Bytes{1});
  RegCloseKey(key);
}

TEST_F(Registry, FaultSeamsFailTheChosenCallsAndNothingElse) {
  HKEY key = Create(L"Software\\Tessaline");
  registryFaults().regValueWriteFailsAt = 3;
  const BYTE data[] = {1};
  EXPECT_EQ(RegSetValueExW(key, L"1", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, L"2", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, L"3", 0, REG_BINARY, data, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(key, L"4", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"3", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  HKEY other = nullptr;
  registryFaults().regCreateKey = true;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &other, nullptr),
            ERROR_ACCESS_DENIED);
  registryFaults().regCreateKey = false;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, KEY_READ, &other),
            ERROR_FILE_NOT_FOUND);
  registryFaults().regOpenKey = true;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tessaline", 0, KEY_READ, &other),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(Registry, ThreadsWritingThroughTheirOwnHandlesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      for (int i = 0; i < kValues; ++i) {
        std::wstring name = L"t" + std::to_wstring(t) + L"v" + std::to_wstring(i);
        BYTE data[] = {static_cast<BYTE>(t), static_cast<BYTE>(i)};
        ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data, 2), ERROR_SUCCESS);
        ASSERT_EQ(Query(key, name.c_str()), Bytes(data, data + 2));
      }
      RegCloseKey(key);
    });
  }
  for (std::thread& thread : threads) thread.join();
  HKEY key = Create(L"Software\\Shared");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      std::wstring name = L"t" + std::to_wstring(t) + L"v" + std::to_wstring(i);
      EXPECT_EQ(Query(key, name.c_str()), (Bytes{static_cast<BYTE>(t), static_cast<BYTE>(i)}));
    }
  }
  RegCloseKey(key);
}

TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kChildren = 3;
  constexpr int kValues = 40;
  // The parent has the hive open too; children must not use its connection.
  HKEY key = Create(L"Software\\Shared");
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      HKEY mine = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared", 0, nullptr, 0, KEY_WRITE,
                          nullptr, &mine, nullptr) != ERROR_SUCCESS) {
        _exit(2);
      }
      for (int i = 0; i < kValues && status == 0; ++i) {
        std::wstring name = L"c" + std::to_wstring(c) + L"v" + std::to_wstring(i);
        BYTE data[] = {static_cast<BYTE>(c), static_cast<BYTE>(i)};
        if (RegSetValueExW(mine, name.c_str(), 0, REG_BINARY, data, 2) != ERROR_SUCCESS) {
          status = 3;
        }
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  const BYTE mark[] = {0xEE};
  for (int i = 0; i < kValues; ++i) {
    std::wstring name = L"parent" + std::to_wstring(i);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, mark, 1), ERROR_SUCCESS);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kValues; ++i) {
      std::wstring name = L"c" + std::to_wstring(c) + L"v" + std::to_wstring(i);
      EXPECT_EQ(Query(key, name.c_str()), (Bytes{static_cast<BYTE>(c), static_cast<BYTE>(i)}));
    }
  }
  RegCloseKey(key);
}

TEST_F(Registry, AHiveAnotherProcessHoldsInAWriteIsAClearErrorAfterTheTimeout) {
  HKEY key = Create(L"Software\\Tessaline");
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    char byte = RegBeginTransaction() == ERROR_SUCCESS ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    if (read(release[0], &byte, 1) != 1) _exit(2);
    RegRollbackTransaction();
    _exit(0);
  }
  // Only the child holds the write end now: should it die, the read ends.
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  SetRegistryBusyTimeout(50);
  const BYTE data[] = {1};
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_BINARY, data, 1), ERROR_LOCK_VIOLATION);
  EXPECT_NE(RegLastErrorText().find(hive), std::string::npos) << RegLastErrorText();
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  SetRegistryBusyTimeout(5000);
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  close(ready[0]);
  close(release[1]);
  RegCloseKey(key);
}

TEST_F(Registry, AFileThatIsNoHiveIsRefusedByNameAndLeftAlone) {
  struct Case {
    const char* what;
    Bytes content;
  };
  // A SQLite header with a damaged page count and nothing behind it.
  Bytes truncated = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  truncated.resize(100, 0xFF);
  // A sound hive whose second page (a table's b-tree) has been overwritten.
  HKEY made = Create(L"Software\\Tessaline");
  const BYTE data[] = {1};
  ASSERT_EQ(RegSetValueExW(made, L"v", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
  RegCloseKey(made);
  SetRegistryHivePath("");
  Bytes damaged = FileBytes(hive);
  ASSERT_GT(damaged.size(), 4096u + 200u);
  std::fill(damaged.begin() + 4096, damaged.begin() + 4096 + 200, 0xFF);
  const std::vector<Case> cases = {
      // A new hive is never empty: an empty file is one that lost its content.
      {"empty", Bytes{}},
      {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'h', 'i', 'v', 'e', '\n'}},
      {"damaged header", truncated},
      {"damaged page", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(hive, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.content.data()),
                static_cast<std::streamsize>(c.content.size()));
    }
    Reopen();
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_NE(RegLastErrorText().find(hive), std::string::npos) << RegLastErrorText();
    DWORD size = 0;
    EXPECT_NE(RegQueryValueExW(HKEY_LOCAL_MACHINE, L"x", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(FileBytes(hive), c.content);
  }
}

// A sound SQLite database of some other program, in the rollback-journal
// mode most programs use: refused before anything is written, so not even
// its journal mode changes.
TEST_F(Registry, AnotherProgramsDatabaseIsRefusedAsNoHiveAndLeftByteForByte) {
  struct Case {
    const char* what;
    uint8_t applicationId;  // the header's last byte of it; 0 is SQLite's own default
  };
  const Case cases[] = {{"marked as another program's", 7}, {"unmarked", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(hive);
    Reopen();
    HKEY key = Create(L"Software");
    RegCloseKey(key);
    SetRegistryHivePath("");
    {
      std::fstream file(hive, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(18);  // write and read format versions: 1 is the rollback journal
      file.write("\x01\x01", 2);
      file.seekp(68);  // the application id
      const char id[4] = {0, 0, 0, static_cast<char>(c.applicationId)};
      file.write(id, 4);
    }
    const Bytes before = FileBytes(hive);
    Reopen();
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_NE(RegLastErrorText().find(hive + ": the file is not a registry hive"),
              std::string::npos)
        << RegLastErrorText();
    SetRegistryHivePath("");
    EXPECT_EQ(FileBytes(hive), before);
    EXPECT_FALSE(std::filesystem::exists(hive + "-wal"));
  }
}

// A disk that fills up in the middle of a write: the write fails whole and
// what was there before stays. The child's file-size limit stands in for the
// full disk.
TEST_F(Registry, AWriteThatRunsOutOfSpaceFailsWholeAndKeepsWhatWasThere) {
  HKEY key = Create(L"Software\\Tessaline");
  const BYTE old[] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExW(key, L"kept", 0, REG_BINARY, old, 3), ERROR_SUCCESS);
  RegCloseKey(key);
  SetRegistryHivePath("");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    Reopen();
    HKEY mine = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tessaline", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &mine, nullptr) != ERROR_SUCCESS) {
      _exit(3);
    }
    Bytes big(1 << 20, 0x5A);
    LONG rc = RegSetValueExW(mine, L"kept", 0, REG_BINARY, big.data(),
                             static_cast<DWORD>(big.size()));
    if (rc == ERROR_SUCCESS) _exit(4);
    _exit(RegLastErrorText().find(hive) != std::string::npos ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Reopen();
  key = Create(L"Software\\Tessaline");
  DWORD type = 0;
  EXPECT_EQ(Query(key, L"kept", &type), Bytes(old, old + 3));
  RegCloseKey(key);
}

class ReadOnlyFolder : public TempHive {
 protected:
  void Check() {
    // No hive yet: it cannot be made.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    Reopen();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_NE(RegLastErrorText().find(hive), std::string::npos) << RegLastErrorText();

    // A hive made before the folder became read-only cannot be written.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    Reopen();
    key = Create(L"Software");
    const BYTE data[] = {1};
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_BINARY, data, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    SetRegistryHivePath("");
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0400), 0);
    Reopen();
    LONG rc = RegSetValueExW(HKEY_LOCAL_MACHINE, L"v", 0, REG_BINARY, data, 1);
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_NE(RegLastErrorText().find(hive), std::string::npos) << RegLastErrorText();
    // A hive file this user may not read at all.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0), 0);
    Reopen();
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, L"v", nullptr, nullptr, nullptr, &size),
              ERROR_CANTOPEN);
    EXPECT_NE(RegLastErrorText().find(hive), std::string::npos) << RegLastErrorText();
    ASSERT_EQ(chmod(hive.c_str(), 0600), 0);
  }
};

// Permissions do not bind root, so as root the check runs in a child that
// has become an unprivileged user.
TEST_F(ReadOnlyFolder, GivesErrorsNamingTheFileAndNoCrash) {
  if (geteuid() != 0) {
    Check();
    return;
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    Check();
    _exit(HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Registry, TheDefaultHiveIsPrivateUnderTheConfigFolder) {
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old != nullptr ? old : "";
  std::string config = folder + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  SetRegistryHivePath("");
  EXPECT_EQ(RegistryHivePath(), config + "/quillora/registry.db");
  HKEY key = Create(L"Software");
  RegCloseKey(key);
  struct stat st {};
  ASSERT_EQ(stat((config + "/quillora").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((config + "/quillora/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SetRegistryHivePath(hive);
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
