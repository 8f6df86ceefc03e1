// SPDX-License-Identifier: GPL-2.0-or-later
// Entry point: runs the program and turns a fatal error into its banner and exit status.
#include <cstdio>
#include <exception>
#include <new>

#include "driver/driver.hpp"

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = stepco::run_stepco(argc, argv);
  } catch (const stepco::FatalError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error in stepco\n%s\nreturning\n", e.what());
    status = 1;
  } catch (const stepco::ExitRequest& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "error in stepco\nout of memory\nreturning\n");
    status = 1;
  }
  std::fflush(stdout);
  return status;
}
