// One running instance per user: FindWindowW and SetForegroundWindow across
// processes. The first instance registers its main dialog with
// RegisterInstanceWindow, which listens on a local socket in the user's private
// folder ($XDG_RUNTIME_DIR/quillora, or /tmp/quillora-<uid> when that variable
// is unset; mode 0700 either way). A later process's FindWindowW connects to it
// and gets a handle that stands for the remote dialog; SetForegroundWindow on
// that handle asks the first instance to show its dialog and activate it.
//
// Only processes of the same user are answered (the peer's credentials are
// checked on every connection). The socket's name is derived from the class
// and title, so no outside text ever becomes part of a path.
#pragma once

#include <string>

#include "platform/ui/Window.h"

namespace platform {

enum class InstanceStatus {
  Listening,  // this process is now the instance others find
  Taken,      // another live process already listens under this class and title
  Error,      // the folder or socket could not be set up (see the message)
};

struct InstanceResult {
  InstanceStatus status;
  std::string error;  // Error: what went wrong, naming the path
};

// Makes this process the instance others find under `className` and `title`
// before its dialog exists: a socket file left by an instance that died is
// replaced; of several processes that claim at once exactly one gets
// Listening, the others Taken (so does this process when it holds the claim
// already). Requests that come before the dialog is registered wait for it,
// up to the time-out, and are then answered no.
InstanceResult ClaimInstance(const wchar_t* className, const wchar_t* title);
// Makes `dialog` findable by other processes under `className` and `title`.
// Call it on the thread that runs the dialog, once the dialog exists. This
// process's claim under the same names takes the dialog; without one it
// claims first, as ClaimInstance does. One window per process: a second
// registration replaces the first.
InstanceResult RegisterInstanceWindow(HWND dialog, const wchar_t* className,
                                      const wchar_t* title);
// Stops listening and removes the socket file (also done at process exit).
void UnregisterInstanceWindow();

// The registered window of a process of this user (this one included) with
// this class and title, or null when none answers. Both names are needed.
HWND FindWindowW(const wchar_t* className, const wchar_t* title);
// A window FindWindowW found in another process: asks that process to show the
// dialog and bring it to the front (it shows the window and posts WM_ACTIVATE
// to it). A local dialog is shown and activated the same way. FALSE when
// nobody answered.
BOOL SetForegroundWindow(HWND window);

// What an instance answered to a request.
enum class InstanceAnswer {
  Done,        // it acted
  Refused,     // it answered no: its dialog is gone, or never came in time
  NoAnswer,    // one listens but gave no answer within the time-out
  NoInstance,  // nobody listens under this class and title
};

// Asks the instance registered under `className` and `title` to run a command:
// it posts WM_COMMAND with `command` as the first parameter to its dialog.
// The instance serves its clients side by side, so others that keep silent do
// not hold this one up.
InstanceAnswer SendInstanceCommand(const wchar_t* className, const wchar_t* title, int command);
// The same; true when the instance answered that it posted it.
bool PostInstanceCommand(const wchar_t* className, const wchar_t* title, int command);

// Marks this process's instance as one whose dialog no person sees (it runs
// with no terminal, as a service), so that a later start can say so instead
// of bringing a dialog to the front that never shows.
void SetInstanceHeadless(bool headless);
// Whether the instance under `className` and `title` said it runs so. False
// also when none answers, or an instance that does not know the question.
bool InstanceIsHeadless(const wchar_t* className, const wchar_t* title);

// The private folder, created when missing. Empty with `error` set when it
// cannot be made or is unsafe: a symlink, not a folder, another user's, or
// open to others.
std::string InstanceFolder(std::string* error);

// How long a request waits for the other side, in milliseconds (a setting that
// tests lower); default 3000.
void SetInstanceTimeout(int milliseconds);

}  // namespace platform
