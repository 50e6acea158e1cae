#include "platform/protect/Protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kOverhead = kNonceSize + crypto_secretbox_MACBYTES;

thread_local std::string lastErrorText;

BOOL Fail(DWORD code, const std::string& why) {
  SetLastError(code);
  lastErrorText = why;
  return 0;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Wipes the key whichever way the call leaves.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Reads the key file. ERROR_FILE_NOT_FOUND when there is none; any other
// failure means a file that is there but must not be used.
DWORD ReadKey(const std::string& path, Key& key, std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = "key file " + path + ": " + std::strerror(errno);
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  }
  struct stat st {};
  DWORD rc = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "key file " + path + ": not a regular file";
    rc = ERROR_ACCESS_DENIED;
  } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    why = "key file " + path + ": must belong to this user with mode 0600";
    rc = ERROR_ACCESS_DENIED;
  } else if (st.st_size != static_cast<off_t>(kKeySize)) {
    why = "key file " + path + ": holds " + std::to_string(st.st_size) + " bytes, not " +
          std::to_string(kKeySize);
    rc = ERROR_INVALID_DATA;
  } else if (read(fd, key.bytes.data(), kKeySize) != static_cast<ssize_t>(kKeySize)) {
    why = "key file " + path + ": cannot be read";
    rc = ERROR_INVALID_DATA;
  }
  close(fd);
  return rc;
}

// Makes a new key file whole or not at all: written to a private temporary
// file, then moved into place only if no other process got there first (its
// key then wins, and is read back).
DWORD MakeKey(const std::string& path, Key& key, std::string& why) {
  std::string folder = Folder(path);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "key file " + path + ": cannot make its folder: " + std::strerror(errno);
    return ERROR_ACCESS_DENIED;
  }
  std::string temporary = folder + "/.protect.key.XXXXXX";
  int fd = mkstemp(temporary.data());  // mode 0600
  if (fd < 0) {
    why = "key file " + path + ": cannot be created: " + std::strerror(errno);
    return ERROR_ACCESS_DENIED;
  }
  randombytes_buf(key.bytes.data(), kKeySize);
  bool written = write(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
                 fsync(fd) == 0;
  int saved = errno;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    why = "key file " + path + ": cannot be written: " + std::strerror(saved);
    return ERROR_DISK_FULL;
  }
  int moved = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: link() never replaces either.
    moved = link(temporary.c_str(), path.c_str());
    unlink(temporary.c_str());
  }
  if (moved != 0) {
    saved = errno;
    unlink(temporary.c_str());
    if (saved == EEXIST) return ReadKey(path, key, why);
    why = "key file " + path + ": cannot be put in place: " + std::strerror(saved);
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool BadArguments(const DATA_BLOB* in, const DATA_BLOB* entropy, void* reserved, void* prompt,
                  DATA_BLOB* out) {
  return in == nullptr || out == nullptr || (in->pbData == nullptr && in->cbData != 0) ||
         (entropy != nullptr && entropy->cbData != 0) || reserved != nullptr || prompt != nullptr;
}

}  // namespace

BOOL CryptProtectData(const DATA_BLOB* pDataIn, const wchar_t* /*szDataDescr*/,
                      const DATA_BLOB* pOptionalEntropy, void* pvReserved, void* pPromptStruct,
                      DWORD /*dwFlags*/, DATA_BLOB* pDataOut) {
  if (BadArguments(pDataIn, pOptionalEntropy, pvReserved, pPromptStruct, pDataOut)) {
    return Fail(ERROR_INVALID_PARAMETER, "invalid argument");
  }
  *pDataOut = DATA_BLOB{0, nullptr};
  if (!Ready()) return Fail(ERROR_NOT_SUPPORTED, "libsodium cannot start");
  std::string path = ProtectKeyPath();
  Key key;
  std::string why;
  DWORD rc = ReadKey(path, key, why);
  if (rc == ERROR_FILE_NOT_FOUND) rc = MakeKey(path, key, why);
  if (rc != ERROR_SUCCESS) return Fail(rc, why);
  size_t size = kOverhead + pDataIn->cbData;
  auto* out = static_cast<BYTE*>(std::malloc(size));
  if (out == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
  randombytes_buf(out, kNonceSize);
  static const BYTE kEmpty = 0;
  crypto_secretbox_easy(out + kNonceSize, pDataIn->cbData > 0 ? pDataIn->pbData : &kEmpty,
                        pDataIn->cbData, out, key.bytes.data());
  *pDataOut = DATA_BLOB{static_cast<DWORD>(size), out};
  SetLastError(0);
  lastErrorText.clear();
  return 1;
}

BOOL CryptUnprotectData(const DATA_BLOB* pDataIn, wchar_t** ppszDataDescr,
                        const DATA_BLOB* pOptionalEntropy, void* pvReserved, void* pPromptStruct,
                        DWORD /*dwFlags*/, DATA_BLOB* pDataOut) {
  if (BadArguments(pDataIn, pOptionalEntropy, pvReserved, pPromptStruct, pDataOut)) {
    return Fail(ERROR_INVALID_PARAMETER, "invalid argument");
  }
  *pDataOut = DATA_BLOB{0, nullptr};
  if (ppszDataDescr != nullptr) *ppszDataDescr = nullptr;
  if (!Ready()) return Fail(ERROR_NOT_SUPPORTED, "libsodium cannot start");
  if (pDataIn->cbData < kOverhead) {
    return Fail(ERROR_INVALID_DATA, "the data is too short to be protected data");
  }
  std::string path = ProtectKeyPath();
  Key key;
  std::string why;
  DWORD rc = ReadKey(path, key, why);
  if (rc == ERROR_FILE_NOT_FOUND) {
    return Fail(rc, why + " (the data was protected under a key that is gone)");
  }
  if (rc != ERROR_SUCCESS) return Fail(rc, why);
  size_t size = pDataIn->cbData - kOverhead;
  // One byte more so that empty data still gets a buffer of its own.
  auto* out = static_cast<BYTE*>(std::malloc(size + 1));
  if (out == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
  if (crypto_secretbox_open_easy(out, pDataIn->pbData + kNonceSize, pDataIn->cbData - kNonceSize,
                                 pDataIn->pbData, key.bytes.data()) != 0) {
    std::free(out);
    return Fail(ERROR_INVALID_DATA,
                "the data was changed, or protected under another key than " + path);
  }
  *pDataOut = DATA_BLOB{static_cast<DWORD>(size), out};
  SetLastError(0);
  lastErrorText.clear();
  return 1;
}

void* LocalFree(void* hMem) {
  std::free(hMem);
  return nullptr;
}

std::string ProtectLastErrorText() { return lastErrorText; }

std::string ProtectKeyPath() { return Folder(RegistryHivePath()) + "/protect.key"; }

}  // namespace platform
