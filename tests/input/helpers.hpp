// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the input tests: running a reader with its messages collected (and, from
// support/sampler.hpp, turning a fatal error into its message).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/input.hpp"
#include "support/sampler.hpp"

namespace stepco::testing {

// Runs f(sink) with a collecting sink; returns what f sent for standard output. A
// reader prints nothing itself: anything reaching the real standard output fails.
template <class F>
std::string messages_of(F&& f) {
  CollectedMessages messages;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    f(messages);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "printed by the reader itself";
  return messages.out_text;
}

}  // namespace stepco::testing
