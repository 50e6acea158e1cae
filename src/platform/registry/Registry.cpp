#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <locale.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/registry/RegistryFaults.h"
#include "platform/text/Text.h"

namespace platform {

const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

namespace {

// Marks a SQLite file as one of our hives ("QRG1"), so that another
// program's database is refused rather than written into.
constexpr int kApplicationId = 0x51524731;
constexpr int kSchemaVersion = 1;
constexpr int64_t kCurrentUserId = 1;
constexpr int64_t kLocalMachineId = 2;
constexpr size_t kMaxKeyNameLength = 255;

thread_local std::string lastError;
// SQLite's virtual-machine steps of this thread's statements: how much work
// the calls did, for tests that check how it grows.
thread_local uint64_t stepsTaken = 0;

const char* kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL);"
    "CREATE UNIQUE INDEX keys_child ON keys(parent, folded);"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_name ON vals(key, folded);"
    "INSERT INTO keys VALUES(1, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (2, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');"
    "PRAGMA application_id = 1364346673;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1364346673);

// The platform compares names by upper-casing each character; so do we,
// under a fixed locale so that the result does not depend on the process's.
std::string Fold(std::wstring_view name) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    if (utf8 != locale_t{}) {
      c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8));
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return WideToUtf8(upper);
}

LONG MapSqliteError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_LOCK_VIOLATION;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_IOERR:
      return ERROR_REGISTRY_IO_FAILED;
    default:
      return ERROR_CANTWRITE;
  }
}

std::string DefaultHivePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/quillora/registry.db";
}

// Makes every missing folder of `folder` with mode 0700.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

struct Hive {
  std::string path;
  sqlite3* db = nullptr;
  pid_t pid = 0;
  // Taken for every call; an explicit transaction keeps it until it ends.
  std::recursive_mutex mutex;
  bool inTransaction = false;

  ~Hive() {
    // A child of fork() must not close its parent's connection: SQLite would
    // drop locks and files the parent still relies on.
    if (db != nullptr && pid == getpid()) sqlite3_close_v2(db);
  }

  LONG Fail(int rc) {
    lastError = "registry hive " + path + ": " + (db != nullptr ? sqlite3_errmsg(db)
                                                                 : sqlite3_errstr(rc));
    return MapSqliteError(rc);
  }
  LONG FailText(LONG code, const std::string& why) {
    lastError = "registry hive " + path + ": " + why;
    return code;
  }

  int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  LONG Open(bool makeFolder, int busyTimeout);
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~Statement() {
    if (stmt != nullptr) {
      stepsTaken += static_cast<uint64_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0));
    }
    sqlite3_finalize(stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt != nullptr; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt, i, v); }
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const BYTE* data, DWORD size) {
    // A zero-length blob must still be a blob, not NULL.
    static const BYTE kEmpty = 0;
    sqlite3_bind_blob(stmt, i, size > 0 ? data : &kEmpty, static_cast<int>(size),
                      SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt); }
  int64_t Int(int i) { return sqlite3_column_int64(stmt, i); }
  std::string Text(int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                        : std::string();
  }
};

// Makes a new hive at `path` whole or not at all: the schema is written into a
// private temporary file beside it, which is then moved into place only if no
// other process got there first (its hive then wins). So a hive file is never
// seen empty or half made, and an empty file at the path is always damage.
LONG MakeHive(Hive& hive) {
  std::string temporary = hive.path + ".new-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    return hive.FailText(errno == EACCES || errno == EROFS ? ERROR_ACCESS_DENIED
                                                           : ERROR_CANTOPEN,
                         std::string("cannot create it: ") + std::strerror(errno));
  }
  close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) {
    unlink(temporary.c_str());
    return hive.FailText(MapSqliteError(rc), "cannot create it: " + why);
  }
  int moved = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, hive.path.c_str(),
                        RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: link() never replaces either.
    moved = link(temporary.c_str(), hive.path.c_str());
  }
  int saved = errno;
  unlink(temporary.c_str());
  if (moved != 0 && saved != EEXIST) {
    return hive.FailText(saved == EACCES || saved == EROFS ? ERROR_ACCESS_DENIED
                                                           : ERROR_CANTOPEN,
                         std::string("cannot put it in place: ") + std::strerror(saved));
  }
  return ERROR_SUCCESS;
}

LONG Hive::Open(bool makeFolder, int busyTimeout) {
  pid = getpid();
  std::string folder = path.substr(0, path.rfind('/'));
  if (makeFolder && !folder.empty() && !MakeFolders(folder)) {
    return FailText(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                    std::string("cannot make its folder: ") + std::strerror(errno));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return FailText(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                      std::string("cannot reach it: ") + std::strerror(errno));
    }
    LONG made = MakeHive(*this);
    if (made != ERROR_SUCCESS) return made;
  }
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return Fail(rc);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeout);
  // Nothing is written before the file is known to be one of ours: not even
  // the checkpoint a last connection makes as it closes, which would rewrite
  // another program's database from its write-ahead log.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  {
    // Plain reads: no transaction, no journal, no lock beyond a shared one.
    Statement id(db,
                 "SELECT (SELECT application_id FROM pragma_application_id),"
                 " (SELECT user_version FROM pragma_user_version),"
                 " (SELECT count(*) FROM sqlite_master)");
    if (!id.Ok()) return Fail(sqlite3_errcode(db));
    rc = id.Step();
    if (rc != SQLITE_ROW) return Fail(rc);
    if (id.Int(0) == 0 && id.Int(2) == 0) {
      // A new hive is never empty (see MakeHive), so this one lost its content.
      return FailText(ERROR_BADDB,
                      "the file is empty, so it is no hive (it may have been cut short); it is "
                      "left as it is: move it away to start with a new hive");
    }
    if (id.Int(0) != kApplicationId) {
      return FailText(ERROR_BADDB, "the file is not a registry hive");
    }
    if (id.Int(1) != kSchemaVersion) {
      return FailText(ERROR_BADDB, "the hive has an unknown layout " + std::to_string(id.Int(1)));
    }
  }
  {
    Statement check(db, "PRAGMA quick_check");
    if (!check.Ok()) return Fail(sqlite3_errcode(db));
    rc = check.Step();
    if (rc != SQLITE_ROW) return Fail(rc);
    std::string verdict = check.Text(0);
    if (verdict != "ok") return FailText(ERROR_BADDB, "the file is corrupt: " + verdict);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  rc = Exec("PRAGMA journal_mode = WAL");
  if (rc != SQLITE_OK) return Fail(rc);
  return ERROR_SUCCESS;
}

struct Settings {
  std::mutex mutex;
  std::string pathOverride;
  std::shared_ptr<Hive> current;
  int busyTimeout = 5000;
  std::unordered_set<const RegistryKey*> live;
};

Settings& settings() {
  static Settings instance;
  return instance;
}

}  // namespace

// Where a handle's enumeration stands: the index it last handed out, and
// the row (values) or folded name (sub-keys) that index was. The next index
// then continues from there instead of counting past every row before it, so
// a whole enumeration is linear, not quadratic. It holds only while the hive
// is unchanged since: any write, by this process or another, voids it.
struct EnumCursor {
  bool valid = false;
  DWORD index = 0;
  int64_t rowId = 0;
  std::string folded;
  int64_t dataVersion = 0;
  int64_t changes = 0;
};

struct RegistryKey {
  std::shared_ptr<Hive> hive;
  int64_t id;
  REGSAM access;
  EnumCursor values{};
  EnumCursor subKeys{};
};

namespace {

// The hive the predefined roots mean now, opened on first use. A hive that
// failed to open is tried again by the next call, so that a fixed file or
// folder is taken up without a restart.
LONG CurrentHive(std::shared_ptr<Hive>& out) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  if (s.current && s.current->pid != getpid()) s.current.reset();
  if (!s.current) {
    auto hive = std::make_shared<Hive>();
    bool isDefault = s.pathOverride.empty();
    hive->path = isDefault ? DefaultHivePath() : s.pathOverride;
    LONG rc = hive->Open(isDefault, s.busyTimeout);
    if (rc != ERROR_SUCCESS) return rc;
    s.current = std::move(hive);
  }
  out = s.current;
  return ERROR_SUCCESS;
}

// A handle resolved for one call: its hive (held locked), key id and rights.
struct Resolved {
  std::shared_ptr<Hive> hive;
  std::unique_lock<std::recursive_mutex> lock;
  int64_t id = 0;
  REGSAM access = 0;
};

LONG KeyExists(Hive& hive, int64_t id) {
  Statement st(hive.db, "SELECT 1 FROM keys WHERE id = ?");
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  st.Bind(1, id);
  int rc = st.Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return hive.FailText(ERROR_KEY_DELETED, "the key has been deleted");
  return hive.Fail(rc);
}

LONG Resolve(HKEY key, REGSAM needed, Resolved& out) {
  lastError.clear();
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    LONG rc = CurrentHive(out.hive);
    if (rc != ERROR_SUCCESS) return rc;
    out.id = key == HKEY_CURRENT_USER ? kCurrentUserId : kLocalMachineId;
    out.access = KEY_ALL_ACCESS;
  } else {
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    if (key == nullptr || s.live.count(key) == 0) {
      lastError = "not an open registry key";
      return ERROR_INVALID_HANDLE;
    }
    if (key->hive->pid != getpid()) {
      lastError = "a registry key opened before fork() is not usable in the child";
      return ERROR_INVALID_HANDLE;
    }
    out.hive = key->hive;
    out.id = key->id;
    out.access = key->access;
  }
  out.lock = std::unique_lock(out.hive->mutex);
  if ((out.access & needed & 0xFFFF) != (needed & 0xFFFF)) {
    lastError = "the key was not opened for this";
    return ERROR_ACCESS_DENIED;
  }
  if (out.id != kCurrentUserId && out.id != kLocalMachineId) return KeyExists(*out.hive, out.id);
  return ERROR_SUCCESS;
}

// One write: its own transaction, or part of the thread's explicit one.
class WriteScope {
 public:
  explicit WriteScope(Hive& target) : hive(target) {
    if (!hive.inTransaction) {
      rc = hive.Exec("BEGIN IMMEDIATE");
      owned = rc == SQLITE_OK;
    }
  }
  ~WriteScope() {
    if (owned) hive.Exec("ROLLBACK");
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  int Begun() const { return rc; }
  int Commit() {
    if (!owned) return SQLITE_OK;
    owned = false;
    int result = hive.Exec("COMMIT");
    if (result != SQLITE_OK) hive.Exec("ROLLBACK");
    return result;
  }

 private:
  Hive& hive;
  int rc = SQLITE_OK;
  bool owned = false;
};

// Splits a sub-key path into its names; one trailing backslash is allowed.
LONG SplitPath(const wchar_t* subKey, std::vector<std::wstring>& parts) {
  if (subKey == nullptr) return ERROR_SUCCESS;
  std::wstring_view path(subKey);
  if (path.empty()) return ERROR_SUCCESS;
  if (path.back() == L'\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = path.find(L'\\', start);
    std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? path.npos
                                                                               : end - start);
    if (part.empty()) {
      lastError = "empty key name in path";
      return ERROR_BAD_PATHNAME;
    }
    if (part.size() > kMaxKeyNameLength) {
      lastError = "key name longer than 255 characters";
      return ERROR_INVALID_PARAMETER;
    }
    parts.emplace_back(part);
    if (end == std::wstring_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// The child's id, or 0 when there is none (or -1 and the error on failure).
int64_t FindChild(Hive& hive, int64_t parent, const std::wstring& name, LONG& error) {
  Statement st(hive.db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  if (!st.Ok()) {
    error = hive.Fail(sqlite3_errcode(hive.db));
    return -1;
  }
  st.Bind(1, parent);
  st.Bind(2, Fold(name));
  int rc = st.Step();
  if (rc == SQLITE_ROW) return st.Int(0);
  if (rc == SQLITE_DONE) return 0;
  error = hive.Fail(rc);
  return -1;
}

// Follows existing keys from `id` down the path, leaving `id` at the last one.
LONG FindPath(Hive& hive, const std::vector<std::wstring>& parts, int64_t& id) {
  for (const std::wstring& part : parts) {
    LONG error = ERROR_SUCCESS;
    id = FindChild(hive, id, part, error);
    if (id < 0) return error;
    if (id == 0) {
      lastError = "no such key";
      return ERROR_FILE_NOT_FOUND;
    }
  }
  return ERROR_SUCCESS;
}

// The handle a key is created or opened below, and the names of the path under it.
LONG ResolvePath(HKEY key, const wchar_t* subKey, Resolved& out,
                 std::vector<std::wstring>& parts) {
  LONG rc = Resolve(key, 0, out);
  if (rc != ERROR_SUCCESS) return rc;
  return SplitPath(subKey, parts);
}

// A failure the tests switched on; it looks like a key the caller may not touch.
LONG InjectedFailure() {
  lastError = "injected failure";
  return ERROR_ACCESS_DENIED;
}

LONG NewHandle(const std::shared_ptr<Hive>& hive, int64_t id, REGSAM access, PHKEY result) {
  auto* key = new (std::nothrow) RegistryKey{hive, id, access};
  if (key == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.live.insert(key);
  *result = key;
  return ERROR_SUCCESS;
}

std::wstring ValueName(const wchar_t* name) { return name != nullptr ? name : L""; }

// Copies data to the caller's buffer as RegQueryValueExW does.
LONG CopyData(const void* data, DWORD size, DWORD type, DWORD* lpType, BYTE* lpData,
              DWORD* lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  if (lpType != nullptr) *lpType = type;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  DWORD room = *lpcbData;
  *lpcbData = size;
  if (lpData == nullptr) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  if (size > 0) std::memcpy(lpData, data, size);
  return ERROR_SUCCESS;
}

// Copies a name as the enumerations do: *count is characters with room for
// the terminator on entry, the length without it on return.
LONG CopyName(const std::wstring& name, wchar_t* buffer, DWORD* count) {
  if (buffer == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  if (*count < name.size() + 1) {
    *count = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::wmemcpy(buffer, name.data(), name.size());
  buffer[name.size()] = L'\0';
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD Reserved, wchar_t* lpClass,
                     DWORD /*dwOptions*/, REGSAM samDesired, const void* lpSecurityAttributes,
                     PHKEY phkResult, DWORD* lpdwDisposition) {
  if (phkResult == nullptr || Reserved != 0 || lpClass != nullptr ||
      lpSecurityAttributes != nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (faults::CreateKeyFails()) return InjectedFailure();
  Resolved r;
  std::vector<std::wstring> parts;
  LONG rc = ResolvePath(hKey, lpSubKey, r, parts);
  if (rc != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  WriteScope write(hive);
  if (write.Begun() != SQLITE_OK) return hive.Fail(write.Begun());
  int64_t id = r.id;
  bool created = false;
  for (const std::wstring& part : parts) {
    LONG error = ERROR_SUCCESS;
    int64_t child = FindChild(hive, id, part, error);
    if (child < 0) return error;
    if (child == 0) {
      if (!created && (r.access & KEY_CREATE_SUB_KEY) == 0) {
        lastError = "the key was not opened for creating sub-keys";
        return ERROR_ACCESS_DENIED;
      }
      Statement ins(hive.db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
      if (!ins.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
      ins.Bind(1, id);
      ins.Bind(2, WideToUtf8(part));
      ins.Bind(3, Fold(part));
      int step = ins.Step();
      if (step != SQLITE_DONE) return hive.Fail(step);
      child = sqlite3_last_insert_rowid(hive.db);
      created = true;
    }
    id = child;
  }
  int commit = write.Commit();
  if (commit != SQLITE_OK) return hive.Fail(commit);
  if (lpdwDisposition != nullptr) {
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return NewHandle(r.hive, id, samDesired, phkResult);
}

LONG RegOpenKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  if (faults::OpenKeyFails()) return InjectedFailure();
  Resolved r;
  std::vector<std::wstring> parts;
  LONG rc = ResolvePath(hKey, lpSubKey, r, parts);
  if (rc != ERROR_SUCCESS) return rc;
  int64_t id = r.id;
  if ((rc = FindPath(*r.hive, parts, id)) != ERROR_SUCCESS) return rc;
  return NewHandle(r.hive, id, samDesired, phkResult);
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  Settings& s = settings();
  std::unique_lock lock(s.mutex);
  if (hKey == nullptr || s.live.erase(hKey) == 0) return ERROR_INVALID_HANDLE;
  lock.unlock();
  delete hKey;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData) {
  if (Reserved != 0 || (lpData == nullptr && cbData != 0)) return ERROR_INVALID_PARAMETER;
  Resolved r;
  LONG rc = Resolve(hKey, KEY_SET_VALUE, r);
  if (rc != ERROR_SUCCESS) return rc;
  if (faults::ValueWriteFails()) return InjectedFailure();
  Hive& hive = *r.hive;
  WriteScope write(hive);
  if (write.Begun() != SQLITE_OK) return hive.Fail(write.Begun());
  std::wstring name = ValueName(lpValueName);
  // The upsert keeps the row, so the name keeps its first case and the value
  // its place in the enumeration order.
  Statement st(hive.db,
               "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
               " data = excluded.data");
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  st.Bind(1, r.id);
  st.Bind(2, WideToUtf8(name));
  st.Bind(3, Fold(name));
  st.Bind(4, static_cast<int64_t>(dwType));
  st.BindBlob(5, lpData, cbData);
  int step = st.Step();
  if (step != SQLITE_DONE) return hive.Fail(step);
  int commit = write.Commit();
  if (commit != SQLITE_OK) return hive.Fail(commit);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      BYTE* lpData, DWORD* lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Resolved r;
  LONG rc = Resolve(hKey, KEY_QUERY_VALUE, r);
  if (rc != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  Statement st(hive.db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  st.Bind(1, r.id);
  st.Bind(2, Fold(ValueName(lpValueName)));
  int step = st.Step();
  if (step == SQLITE_DONE) {
    lastError = "no such value";
    return ERROR_FILE_NOT_FOUND;
  }
  if (step != SQLITE_ROW) return hive.Fail(step);
  const void* data = sqlite3_column_blob(st.stmt, 1);
  auto size = static_cast<DWORD>(sqlite3_column_bytes(st.stmt, 1));
  return CopyData(data, size, static_cast<DWORD>(st.Int(0)), lpType, lpData, lpcbData);
}

LONG RegDeleteValueW(HKEY hKey, const wchar_t* lpValueName) {
  Resolved r;
  LONG rc = Resolve(hKey, KEY_SET_VALUE, r);
  if (rc != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  WriteScope write(hive);
  if (write.Begun() != SQLITE_OK) return hive.Fail(write.Begun());
  Statement st(hive.db, "DELETE FROM vals WHERE key = ? AND folded = ?");
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  st.Bind(1, r.id);
  st.Bind(2, Fold(ValueName(lpValueName)));
  int step = st.Step();
  if (step != SQLITE_DONE) return hive.Fail(step);
  if (sqlite3_changes(hive.db) == 0) {
    lastError = "no such value";
    return ERROR_FILE_NOT_FOUND;
  }
  int commit = write.Commit();
  if (commit != SQLITE_OK) return hive.Fail(commit);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY hKey, const wchar_t* lpSubKey) {
  std::vector<std::wstring> parts;
  LONG rc = SplitPath(lpSubKey, parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (parts.empty()) {
    lastError = "no sub-key named";
    return ERROR_INVALID_PARAMETER;
  }
  Resolved r;
  if ((rc = Resolve(hKey, 0, r)) != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  int64_t id = r.id;
  if ((rc = FindPath(hive, parts, id)) != ERROR_SUCCESS) return rc;
  WriteScope write(hive);
  if (write.Begun() != SQLITE_OK) return hive.Fail(write.Begun());
  const char* kTree =
      "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL"
      " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
  for (const char* action : {"DELETE FROM vals WHERE key IN (SELECT id FROM tree)",
                             "DELETE FROM keys WHERE id IN (SELECT id FROM tree)"}) {
    std::string sql = std::string(kTree) + action;
    Statement st(hive.db, sql.c_str());
    if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
    st.Bind(1, id);
    int step = st.Step();
    if (step != SQLITE_DONE) return hive.Fail(step);
  }
  int commit = write.Commit();
  if (commit != SQLITE_OK) return hive.Fail(commit);
  return ERROR_SUCCESS;
}

namespace {

// What says whether the hive changed: other connections' commits move
// data_version, this connection's own writes its change count.
bool HiveStamp(Hive& hive, int64_t& dataVersion, int64_t& changes) {
  Statement st(hive.db, "PRAGMA data_version");
  if (!st.Ok() || st.Step() != SQLITE_ROW) return false;
  dataVersion = st.Int(0);
  changes = sqlite3_total_changes64(hive.db);
  return true;
}

// The cursor of a handle (none for the predefined roots, which have no
// object), and whether it may carry on to `index`: 0 no, 1 the same index
// again (a caller retrying with larger buffers), 2 the next one.
int CursorFits(HKEY key, EnumCursor RegistryKey::*which, DWORD index, int64_t dataVersion,
               int64_t changes) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return 0;
  const EnumCursor& cursor = key->*which;
  if (!cursor.valid || cursor.dataVersion != dataVersion || cursor.changes != changes) return 0;
  if (index == cursor.index) return 1;
  if (index == cursor.index + 1) return 2;
  return 0;
}

void KeepCursor(HKEY key, EnumCursor RegistryKey::*which, DWORD index, int64_t rowId,
                std::string folded, int64_t dataVersion, int64_t changes) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return;
  key->*which = EnumCursor{true, index, rowId, std::move(folded), dataVersion, changes};
}

}  // namespace

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* lpName, DWORD* lpcchName,
                   DWORD* lpReserved, wchar_t* lpClass, DWORD* lpcchClass,
                   void* lpftLastWriteTime) {
  if (lpReserved != nullptr || lpClass != nullptr || lpcchClass != nullptr ||
      lpftLastWriteTime != nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  Resolved r;
  LONG rc = Resolve(hKey, KEY_ENUMERATE_SUB_KEYS, r);
  if (rc != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  int64_t dataVersion = 0;
  int64_t changes = 0;
  const bool stamped = HiveStamp(hive, dataVersion, changes);
  const int fits =
      stamped ? CursorFits(hKey, &RegistryKey::subKeys, dwIndex, dataVersion, changes) : 0;
  // Sub-keys come in folded-name order, which the (parent, folded) index keeps.
  const char* sql =
      fits == 1   ? "SELECT name, folded FROM keys WHERE parent = ? AND folded = ?"
      : fits == 2 ? "SELECT name, folded FROM keys WHERE parent = ? AND folded > ?"
                    " ORDER BY folded LIMIT 1"
                  : "SELECT name, folded FROM keys WHERE parent = ? ORDER BY folded"
                    " LIMIT 1 OFFSET ?";
  Statement st(hive.db, sql);
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  st.Bind(1, r.id);
  if (fits != 0) {
    st.Bind(2, hKey->subKeys.folded);
  } else {
    st.Bind(2, static_cast<int64_t>(dwIndex));
  }
  int step = st.Step();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return hive.Fail(step);
  if (stamped) {
    KeepCursor(hKey, &RegistryKey::subKeys, dwIndex, 0, st.Text(1), dataVersion, changes);
  }
  return CopyName(Utf8ToWide(st.Text(0)), lpName, lpcchName);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, wchar_t* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Resolved r;
  LONG rc = Resolve(hKey, KEY_QUERY_VALUE, r);
  if (rc != ERROR_SUCCESS) return rc;
  Hive& hive = *r.hive;
  int64_t dataVersion = 0;
  int64_t changes = 0;
  const bool stamped = HiveStamp(hive, dataVersion, changes);
  const int fits =
      stamped ? CursorFits(hKey, &RegistryKey::values, dwIndex, dataVersion, changes) : 0;
  // Values come in the order they were first written, their row ids' order.
  // The next one is found by walking the rows from the last one on (the
  // name index would collect and sort all of the key's values every time).
  const char* sql =
      fits == 1   ? "SELECT name, type, data, id FROM vals WHERE id = ? AND key = ?"
      : fits == 2 ? "SELECT name, type, data, id FROM vals NOT INDEXED WHERE id > ? AND key = ?"
                    " ORDER BY id LIMIT 1"
                  : "SELECT name, type, data, id FROM vals WHERE key = ? ORDER BY id"
                    " LIMIT 1 OFFSET ?";
  Statement st(hive.db, sql);
  if (!st.Ok()) return hive.Fail(sqlite3_errcode(hive.db));
  if (fits != 0) {
    st.Bind(1, hKey->values.rowId);
    st.Bind(2, r.id);
  } else {
    st.Bind(1, r.id);
    st.Bind(2, static_cast<int64_t>(dwIndex));
  }
  int step = st.Step();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return hive.Fail(step);
  if (stamped) {
    KeepCursor(hKey, &RegistryKey::values, dwIndex, st.Int(3), {}, dataVersion, changes);
  }
  // Data first: on ERROR_MORE_DATA for the name the sizes are still given.
  const void* data = sqlite3_column_blob(st.stmt, 2);
  auto size = static_cast<DWORD>(sqlite3_column_bytes(st.stmt, 2));
  LONG dataRc = CopyData(data, size, static_cast<DWORD>(st.Int(1)), lpType, lpData, lpcbData);
  LONG nameRc = CopyName(Utf8ToWide(st.Text(0)), lpValueName, lpcchValueName);
  return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
}

std::string RegLastErrorText() { return lastError; }

uint64_t RegistryStepsTaken() { return stepsTaken; }

void SetRegistryHivePath(const std::string& path) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.pathOverride = path;
  s.current.reset();
}

std::string RegistryHivePath() {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  return s.pathOverride.empty() ? DefaultHivePath() : s.pathOverride;
}

void SetRegistryBusyTimeout(int milliseconds) {
  Settings& s = settings();
  std::shared_ptr<Hive> hive;
  {
    std::lock_guard lock(s.mutex);
    s.busyTimeout = milliseconds;
    hive = s.current;
  }
  // Never the hive's lock under the settings' lock: calls take them the
  // other way round.
  if (hive) {
    std::lock_guard hiveLock(hive->mutex);
    sqlite3_busy_timeout(hive->db, milliseconds);
  }
}

namespace {
// The hive of the thread's explicit transaction, locked while it lasts.
thread_local std::shared_ptr<Hive> transactionHive;
}  // namespace

LONG RegBeginTransaction() {
  lastError.clear();
  if (transactionHive) {
    lastError = "a transaction is already open";
    return ERROR_INVALID_PARAMETER;
  }
  std::shared_ptr<Hive> hive;
  LONG rc = CurrentHive(hive);
  if (rc != ERROR_SUCCESS) return rc;
  hive->mutex.lock();
  int begin = hive->Exec("BEGIN IMMEDIATE");
  if (begin != SQLITE_OK) {
    rc = hive->Fail(begin);
    hive->mutex.unlock();
    return rc;
  }
  hive->inTransaction = true;
  transactionHive = std::move(hive);
  return ERROR_SUCCESS;
}

LONG RegCommitTransaction() {
  lastError.clear();
  if (!transactionHive) {
    lastError = "no transaction is open";
    return ERROR_INVALID_PARAMETER;
  }
  std::shared_ptr<Hive> hive = std::move(transactionHive);
  hive->inTransaction = false;
  int commit = hive->Exec("COMMIT");
  LONG rc = ERROR_SUCCESS;
  if (commit != SQLITE_OK) {
    rc = hive->Fail(commit);
    hive->Exec("ROLLBACK");
  }
  hive->mutex.unlock();
  return rc;
}

void RegRollbackTransaction() {
  if (!transactionHive) return;
  std::shared_ptr<Hive> hive = std::move(transactionHive);
  hive->inTransaction = false;
  hive->Exec("ROLLBACK");
  hive->mutex.unlock();
}

}  // namespace platform
