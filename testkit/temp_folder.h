// A test fixture with a fresh temporary folder, `dir_`, removed after each test.
#pragma once

#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace km::test {

class TempFolderTest : public ::testing::Test {
protected:
    explicit TempFolderTest(std::string prefix = "km-local") : prefix_(std::move(prefix)) {}
    void SetUp() override {
        folder_.emplace(prefix_);
        dir_ = folder_->path();
    }
    void TearDown() override { folder_.reset(); }

    std::string dir_;

private:
    std::string prefix_;
    std::optional<TempDir> folder_;
};

} // namespace km::test
