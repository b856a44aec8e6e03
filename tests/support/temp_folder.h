// A fresh folder under /tmp for one test, removed afterwards.
#pragma once

#include "local/file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace km::test {

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/km-local-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { removeTree(dir_); }

    std::string dir_;
};

} // namespace km::test
