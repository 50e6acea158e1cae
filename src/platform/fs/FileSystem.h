// The device's file system under its Win32 names, kept in a folder of the
// host: the device root. A device path "\A\b.txt" is the file A/b.txt below
// that root. Backslash is the only separator; a "/" inside a name, a name
// "." or "..", an empty name inside a path, a zero character and text that is
// no valid Unicode are refused (ERROR_INVALID_NAME). Names are UTF-8 on disk.
//
// Nothing a caller names can reach outside the root: every open resolves
// beneath it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, or, where
// the kernel lacks it, a walk of openat calls with O_NOFOLLOW), so a symbolic
// link that leads out is refused as a missing file would be. A regular file
// with more than one hard link is refused the same way (and never listed): its
// other name may lie outside the root.
//
// The root is the registry value "Root" (REG_SZ) under
// HKEY_LOCAL_MACHINE\System\FileSystem; by default
// $XDG_DATA_HOME/quillora/device (~/.local/share/quillora/device). It is
// created, mode 0700, on first use.
//
// Failures set the thread's last error (GetLastError, platform/Errors.h) to a
// Win32 code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Errors.h"
#include "platform/Handles.h"
#include "platform/Types.h"

namespace platform {

inline constexpr int MAX_PATH = 260;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// The device's find-data record. Its name is UTF-16 as on the device (the
// file-transfer replies copy its first bytes unchanged), so it is char16_t
// here, not the host's 32-bit wchar_t.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the host keeps no creation time: the change time stands in
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;  // the object identifier: the low 32 bits of the inode number
  char16_t cFileName[MAX_PATH];  // zero-terminated; a longer name is not listed
};

// Attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// CreateFileW.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;

// A search: the pattern is a folder path followed by "*" (every entry) or
// by one name (that entry alone). "." and ".." are never listed. The order
// is the host's. INVALID_HANDLE_VALUE when nothing matches or the folder
// cannot be searched.
HANDLE FindFirstFileW(const wchar_t* fileName, WIN32_FIND_DATAW* findData);
BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData);
BOOL FindClose(HANDLE findFile);

// Files only: a folder cannot be opened. Sharing is kept among the handles
// of this process (a file opened without FILE_SHARE_WRITE cannot be opened
// for writing again until it is closed, and so on). Security and template
// must be null; flags and attributes are not looked at.
HANDLE CreateFileW(const wchar_t* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead,
              void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD numberOfBytesToWrite,
               DWORD* numberOfBytesWritten, void* overlapped);
// Closes a file of CreateFileW or CreatePendingFileW.
BOOL CloseHandle(HANDLE object);

BOOL CreateDirectoryW(const wchar_t* pathName, void* securityAttributes);
BOOL DeleteFileW(const wchar_t* fileName);
// Moves the source file's content into the existing destination file and
// deletes the source, as one rename on the host.
BOOL DeleteAndRenameFile(const wchar_t* destination, const wchar_t* source);

// Beyond Win32: a file written aside and put in place whole. The data goes
// to a file in the target's folder that no listing shows (an unnamed one
// where the kernel can make it); CommitPendingFile renames it over the target
// and closes the handle. CloseHandle without a commit discards it and leaves
// the target as it was; so does the end of the process, even a crash, where
// the file is unnamed.
HANDLE CreatePendingFileW(const wchar_t* target);
BOOL CommitPendingFile(HANDLE file);

// The device root: the registry's, else the default; made on first use.
// SetDeviceRoot (tests, tools) names another one; empty restores the default.
void SetDeviceRoot(const std::string& hostFolder);
std::string DeviceRoot();

}  // namespace platform
