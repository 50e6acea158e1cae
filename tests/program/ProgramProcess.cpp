/*
 * Runs programs as separate processes inside a temporary folder of the test's own and observes
 * them from outside. SetUp makes the folders that Environment then hands to the processes Spawn
 * starts, so the registry tool and the program under test work on the same hive. Spawn records a
 * child in `alive`, WaitExit reaps it and takes it off, and TearDown kills what is left. Ports are
 * found without the program's help, by matching a process's socket inodes against the kernel's TCP
 * tables. StoreSettings goes before StoreTakenPort, which overwrites one value of what it stored.
 */
#include "ProgramProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace programtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\Tessaline";

}  // namespace

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (const char c : bytes) {
    // Without the cast a byte such as 0xff could be sign-extended where char is signed, and would
    // print as more than two digits.
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    if (!out.empty()) out += ',';
    out += two;
  }
  return out;
}

namespace {

// The socket inodes among the process's open files.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  // A process that has gone, or whose folder may not be read, sets `error` and gives an empty set.
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    char target[128] = {};
    // readlink writes no terminator, so the length it returns bounds the string.
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<size_t>(n));
    // "socket:[12345]" has 14 characters: 8 go before the number and one after, so substr(8, 5)
    // gives "12345".
    if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
  }
  return inodes;
}

// A listening socket of the table (/proc/net/tcp or tcp6) whose inode is one
// of `inodes`: its port.
std::optional<uint16_t> ListeningPort(const std::string& table,
                                      const std::set<std::string>& inodes) {
  std::istringstream lines(ReadFile(table));
  std::string line;
  std::getline(lines, line);  // the heading
  constexpr const char* kListen = "0A";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The queue pair and the timer pair are joined by colons in the rows, so each reads as one
    // word and the inode is the tenth.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != kListen || inodes.count(inode) == 0) continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 0x1F90, which is 8080.
    return static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
  }
  return std::nullopt;
}

// When the process began, in clock ticks since boot (field 22 of /proc/PID/stat), or "" when
// there is none. With its pid it names one process: exec keeps it (the shell that execs the
// program, an emulator that runs it), a later process given the same pid has another.
std::string Started(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Field 2, the command name in parentheses, may itself hold spaces and ')'.
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return "";
  std::istringstream fields(stat.substr(name + 1));
  std::string field;
  // The text after the name starts at field 3, so twenty reads leave field 22 in `field`.
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return "";
  }
  return field;
}

// The names include their '=', so a variable whose name merely begins the same way is kept.
bool Replaced(const std::string& line) {
  for (const char* name : {"XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "QUILLORA_DEVICE="}) {
    if (line.rfind(name, 0) == 0) return true;
  }
  return false;
}

}  // namespace

// Reads to the end of the stream instead of asking for a size, as files in /proc report a size of
// 0. A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Greeting(uint16_t port, size_t n) {
  auto peer = quillora::test::Peer::Connect(port, std::chrono::seconds(kWait));
  if (!peer) return "";
  const auto bytes = peer->Read(n, std::chrono::seconds(kWait));
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

void ProgramTest::SetUp() {
  // Short: the instance socket's path must fit a socket address.
  std::string pattern = testing::TempDir() + "qprog-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder = pattern;
  config = folder + "/config";
  runtime = folder + "/run";
  work = folder + "/work";
  ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
}

void ProgramTest::TearDown() {
  // These children have not been reaped, so their pids cannot have passed to other processes. The
  // waitpid leaves no zombie behind.
  for (const pid_t pid : alive) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  alive.clear();
  for (const Stranger& stranger : strangers) {
    // Not our child, so its pid may be free again by now and given to another process.
    if (Started(stranger.pid) == stranger.started) kill(stranger.pid, SIGKILL);
  }
  strangers.clear();
  std::error_code error;
  fs::remove_all(folder, error);
}

void ProgramTest::Watch(pid_t pid) {
  std::string started = Started(pid);
  // An ended process has the start "", and storing that would make TearDown's comparison match a
  // pid that names nothing.
  if (!started.empty()) strangers.push_back({pid, std::move(started)});
}

std::vector<std::string> ProgramTest::Environment() const {
  std::vector<std::string> lines;
  for (char** line = environ; *line != nullptr; ++line) {
    // Inherited values are dropped first, since a name listed twice could be read with the old
    // value.
    if (!Replaced(*line)) lines.emplace_back(*line);
  }
  lines.push_back("XDG_CONFIG_HOME=" + config);
  lines.push_back("XDG_RUNTIME_DIR=" + runtime);
  lines.push_back("QUILLORA_DEVICE=virtual");
  return lines;
}

Child ProgramTest::Spawn(const std::string& program, const std::vector<std::string>& args) {
  Child child;
  const std::string number = std::to_string(++spawned);
  child.out = folder + "/out" + number;
  child.err = folder + "/err" + number;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers borrow from the strings in `all`, which must neither grow nor go away before
  // posix_spawn returns. The same holds for `envp` and `lines`.
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> lines = Environment();
  std::vector<char*> envp;
  for (auto& line : lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  // posix_spawn returns the error number itself and does no PATH search, so `program` has to be a
  // path.
  const int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0) << std::strerror(failed);
  // The pid is unspecified after a failure; -1 makes WaitExit and Running return at once.
  if (failed != 0) child.pid = -1;
  if (child.pid > 0) alive.push_back(child.pid);
  return child;
}

Child ProgramTest::Start(const std::vector<std::string>& args) {
  return Spawn(QUILLORA_PROGRAM, args);
}

// Polls every 10 ms. On success the child's pid becomes -1, so a second call gives nullopt; after
// a timeout the child stays in `alive` for TearDown to kill.
std::optional<int> ProgramTest::WaitExit(Child& child, std::chrono::milliseconds limit) {
  if (child.pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      // Once reaped, the pid may be given to another process, which TearDown must not kill.
      alive.erase(std::remove(alive.begin(), alive.end(), child.pid), alive.end());
      child.pid = -1;
      // A child ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool ProgramTest::Running(const Child& child) {
  if (child.pid <= 0) return false;
  // Looks without reaping: an ended child stays for WaitExit to take.
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when nothing has ended, and then si_pid stays 0. If waitid
  // fails, the child counts as not running.
  return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

std::optional<int> ProgramTest::Run(const std::vector<std::string>& args, Child* ran) {
  Child child = Start(args);
  const auto code = WaitExit(child);
  // Copied after the wait, so an ended child has pid -1 here while its output paths can still be
  // read.
  if (ran) *ran = child;
  return code;
}

std::optional<uint16_t> ProgramTest::WaitListening(pid_t pid) {
  std::optional<uint16_t> port;
  quillora::test::Eventually(
      [&] {
        // Read again on every round, because the socket may be opened long after the process
        // started.
        const auto inodes = SocketInodes(pid);
        port = ListeningPort("/proc/net/tcp", inodes);
        if (!port) port = ListeningPort("/proc/net/tcp6", inodes);
        return port.has_value();
      },
      kWait);
  return port;
}

void ProgramTest::StoreSettings(const std::string& name) {
  const std::string file = folder + "/settings.reg";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it. The name is stored with its terminating zero: "Pad" becomes 50,61,64,00.
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                      << "[" << kKey << "]\n"
                      << "\"ufreq\"=\"300\"\n"
                      << "\"sname\"=hex(1):" << Hex(name + '\0') << "\n"
                      << "\"port\"=\"-5900\"\n"
                      << "\"security\"=\"1\"\n"
                      << "\"encoding\"=\"5\"\n"
                      << "\"password\"=\"\"\n"
                      << "\"log\"=\"1\"\n\n"
                      // The browser viewer's port stays shut: these runs watch the RFB port.
                      << "[HKEY_LOCAL_MACHINE\\System\\Web]\n"
                      << "\"Enabled\"=dword:00000000\n";
  Child tool = Spawn(QUILLORA_REG, {"import", file});
  ASSERT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
}

void ProgramTest::StoreTakenPort(int& blocker, int& port) {
  blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  // Zeroed, the address means every IPv4 interface and port 0, for which bind picks a free port;
  // getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // For port 40000 the value stored below is 34100; a port under 5900 gives a negative number.
  port = ntohs(address.sin_port);
  // The program listens on 5900 + the stored number.
  Child tool = Spawn(QUILLORA_REG, {"set", "HKLM\\Software\\Tessaline", "port", "REG_SZ",
                                    std::to_string(port - 5900)});
  ASSERT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
}

std::string ProgramTest::Stored(const std::string& name) {
  Child tool = Spawn(QUILLORA_REG, {"get", kKey, name});
  // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure the
  // output is still returned.
  EXPECT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
  // Trailing line ends are stripped so that tests can compare the value exactly.
  std::string value = ReadFile(tool.out);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::string ProgramTest::Settings() {
  Child tool = Spawn(QUILLORA_REG, {"export", kKey});
  EXPECT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
  return ReadFile(tool.out);
}

bool ProgramTest::HiveExists() const { return fs::exists(config + "/quillora/registry.db"); }

// Gives "" when no log was written.
std::string ProgramTest::Log() const { return ReadFile(work + "/Quillora.txt"); }

}  // namespace programtest
