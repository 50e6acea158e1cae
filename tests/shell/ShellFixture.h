// The program's shell in this process: its resources, a private hive, log and
// instance folder, a virtual device, and a headless renderer that plays the
// user. The main dialog's settings listen on a port the system chooses
// ("port" -5900), so that runs never collide.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/QuilloraMain.h"
#include "platform/Types.h"
#include "platform/display/VirtualDevice.h"
#include "platform/ui/HeadlessRenderer.h"

namespace shelltest {

using Bytes = std::vector<uint8_t>;

// REG_SZ data: UTF-16 text of ASCII characters with its zero unit.
Bytes Sz(const std::string& ascii);

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores a whole settings key: the defaults with the log on and the
  // system's port choice, then what `changes` names.
  void StoreSettings(const std::vector<std::pair<std::wstring, std::string>>& changes = {});
  // A stored value's bytes, empty when missing.
  Bytes Stored(const wchar_t* name) const;
  // The debug log as written so far.
  std::string Log() const;
  // Runs the entry routine with the queued script; returns its code.
  int RunEntry(quillora::EntryOptions options = {});

  // The user: keys and steps queued before RunEntry.
  platform::HeadlessRenderer& User() { return *user; }
  // Chooses a command of the Cmd popup: 0 Start, 1 Shutdown, 2 Connect To.
  void Choose(int item);

  std::string folder;
  std::string previousFolder;
  std::shared_ptr<platform::HeadlessRenderer> user;
  std::shared_ptr<platform::VirtualDevice> device;
};

}  // namespace shelltest
