// Data protection under its Win32 names: data sealed for this user only.
//
// The data is sealed with libsodium's secretbox (XSalsa20-Poly1305) under a
// random key of this user, kept in the file "protect.key" beside the
// registry hive (mode 0600, made on first use). Protected data is the 24-byte
// nonce followed by the box. Data that was changed, or sealed under another
// key, is refused: CryptUnprotectData fails and hands out nothing, so a
// caller never mistakes garbage for a secret. A key file that is there but
// unfit (wrong size, readable by others, not ours) is refused too and never
// replaced; only a missing one is made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"
#include "platform/registry/Registry.h"

namespace platform {


struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

// No user interface can be shown; the only flag this layer knows.
inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;

// Seals pDataIn into *pDataOut, whose pbData the caller frees with LocalFree.
// The description is not stored; optional entropy, prompts and the reserved
// argument are not supported and must be null. FALSE on failure, with
// GetLastError and ProtectLastErrorText saying why.
BOOL CryptProtectData(const DATA_BLOB* pDataIn, const wchar_t* szDataDescr,
                      const DATA_BLOB* pOptionalEntropy, void* pvReserved, void* pPromptStruct,
                      DWORD dwFlags, DATA_BLOB* pDataOut);
// Opens what CryptProtectData sealed. *ppszDataDescr, when asked for, is
// null: no description is kept. On failure *pDataOut is empty.
BOOL CryptUnprotectData(const DATA_BLOB* pDataIn, wchar_t** ppszDataDescr,
                        const DATA_BLOB* pOptionalEntropy, void* pvReserved, void* pPromptStruct,
                        DWORD dwFlags, DATA_BLOB* pDataOut);
// Frees what the protection calls handed out; returns null.
void* LocalFree(void* hMem);
// GetLastError (platform/Errors.h): the error of this thread's last failed call.

// Beyond Win32: why this thread's last protection call failed, naming the
// key file where it is the reason.
std::string ProtectLastErrorText();
// The key file the next call uses: beside the registry hive.
std::string ProtectKeyPath();

}  // namespace platform
