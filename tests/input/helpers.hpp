// Helpers for the input tests: running a reader with its messages collected, and
// turning a fatal error into its message.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/input.hpp"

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

// The message of the FatalError that f(sink) throws, or "<no fatal error>".
template <class F>
std::string fatal_message(F&& f) {
  CollectedMessages messages;
  try {
    f(messages);
  } catch (const FatalError& e) {
    return e.what();
  }
  return "<no fatal error>";
}

}  // namespace stepco::testing
