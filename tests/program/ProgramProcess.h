// The program run as a process of its own: a private configuration folder
// (the hive), instance folder and working folder (the debug log) for every
// test, children whose exits are waited for with a limit, and the port a
// child listens on read from /proc.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace programtest {

// Generous: the machine may be loaded and the program built with sanitizers.
inline constexpr std::chrono::seconds kWait{30};

struct Child {
  pid_t pid = -1;
  std::string out;  // the files its standard output and error go to
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Children still alive are killed, by their pid.
  void TearDown() override;

  // Stores the whole settings key: log on, the port the system chooses
  // (5900 + -5900), no password, and `name`.
  void StoreSettings(const std::string& name = "Pad");
  // Takes a port the system chooses with a listening socket, `blocker`, that
  // the test closes when the port is to come free, and stores that port in
  // the settings stored before.
  void StoreTakenPort(int& blocker, int& port);
  // One stored value as the reg tool shows it, e.g. hex(1):50,61,64,00.
  std::string Stored(const std::string& name);
  // The settings key as the reg tool exports it.
  std::string Settings();
  bool HiveExists() const;
  // The debug log in the working folder.
  std::string Log() const;

  // `program` with no terminal: standard input from /dev/null, output and
  // error to files, the working folder, the test's environment with the
  // private folders.
  Child Spawn(const std::string& program, const std::vector<std::string>& args);
  // The program so.
  Child Start(const std::vector<std::string>& args);
  // A program found by its pid (one started in a terminal) is killed in
  // TearDown while that pid still names the same process.
  void Watch(pid_t pid);
  // The exit status (128 + signal when a signal ended it), or nullopt when it
  // still runs after `limit`.
  std::optional<int> WaitExit(Child& child, std::chrono::milliseconds limit = kWait);
  bool Running(const Child& child);
  // Runs the program to its end (bounded).
  std::optional<int> Run(const std::vector<std::string>& args, Child* ran = nullptr);
  // The TCP port the process listens on, once it does (bounded).
  std::optional<uint16_t> WaitListening(pid_t pid);

  // The environment lines a child gets.
  std::vector<std::string> Environment() const;

  std::string folder;
  std::string config;
  std::string runtime;
  std::string work;

 private:
  std::vector<pid_t> alive;
  struct Stranger {
    pid_t pid;
    std::string started;
  };
  std::vector<Stranger> strangers;
  int spawned = 0;
};

// The first `n` bytes the server at the loopback port sends (bounded), or
// what came before the stream ended or the time ran out.
std::string Greeting(uint16_t port, size_t n = 12);
// Bytes as the reg tool shows them: 50,61,64,00.
std::string Hex(const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace programtest
