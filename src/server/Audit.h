// The audit trail: who connected, which passwords were refused, which setups
// a limit ended and which addresses are slowed, one line each in the kernel
// debug output (syslog, under "quillora"), so the journal shows it.
#pragma once

#include <cstdint>
#include <string>

namespace quillora {

// An IPv4 address (network order) in dotted form.
std::wstring AddressText(uint32_t networkOrder);
// One line; the text is data, never a format.
void Audit(const std::wstring& line);

}  // namespace quillora
