/*
 * Runs a private Xvfb server for a test and draws on it as a plain X client. Start forks the
 * server and learns its display number through a pipe, so an Xvfb object exists only for a server
 * that has reported a number. Kill and the destructor both end in Stop, which reaps the process
 * and then forgets its pid. Separately, Picture and XClient share one drawing order, so the colour
 * Picture::At predicts is the one XClient::Draw leaves on the screen.
 */
#include "Xvfb.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace quillora::test {

namespace {

// Walks PATH by hand, giving the first executable match or an empty string. As in a shell, an
// empty entry means the current directory: "/a::/b" tries /a, then ".", then /b. The loop runs
// while start <= size so that a trailing colon still yields its empty last entry.
std::string FindProgram(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // chained string additions.
    std::string candidate = dir.empty() ? std::string(".") : dir;
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Waits for a child to end within `limit`; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended too.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    // Checked after waitpid, so even a limit of zero makes one attempt.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool Xvfb::Installed() { return !FindProgram("Xvfb").empty(); }

std::unique_ptr<Xvfb> Xvfb::Start(const XvfbOptions& options, std::string& error,
                                  std::chrono::milliseconds limit) {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    error = "Xvfb is not installed";
    return nullptr;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of programs started elsewhere in the process. The child
  // lifts the flag on the write end alone, because Xvfb must inherit that one.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Built before the fork: the child only execs.
  std::string screen = std::to_string(options.width);
  screen += 'x';
  screen += std::to_string(options.height);
  screen += 'x';
  screen += std::to_string(options.depth);
  // A descriptor keeps its number across fork and exec, so the parent's number is valid on the
  // server's command line.
  const std::string fdText = std::to_string(fds[1]);
  std::vector<std::string> args = {program, "-displayfd", fdText, "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  if (!options.shm) args.insert(args.end(), {"-extension", "MIT-SHM"});
  if (!options.damage) args.insert(args.end(), {"-extension", "DAMAGE"});
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not grow or change from here until
  // the exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]), ::close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The display number goes to the pipe; the server's chatter nowhere.
    ::fcntl(fds[1], F_SETFD, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);

  // The server writes its number once it takes connections.
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  // The number may arrive in pieces, and only the newline shows that it is whole: "1" could be the
  // start of "12". The parent has closed its own write end, so a server that exits early gives end
  // of file at once instead of using up the limit.
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // A timeout and an interrupted poll both come back here; the time left is then worked out
    // again, so the total wait stays bounded.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // it ended without a number
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Reached by a timeout and by an early exit alike. Killing and reaping covers both and leaves no
  // zombie behind.
  if (text.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    Reap(pid, std::chrono::seconds(10));
    error = "Xvfb did not come up: ";
    error += screen;
    if (!options.shm) error += ", no MIT-SHM";
    if (!options.damage) error += ", no DAMAGE";
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used. atoi stops at the newline: "99\n"
  // gives 99, and the name becomes ":99".
  return std::unique_ptr<Xvfb>(new Xvfb(pid, std::atoi(text.c_str()), options));
}

Xvfb::Xvfb(pid_t serverPid, int displayNumber, XvfbOptions serverOptions)
    : pid(serverPid),
      number(displayNumber),
      name(std::string(":").append(std::to_string(displayNumber))),
      options(serverOptions) {}

Xvfb::~Xvfb() { Stop(SIGTERM); }

void Xvfb::Kill() { Stop(SIGKILL); }

void Xvfb::Stop(int signal) {
  // Makes a second call harmless, such as the destructor after Kill. It also matters for kill
  // itself, where a pid of -1 would signal every process this user may signal.
  if (pid <= 0) return;
  ::kill(pid, signal);
  if (!Reap(pid, std::chrono::seconds(10))) {
    ::kill(pid, SIGKILL);
    Reap(pid, std::chrono::seconds(10));
  }
  if (signal == SIGKILL) {
    // A killed server leaves its lock and socket behind; they are ours.
    std::string lock = "/tmp/.X";
    lock += std::to_string(number);
    lock += "-lock";
    std::string socket = "/tmp/.X11-unix/X";
    socket += std::to_string(number);
    std::ifstream in(lock);
    pid_t owner = 0;
    // The lock file holds its server's pid. If another server has taken the number meanwhile, the
    // pid differs and both files stay.
    if (in >> owner && owner == pid) {
      ::unlink(socket.c_str());
      ::unlink(lock.c_str());
    }
  }
  pid = -1;
}

Rgb Picture::At(int x, int y) const {
  // Searched from the back because Draw paints the boxes in order, so the last one containing the
  // point is the visible one.
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
    if (it->Contains(x, y)) return it->colour;
  }
  return background;
}

// A failed connection leaves both members null; Open() tells, and it must be checked before
// drawing, since the drawing methods use the display unchecked.
XClient::XClient(const std::string& displayName) : display(XOpenDisplay(displayName.c_str())) {
  if (display != nullptr) gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
}

XClient::~XClient() {
  if (display == nullptr) return;
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

// Keeps the top bits of each channel and moves them to the place its mask gives. With a red mask
// of 0xf800, shift is 11 and bits is 5, so red 200 becomes 200 >> 3 = 25, then 25 << 11 = 0xc800.
// Each mask must be non-zero and at most 8 bits wide.
unsigned long XClient::PixelOf(Rgb colour) const {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](uint8_t value, unsigned long mask) {
    const int shift = __builtin_ctzl(mask);
    const int bits = __builtin_popcountl(mask);
    return (static_cast<unsigned long>(value) >> (8 - bits)) << shift;
  };
  return channel(colour.r, visual->red_mask) | channel(colour.g, visual->green_mask) |
         channel(colour.b, visual->blue_mask);
}

// Only queues requests in Xlib's buffer; a caller that needs the result on the screen must sync,
// as Draw does.
void XClient::Fill(const Box& box) {
  XSetForeground(display, gc, PixelOf(box.colour));
  XFillRectangle(display, DefaultRootWindow(display), gc, box.x, box.y,
                 static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
}

void XClient::Draw(const Picture& picture) {
  const int screen = DefaultScreen(display);
  Fill({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), picture.background});
  for (const Box& box : picture.boxes) Fill(box);
  XSync(display, False);
}

std::vector<KeySym> XClient::KeyboardMapping(int* perKeycode) const {
  int minKeycode = 0, maxKeycode = 0, per = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  const int count = maxKeycode - minKeycode + 1;
  KeySym* table = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &per);
  // The table is flat, with per keysyms for each keycode: with a lowest keycode of 8 and per = 7,
  // keycode 10 starts at index 14. It is copied so that Xlib's own memory can be freed here.
  std::vector<KeySym> keysyms(table, table + static_cast<size_t>(count) * per);
  XFree(table);
  if (perKeycode != nullptr) *perKeycode = per;
  return keysyms;
}

}  // namespace quillora::test
