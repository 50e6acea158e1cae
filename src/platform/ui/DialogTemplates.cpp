// Templates and resources: the registered dialog templates, menus and
// strings, and the resource calls that hand them out.
#include <algorithm>
#include <utility>

#include "platform/ui/DialogState.h"

namespace platform {

using namespace detail;

namespace {

// A numbered resource name, or -1 for a text name.
int ResourceNumber(const wchar_t* name) {
  // The number is carried in the pointer value itself, so the name must not be read as text: a
  // pointer value of 101 gives 101, while null and 0x10000 give -1.
  const auto value = reinterpret_cast<uintptr_t>(name);
  return value != 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

}  // namespace

void RegisterMenuResource(int id, MenuTemplate menu) {
  std::lock_guard lock(gMutex);
  // Replaces an earlier menu with the same id; a bar already created keeps its own copy.
  gMenus[id] = std::move(menu);
}

void RegisterStringResource(int id, std::wstring text) {
  std::lock_guard lock(gMutex);
  gStrings[id] = std::move(text);
}

void RegisterDialogResource(int id, DialogTemplate dialog) {
  std::lock_guard lock(gMutex);
  // Assigning over an existing id reuses its node, so a pointer handed out earlier stays valid but
  // now shows the new template.
  gDialogs.insert_or_assign(id, std::move(dialog));
}

HRSRC FindResourceW(HINSTANCE, const wchar_t* name, const wchar_t* type) {
  const int id = ResourceNumber(name);
  // The type is compared as a pointer value, not as text.
  if (id < 0 || type != RT_DIALOG) return nullptr;
  std::lock_guard lock(gMutex);
  auto it = gDialogs.find(id);
  // The handle is the template itself; LoadResource hands it on.
  return it == gDialogs.end() ? nullptr : reinterpret_cast<HRSRC>(&it->second);
}

// Nothing is allocated: both handles are the template's address, so there is nothing to release.
HGLOBAL LoadResource(HINSTANCE, HRSRC resource) { return resource; }

const DialogTemplate* LockResource(HGLOBAL data) {
  return static_cast<const DialogTemplate*>(data);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, const wchar_t* name, HWND owner, DLGPROC procedure,
                        LPARAM parameter) {
  // The lock is released again when this returns, which the modal run needs because it takes the
  // lock itself.
  const HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
  if (!resource) return -1;
  return DialogBoxIndirectParamW(instance, LockResource(LoadResource(instance, resource)), owner,
                                 procedure, parameter);
}

int LoadStringW(HINSTANCE, UINT id, wchar_t* buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  std::lock_guard lock(gMutex);
  auto it = gStrings.find(static_cast<int>(id));
  if (it == gStrings.end()) {
    buffer[0] = 0;
    return 0;
  }
  // One place is kept for the terminator: with maxCount 5, "Hello" becomes "Hell" and the answer
  // is 4.
  const size_t n = std::min(it->second.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(it->second.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace platform
