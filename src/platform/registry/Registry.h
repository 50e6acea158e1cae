// The registry under its Win32 names, kept in a per-user SQLite hive.
//
// Results are Win32 error codes (ERROR_SUCCESS on success); the calls never
// set a thread error of their own. Key and value names compare as the
// platform's do, case-insensitively, and keep the case they were first
// written with. Data is stored as the raw bytes handed in, whatever its type:
// a REG_SZ written with 8-bit characters reads back as those bytes.
//
// The hive is $XDG_CONFIG_HOME/quillora/registry.db (~/.config/quillora/...
// when that is unset); its folder is made with mode 0700, the file 0600.
// Every write is one SQLite transaction; the hive runs in WAL mode with a
// busy timeout, so several processes can use it at once. A new hive is made
// whole beside its place and moved there, so it is never seen empty. A file
// that is corrupt, empty or not a hive is never replaced nor written (it is
// checked before the first write, so another program's database stays byte
// for byte): every call fails (ERROR_BADDB and friends) and RegLastErrorText
// says why, naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Errors.h"
#include "platform/Types.h"

namespace platform {

using REGSAM = DWORD;
using HKEY = struct RegistryKey*;
using PHKEY = HKEY*;

// The predefined roots; always open, never closed.
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;


// RegCreateKeyExW's options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights. A handle may do only what it was opened for.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens the sub-key, creating every missing level in one transaction.
// lpClass and lpSecurityAttributes must be null (no classes, no ACLs here).
LONG RegCreateKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD Reserved, wchar_t* lpClass,
                     DWORD dwOptions, REGSAM samDesired, const void* lpSecurityAttributes,
                     PHKEY phkResult, DWORD* lpdwDisposition);
// Opens an existing sub-key; ERROR_FILE_NOT_FOUND when it is missing. A null
// or empty sub-key opens the key itself again.
LONG RegOpenKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// Stores cbData bytes of lpData as the value, of type dwType. A null or empty
// name is the key's default value.
LONG RegSetValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
// Reads a value. With lpData null, *lpcbData receives the size in bytes.
// With a buffer smaller than the data: ERROR_MORE_DATA, *lpcbData the size
// needed, nothing copied. On success *lpcbData is the number of bytes copied.
LONG RegQueryValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      BYTE* lpData, DWORD* lpcbData);
LONG RegDeleteValueW(HKEY hKey, const wchar_t* lpValueName);
// Deletes the sub-key with all its sub-keys and values, as the device's
// registry does. Handles still open on them then fail with ERROR_KEY_DELETED.
LONG RegDeleteKeyW(HKEY hKey, const wchar_t* lpSubKey);
// The index-th sub-key's name, in case-folded name order. *lpcchName is the
// buffer's size in characters on entry and the name's length without its
// terminator on return; ERROR_MORE_DATA when it does not fit,
// ERROR_NO_MORE_ITEMS past the last one. Class and time must be null.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, wchar_t* lpName, DWORD* lpcchName,
                   DWORD* lpReserved, wchar_t* lpClass, DWORD* lpcchClass,
                   void* lpftLastWriteTime);
// The index-th value, in the order the values were first written; name as
// for RegEnumKeyExW, type and data as for RegQueryValueExW. Both
// enumerations take index after index (or the same one again) through one
// handle in constant work each, while the hive is unchanged; any other index
// costs as many steps as rows before it.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, wchar_t* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// Beyond Win32, for tests and the registry tool.

// Why this thread's last failed registry call failed, naming the hive file
// where the file is the reason; empty after a success.
std::string RegLastErrorText();
// The hive to use from the next call on; empty restores the default.
// Handles already open keep the hive they were opened in.
void SetRegistryHivePath(const std::string& path);
// The hive file the next call uses.
std::string RegistryHivePath();
// How much work (SQLite's virtual-machine steps) this thread's registry
// calls have done so far; tests compare how it grows.
uint64_t RegistryStepsTaken();
// How long a call waits for another process's write to finish.
void SetRegistryBusyTimeout(int milliseconds);
// Every registry write of this thread up to the commit lands together or not
// at all. Other threads' calls wait until the transaction ends.
LONG RegBeginTransaction();
LONG RegCommitTransaction();
void RegRollbackTransaction();

}  // namespace platform
