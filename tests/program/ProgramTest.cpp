// The program without a terminal: its options and exit codes, the server
// --start brings up, --shutdown from another process, the close signals, and
// one instance per user however many start.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ProgramProcess.h"
#include "TestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace programtest {
namespace {

using quillora::test::Eventually;
using quillora::test::Occurrences;

constexpr const char* kGreeting = "RFB 003.006\n";
constexpr const char* kSaveRecord = "#4 Save config\n";
constexpr const char* kStartRecord = "#1 Quillora server started...\n";
constexpr const char* kServerRecord = "# TSLN Server v";

// The instance socket in the runtime folder, or "" when there is none.
std::string InstanceSocket(const std::string& runtime) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime + "/quillora", error)) {
    if (entry.is_socket()) return entry.path().string();
  }
  return "";
}

struct OptionCase {
  std::vector<std::string> args;
  int code;
  std::string out;     // what standard output starts with
  std::string err;     // a part of standard error
  bool whole = false;  // standard output is `out` and nothing more
};

TEST_F(ProgramTest, OptionsTheirOutputAndExitCodes) {
  const OptionCase cases[] = {
      {{"--help"}, 0, "usage: quillora [--start] | --shutdown | --help | --version\n", ""},
      {{"-h"}, 0, "usage: quillora ", ""},
      {{"--version"}, 0, "quillora " QUILLORA_VERSION "\n", "", true},
      {{"--bogus"}, 2, "", "quillora: unknown option --bogus\nusage: quillora "},
      {{"--start", "--help", "--bogus"}, 0, "usage: quillora ", ""},
      {{"--start", "--shutdown"}, 2, "", "exclude each other"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    Child ran;
    EXPECT_EQ(Run(c.args, &ran), c.code);
    const std::string out = ReadFile(ran.out);
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    if (c.whole || c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_NE(ReadFile(ran.err).find(c.err), std::string::npos) << ReadFile(ran.err);
  }
  // An option's answer touches neither the settings nor the log.
  EXPECT_FALSE(HiveExists());
  EXPECT_EQ(Log(), "");
}

// The help is the one place a user learns what the program takes and reads
// without the man page.
TEST_F(ProgramTest, HelpNamesEveryOptionTheEnvironmentAndTheExitStatus) {
  Child ran;
  ASSERT_EQ(Run({"--help"}, &ran), 0);
  const std::string help = ReadFile(ran.out);
  for (const char* word : {"--start", "--shutdown", "--help", "-h", "--version", "QUILLORA_DEVICE",
                           "DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                           "Exit status", "quillora(1)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST_F(ProgramTest, TheRegistryToolPrintsItsVersionAndSaysItsErrorsByName) {
  Child version = Spawn(QUILLORA_REG, {"--version"});
  ASSERT_EQ(WaitExit(version), 0);
  EXPECT_EQ(ReadFile(version.out), "quillora-reg " QUILLORA_VERSION "\n");
  Child help = Spawn(QUILLORA_REG, {"--help"});
  ASSERT_EQ(WaitExit(help), 0);
  EXPECT_NE(ReadFile(help.out).find("--version"), std::string::npos);
  Child bogus = Spawn(QUILLORA_REG, {"bogus"});
  ASSERT_EQ(WaitExit(bogus), 2);
  EXPECT_EQ(ReadFile(bogus.err).rfind("quillora-reg: unknown command bogus\n", 0), 0u);
}

TEST_F(ProgramTest, ShutdownWithNoneRunningExitsWithOne) {
  Child ran;
  EXPECT_EQ(Run({"--shutdown"}, &ran), 1);
  EXPECT_NE(ReadFile(ran.err).find("no running instance"), std::string::npos);
}

TEST_F(ProgramTest, StartServesAndShutdownFromAnotherProcessSavesAndEndsIt) {
  StoreSettings("Pad");
  Child server = Start({"--start"});
  const auto port = WaitListening(server.pid);
  ASSERT_TRUE(port) << ReadFile(server.err);
  EXPECT_EQ(Greeting(*port), kGreeting);

  Child shutdown;
  EXPECT_EQ(Run({"--shutdown"}, &shutdown), 0) << ReadFile(shutdown.err);
  EXPECT_EQ(WaitExit(server), 0) << ReadFile(server.err);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, kStartRecord), 1u) << log;
  EXPECT_EQ(Occurrences(log, kSaveRecord), 1u) << log;
  // The save wrote the settings back, the password now sealed.
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("Pad") + '\0'));
  EXPECT_EQ(Stored("port"), "\"-5900\"");
  EXPECT_EQ(Stored("password").rfind("hex:", 0), 0u);
  // Nothing is left to shut down.
  EXPECT_EQ(Run({"--shutdown"}), 1);
}

// Settings that cannot be read whole end the program with 3 before anything
// serves, say which value is wrong, and change nothing stored.
TEST_F(ProgramTest, DamagedSettingsEndWithThreeNamingTheValueAndChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> tool;  // the reg tool's damage; none: the hive is emptied
    std::string said;
  };
  const std::string key = "HKLM\\Software\\Tessaline";
  const Case cases[] = {
      {"a value missing", {"delete", key, "ufreq"}, "\"ufreq\" is missing"},
      {"an empty hive", {}, "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSettings("Pad");
    const std::string hive = config + "/quillora/registry.db";
    if (c.tool.empty()) {
      std::ofstream(hive, std::ios::trunc).close();
    } else {
      Child tool = Spawn(QUILLORA_REG, c.tool);
      ASSERT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
    }
    const std::string before = ReadFile(hive);
    Child ran;
    EXPECT_EQ(Run({"--start"}, &ran), 3);
    const std::string err = ReadFile(ran.err);
    EXPECT_NE(err.find("cannot be read whole: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_NE(err.find("nothing stored was changed and nothing is served"), std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(hive), before);
    EXPECT_EQ(Log().find("use default settings"), std::string::npos) << Log();
    EXPECT_NE(Log().find("#2 Config load failed\n\t"), std::string::npos) << Log();
  }
}

// "Updates" is stored with the display's defaults at start, and one that is
// not valid (stored past quillora-reg, which refuses it) ends the program
// with 3, naming it, before anything serves.
TEST_F(ProgramTest, TheUpdateModeIsStoredAtStartAndABadOneEndsWithThree) {
  StoreSettings("Pad");
  Child server = Start({"--start"});
  ASSERT_TRUE(WaitListening(server.pid)) << ReadFile(server.err);
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(server), 0);
  Child get = Spawn(QUILLORA_REG, {"get", "HKLM\\System\\Display", "Updates"});
  EXPECT_EQ(WaitExit(get), 0) << ReadFile(get.err);
  EXPECT_EQ(ReadFile(get.out), "\"screen\"\n");

  platform::SetRegistryHivePath(config + "/quillora/registry.db");
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, L"System\\Display", 0,
                                    platform::KEY_SET_VALUE, &key),
            platform::ERROR_SUCCESS);
  const std::vector<uint8_t> tiles = platform::Utf16zBytes(u"tiles");
  EXPECT_EQ(platform::RegSetValueExW(key, L"Updates", 0, platform::REG_SZ, tiles.data(),
                                     static_cast<platform::DWORD>(tiles.size())),
            platform::ERROR_SUCCESS);
  platform::RegCloseKey(key);
  platform::SetRegistryHivePath("");
  Child ran;
  EXPECT_EQ(Run({"--start"}, &ran), 3);
  EXPECT_NE(ReadFile(ran.err).find("quillora: the registry value HKLM\\System\\Display\\Updates "
                                   "holds \"tiles\"; it must be REG_SZ text \"screen\" or "
                                   "\"changed\""),
            std::string::npos)
      << ReadFile(ran.err);
}

// A stored security number other than 1 or 2 asks for a password; the
// start names it once, however often the settings are read on the way.
TEST_F(ProgramTest, AStoredSecurityOfThreeIsNamedOnceAndAsksForAPassword) {
  StoreSettings("Pad");
  Child tool =
      Spawn(QUILLORA_REG, {"set", "HKLM\\Software\\Tessaline", "security", "REG_SZ", "3"});
  ASSERT_EQ(WaitExit(tool), 0) << ReadFile(tool.err);
  Child server = Start({"--start"});
  ASSERT_TRUE(WaitListening(server.pid)) << ReadFile(server.err);
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(server), 0);
  const std::string log = Log();
  EXPECT_EQ(
      Occurrences(log, "#2 Stored security 3 is not 1 or 2\n\tVNC Authentication asked for\n"),
      1u)
      << log;
  // Not a server asking no password; the Shutdown's save stores what the dialog showed.
  EXPECT_EQ(ReadFile(server.err).find("no password is asked"), std::string::npos);
  EXPECT_EQ(Stored("security"), "\"2\"");
}

// A service run (no terminal) says on standard error that no password
// guards it, and how to set one.
TEST_F(ProgramTest, AServerAskingNoPasswordSaysSoOnStandardError) {
  StoreSettings("Pad");
  Child server = Start({"--start"});
  ASSERT_TRUE(WaitListening(server.pid)) << ReadFile(server.err);
  EXPECT_TRUE(Eventually(
      [&] { return ReadFile(server.err).find("quillora: warning: no password is asked") !=
                   std::string::npos; },
      kWait))
      << ReadFile(server.err);
  EXPECT_NE(ReadFile(server.err).find("tick \"Password:\""), std::string::npos);
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(server), 0);
}

// A service run cannot serve when its port is taken: it says which port and
// ends with a failure, where it formerly went on "running" on no port.
TEST_F(ProgramTest, AServiceRunWhosePortIsInUseSaysWhyAndEndsWithFour) {
  StoreSettings("Pad");
  int blocker = -1;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(StoreTakenPort(blocker, port));

  Child server;
  EXPECT_EQ(Run({"--start"}, &server), 4);
  close(blocker);
  const std::string err = ReadFile(server.err);
  EXPECT_NE(err.find("[Tessaline] Could not bind socket\n"), std::string::npos) << err;
  EXPECT_NE(err.find("quillora: Could not bind socket: port " + std::to_string(port) +
                     " is in use\n"),
            std::string::npos)
      << err;
  // Its instance went with it.
  EXPECT_EQ(Run({"--shutdown"}), 1);
}

// A close signal is WM_CLOSE: the program ends with 0 and saves nothing.
class CloseSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseSignalTest, EndsARunningServerWithZeroAndSavesNothing) {
  StoreSettings("Pad");
  const std::string before = Settings();
  ASSERT_NE(before.find("\"sname\"=hex(1):50,61,64,00"), std::string::npos) << before;
  Child server = Start({"--start"});
  const auto port = WaitListening(server.pid);
  ASSERT_TRUE(port) << ReadFile(server.err);
  EXPECT_EQ(Greeting(*port), kGreeting);

  ASSERT_EQ(kill(server.pid, GetParam()), 0);
  EXPECT_EQ(WaitExit(server), 0) << ReadFile(server.err);
  EXPECT_EQ(Settings(), before);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, kStartRecord), 1u) << log;
  EXPECT_EQ(Occurrences(log, kSaveRecord), 0u) << log;
  // Its instance went with it.
  EXPECT_EQ(Run({"--shutdown"}), 1);
}

// Before the dialog exists (the log is open, the device and renderer are
// still being set up) the request must wait for it, not be lost.
TEST_P(CloseSignalTest, ComingBeforeTheDialogStillEndsTheProgram) {
  StoreSettings("Pad");
  Child server = Start({"--start"});
  ASSERT_TRUE(Eventually([&] { return Occurrences(Log(), kStartRecord) == 1; }, kWait));
  ASSERT_EQ(kill(server.pid, GetParam()), 0);
  EXPECT_EQ(WaitExit(server), 0) << ReadFile(server.err);
  EXPECT_EQ(Occurrences(Log(), kSaveRecord), 0u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

TEST_F(ProgramTest, ASecondStartEndsAtOnceAndTheFirstServesOn) {
  StoreSettings("Pad");
  Child first = Start({"--start"});
  const auto port = WaitListening(first.pid);
  ASSERT_TRUE(port) << ReadFile(first.err);

  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--start"}}) {
    Child second;
    EXPECT_EQ(Run(args, &second), 0) << ReadFile(second.err);
    // The first has no terminal: the second says so and how to reach it.
    const std::string err = ReadFile(second.err);
    EXPECT_NE(err.find("quillora: another quillora runs without a terminal (as a service)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("quillora --shutdown"), std::string::npos) << err;
    EXPECT_NE(err.find("quillora-reg"), std::string::npos) << err;
  }
  EXPECT_TRUE(Running(first));
  EXPECT_EQ(WaitListening(first.pid), port);
  EXPECT_EQ(Greeting(*port), kGreeting);
  // An edit while it runs is made, and said to be undone by its Shutdown.
  Child edit = Spawn(QUILLORA_REG, {"set", "HKLM\\Software\\Tessaline", "sname", "hex(1)",
                                    "51,00"});
  EXPECT_EQ(WaitExit(edit), 0);
  const std::string said = ReadFile(edit.err);
  EXPECT_NE(said.find("quillora-reg: warning: quillora is running"), std::string::npos) << said;
  EXPECT_NE(said.find("its Shutdown saves its dialog's values over HKLM\\Software\\Tessaline"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("quillora --shutdown, edit, then start quillora again"), std::string::npos)
      << said;
  EXPECT_EQ(Stored("sname"), "hex(1):51,00");
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(first), 0);
  EXPECT_EQ(Stored("sname"), "hex(1):" + Hex(std::string("Pad") + '\0'));  // as it warned
  // With none running, an edit says nothing.
  Child quiet = Spawn(QUILLORA_REG, {"set", "HKLM\\Software\\Tessaline", "sname", "hex(1)",
                                     "51,00"});
  EXPECT_EQ(WaitExit(quiet), 0);
  EXPECT_EQ(ReadFile(quiet.err), "");
}

// Only the instance opens (and so empties) the log: a second start, with or
// without --start, leaves every record of the running one in place. The log
// holds peer addresses, so it is the user's alone.
TEST_F(ProgramTest, ASecondStartLeavesTheRunningInstancesLogWhole) {
  StoreSettings("Pad");
  Child first = Start({"--start"});
  const auto port = WaitListening(first.pid);
  ASSERT_TRUE(port) << ReadFile(first.err);
  ASSERT_TRUE(Eventually([&] { return Log().find(kServerRecord) != std::string::npos; }, kWait));
  const std::string before = Log();

  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--start"}}) {
    Child second;
    EXPECT_EQ(Run(args, &second), 0) << ReadFile(second.err);
  }
  const std::string after = Log();
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(Occurrences(after, kStartRecord), 1u) << after;
  struct stat st {};
  ASSERT_EQ(stat((work + "/Quillora.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(first), 0);
}

// Local clients that connect to the instance socket and say nothing do not
// hold up --shutdown, and its answer is the truth: it ends the instance and
// says so with 0.
TEST_F(ProgramTest, ShutdownPastSilentClientsOfTheInstanceSocket) {
  StoreSettings("Pad");
  Child server = Start({"--start"});
  ASSERT_TRUE(WaitListening(server.pid)) << ReadFile(server.err);
  const std::string socket = InstanceSocket(runtime);
  ASSERT_NE(socket, "");
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  Child shutdown;
  EXPECT_EQ(Run({"--shutdown"}, &shutdown), 0) << ReadFile(shutdown.err);
  EXPECT_EQ(ReadFile(shutdown.err), "");
  EXPECT_EQ(WaitExit(server), 0) << ReadFile(server.err);
  for (const int fd : silent) close(fd);
}

TEST_F(ProgramTest, OfStartsAtTheSameMomentExactlyOneStaysAndServes) {
  StoreSettings("Pad");
  constexpr size_t kRacers = 3;
  std::vector<Child> racers;
  for (size_t i = 0; i < kRacers; ++i) racers.push_back(Start({"--start"}));

  auto ended = [&] {
    size_t count = 0;
    for (const Child& racer : racers) count += Running(racer) ? 0 : 1;
    return count;
  };
  ASSERT_TRUE(Eventually([&] { return ended() >= kRacers - 1; }, kWait))
      << ended() << " of " << kRacers << " ended";
  Child* instance = nullptr;
  for (Child& racer : racers) {
    if (Running(racer)) {
      EXPECT_EQ(instance, nullptr) << "more than one stayed";
      instance = &racer;
    } else {
      EXPECT_EQ(WaitExit(racer), 0) << ReadFile(racer.err);
    }
  }
  ASSERT_NE(instance, nullptr);
  const auto port = WaitListening(instance->pid);
  ASSERT_TRUE(port);
  EXPECT_EQ(Greeting(*port), kGreeting);
  // The log is the one that stayed: the others never opened it.
  ASSERT_TRUE(Eventually([&] { return Log().find(kServerRecord) != std::string::npos; }, kWait));
  EXPECT_EQ(Log().rfind(kStartRecord, 0), 0u) << Log();
  EXPECT_EQ(Occurrences(Log(), kStartRecord), 1u) << Log();
  EXPECT_EQ(Run({"--shutdown"}), 0);
  EXPECT_EQ(WaitExit(*instance), 0);
}

}  // namespace
}  // namespace programtest
