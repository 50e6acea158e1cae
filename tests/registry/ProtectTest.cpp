// Data protection: sealed data opens only unchanged and under the same key;
// the key file is private, made once even by racing threads, and an unfit
// one is refused, never replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "TempHive.h"
#include "platform/protect/Protect.h"

namespace {

using namespace platform;
using Bytes = std::vector<BYTE>;

// Protects or unprotects; the output, or nothing on failure.
std::optional<Bytes> Seal(const Bytes& data, bool protect) {
  // DATA_BLOB has only a non-const pointer, so the const is cast away just to pass the input in.
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  // The output starts out as junk, a size of 123 and a pointer that is not null, so a failing call
  // that left it untouched would fail the two checks below.
  DATA_BLOB out{123, reinterpret_cast<BYTE*>(&in)};
  // Sealing passes a description, while opening passes null where it could get the description
  // back, so data sealed with one must open for a caller who doesn't ask for it.
  BOOL ok = protect ? CryptProtectData(&in, L"password", nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    EXPECT_EQ(out.cbData, 0u);
    EXPECT_EQ(out.pbData, nullptr);
    return std::nullopt;
  }
  // The bytes are copied before LocalFree, because the output buffer belongs to the caller and is
  // gone after it.
  Bytes result(out.pbData, out.pbData + out.cbData);
  EXPECT_EQ(LocalFree(out.pbData), nullptr);
  return result;
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data, mode_t mode) {
  // Removing the old file first means a new one is made, rather than the old one, or whatever a
  // link there points to, being written through.
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // The temporary stream has closed by now, so the content is on file. chmod then sets the exact
  // mode, which the umask would otherwise have cut.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

using Protect = TempHive;

TEST_F(Protect, DataRoundTripsUnderAPrivateKeyMadeOnFirstUse) {
  EXPECT_EQ(ProtectKeyPath(), folder + "/protect.key");
  const std::vector<Bytes> cases = {
      {}, {'s', 'e', 'c', 'r', 'e', 't'}, Bytes(16, 'p'), {0, 0xFF, 0, 0x80}, Bytes(1000, 7)};
  for (const Bytes& data : cases) {
    std::optional<Bytes> sealed = Seal(data, true);
    ASSERT_TRUE(sealed) << ProtectLastErrorText();
    // The 40 extra bytes are 24 of nonce and 16 of tag, so empty data seals to 40 bytes and the
    // six letters of "secret" to 46.
    EXPECT_EQ(sealed->size(), data.size() + 40);
    std::optional<Bytes> again = Seal(data, true);
    ASSERT_TRUE(again);
    EXPECT_NE(*sealed, *again) << "each sealing takes a fresh nonce";
    // An empty optional never equals a vector, so a refused opening fails here even for the empty
    // case.
    EXPECT_EQ(Seal(*sealed, false), data);
  }
  struct stat st {};
  ASSERT_EQ(stat(ProtectKeyPath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(Protect, ChangedOrCutDataIsRefused) {
  const Bytes data = {'p', 'a', 's', 's'};
  std::optional<Bytes> sealed = Seal(data, true);
  ASSERT_TRUE(sealed);
  // A byte of the nonce, of the tag and of the sealed text.
  for (size_t at : {size_t{0}, size_t{23}, size_t{24}, size_t{39}, sealed->size() - 1}) {
    Bytes changed = *sealed;
    // One flipped bit is enough. The sealed form is 44 bytes here: 0 and 23 are the ends of the
    // nonce, 24 and 39 the ends of the tag, and 43 the last byte of text.
    changed[at] ^= 0x01;
    EXPECT_FALSE(Seal(changed, false)) << "byte " << at;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  // The cut data has 43 bytes, still more than the fixed 40, so a check for the least length would
  // not catch it. The 39 bytes in the next case are one too few for even empty data.
  EXPECT_FALSE(Seal(Bytes(sealed->begin(), sealed->end() - 1), false));
  EXPECT_FALSE(Seal(Bytes(39, 0), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(Seal(data, false)) << "plain text is no protected data";
}

TEST_F(Protect, AnUnfitKeyFileIsRefusedByNameAndLeftAsItIs) {
  // Sealing once makes the key file, whose 32 sound bytes serve the cases where only the mode is
  // wrong.
  ASSERT_TRUE(Seal({1}, true));
  const Bytes good = FileBytes(ProtectKeyPath());
  struct Case {
    const char* what;
    Bytes content;
    mode_t mode;
  };
  // 31 and 33 bytes lie just either side of the right length, at the right mode. The last two
  // cases have the right content, so only their mode can be the reason for refusal.
  const std::vector<Case> cases = {
      {"too short", Bytes(31, 1), 0600},
      {"too long", Bytes(33, 1), 0600},
      {"empty", {}, 0600},
      {"readable by the group", good, 0640},
      {"readable by all", good, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(ProtectKeyPath(), c.content, c.mode);
    std::optional<Bytes> sealed = Seal({1}, true);
    EXPECT_FALSE(sealed);
    EXPECT_NE(ProtectLastErrorText().find(ProtectKeyPath()), std::string::npos)
        << ProtectLastErrorText();
    EXPECT_FALSE(Seal(Bytes(41, 0), false));
    // Content and mode are read again after both a sealing and an opening, since either one might
    // have replaced or mended the file.
    EXPECT_EQ(FileBytes(ProtectKeyPath()), c.content);
    struct stat st {};
    ASSERT_EQ(stat(ProtectKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  // A symbolic link, even to a sound key, is not followed.
  std::string target = folder + "/elsewhere.key";
  WriteFile(target, good, 0600);
  // The file of the last case must go first, because symlink fails when the name is taken.
  unlink(ProtectKeyPath().c_str());
  ASSERT_EQ(symlink(target.c_str(), ProtectKeyPath().c_str()), 0);
  EXPECT_FALSE(Seal({1}, true));
  EXPECT_NE(ProtectLastErrorText().find(ProtectKeyPath()), std::string::npos);
}

TEST_F(Protect, DataSealedUnderAKeyThatIsGoneStaysRefused) {
  std::optional<Bytes> sealed = Seal({'o', 'l', 'd'}, true);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(unlink(ProtectKeyPath().c_str()), 0);
  EXPECT_FALSE(Seal(*sealed, false));
  // This error is possible only if the key is looked up on disk again, not remembered from the
  // sealing above.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(ProtectLastErrorText().find(ProtectKeyPath()), std::string::npos);
  EXPECT_EQ(access(ProtectKeyPath().c_str(), F_OK), -1) << "opening never makes a key";
  // Sealing makes a new key; the old data does not open under it.
  std::optional<Bytes> fresh = Seal({'n', 'e', 'w'}, true);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(Seal(*sealed, false));
  // The error differs from the one above: a key is there now, but it is not the one the data was
  // sealed under.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(Seal(*fresh, false), (Bytes{'n', 'e', 'w'}));
}

TEST_F(Protect, ThreadsSealingAtOnceOnFirstUseShareOneKey) {
  constexpr int kThreads = 6;
  // The vector has its full size before any thread starts, so each thread writes a slot of its own
  // and nothing is moved under it.
  std::vector<std::optional<Bytes>> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, because the loop goes on changing it while the thread runs.
    threads.emplace_back([t, &sealed] { sealed[t] = Seal({static_cast<BYTE>(t)}, true); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(sealed[t]);
    // Opening uses the one key left on disk, so a thread that had sealed under a key that lost the
    // race would show up here.
    EXPECT_EQ(Seal(*sealed[t], false), Bytes{static_cast<BYTE>(t)});
  }
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind from position 0 matches only at the start of the name, so this asks whether the name
    // begins with ".protect".
    EXPECT_EQ(entry.path().filename().string().rfind(".protect", 0), std::string::npos);
    ++entries;
  }
  // The one entry is the key file itself.
  EXPECT_EQ(entries, 1);
}

}  // namespace
