// SPDX-License-Identifier: GPL-2.0-or-later
// Entry point: runs the program and turns a fatal error into its banner and exit status.
#include <exception>
#include <new>
#include <string_view>

#include "driver/driver.hpp"

int main(int argc, char** argv) {
  stepco::StdioSink console;
  // What was printed before the error stays before its banner; nothing is allocated, so
  // the banner of an exhausted memory shows too.
  const auto banner = [&](std::string_view what) {
    console.flush();
    console.err("error in stepco\n");
    console.err(what);
    console.err("\nreturning\n");
  };
  int status = 1;
  try {
    status = stepco::run_stepco(argc, argv);
  } catch (const stepco::FatalError& e) {
    banner(e.what());
    status = 1;
  } catch (const stepco::ExitRequest& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    banner("out of memory");
    status = 1;
  }
  console.flush();
  return status;
}
