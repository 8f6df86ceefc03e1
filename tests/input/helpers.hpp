// Helpers for the input tests: running a reader with standard output captured, and
// turning a fatal error into its message.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/input.hpp"

namespace stepco::testing {

// Runs f with standard output captured; returns what it printed.
template <class F>
std::string captured_stdout(F&& f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

// The message of the FatalError that f throws, or "<no fatal error>".
template <class F>
std::string fatal_message(F&& f) {
  std::string message = "<no fatal error>";
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();  // keeps warnings printed on the way out of the log
  try {
    f();
  } catch (const FatalError& e) {
    message = e.what();
  }
  ::testing::internal::GetCapturedStdout();
  return message;
}

}  // namespace stepco::testing
