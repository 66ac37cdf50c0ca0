#pragma once

// Real game files kept beside the project in ../shared/realdata (never copied into it). A test
// that needs one skips cleanly when the folder is absent.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnu::test {

/// The full path of `relative` inside the real-data folder, or empty when it is not there.
std::string realDataPath(const std::string& relative);

}  // namespace varnu::test

/// Declares `var` as the full path of a real-data file, or skips the test when it is missing.
#define VARNU_REQUIRE_REALDATA(var, relative)                                        \
    const std::string var = ::varnu::test::realDataPath(relative);                   \
    if (var.empty()) GTEST_SKIP() << "real data not available: " << (relative)
