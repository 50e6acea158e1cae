// A private folder holding a fresh hive for one test; removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Faults.h"
#include "platform/registry/Registry.h"

class TempHive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "quillora-reg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    hive = folder + "/registry.db";
    platform::SetRegistryHivePath(hive);
    platform::SetRegistryBusyTimeout(5000);
  }
  void TearDown() override {
    platform::ResetFaults();
    platform::SetRegistryHivePath("");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder);
  }
  // Drops the open hive, as a new process would start.
  void Reopen() { platform::SetRegistryHivePath(hive); }

  std::string folder;
  std::string hive;
};
