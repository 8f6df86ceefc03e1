// SPDX-License-Identifier: GPL-2.0-or-later
// The settings echo written to standard output and to the settings file before the run.
#include "driver/driver.hpp"
#include "input/par_format.hpp"

namespace stepco {

namespace {

// A prior the echo does not know ends the run once its message is out.
void write_echo(OutFile& out, const EchoText& echo) {
  out.print("%s", echo.text.c_str());
  if (!echo.complete) {
    out.flush();
    throw ExitRequest{1};
  }
}

}  // namespace

void print_settings(const RunParams& params, OutFile& out) { write_echo(out, settings_echo(params)); }

void print_priors(OutFile& out, const RunParams& params) { write_echo(out, priors_echo(params)); }

void print_prior(Prior prior, OutFile& out) { write_echo(out, prior_echo(prior)); }

}  // namespace stepco
