// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the parameter file reader together with the data file it names. The harness
// runs in a private folder holding a few data files (see sandbox.cpp); inputs holding a
// '/' are skipped so a fuzzed name can never reach a file or device outside it. Every
// input must end in a FatalError or in settings a run can use; anything else is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/input.hpp"
#include "sandbox.hpp"

namespace {

using stepco::fuzz::fail;

void check_prior(const stepco::Prior& p, const char* key) {
  const std::string k(key);
  if (!std::isfinite(p.p1) || !std::isfinite(p.p2)) fail(k + " holds a number that is not finite");
  switch (p.type) {
    case stepco::kUniform: break;
    case stepco::kGamma:
      if (!(p.p1 > 0 && p.p2 > 0)) fail(k + " is a gamma prior with a parameter not above 0");
      break;
    case stepco::kLognormal:
      if (!(p.p2 > 0)) fail(k + " is a lognormal prior with an sd not above 0");
      break;
    default: fail(k + " has the type code " + std::to_string(p.type));
  }
}

void check(const stepco::RunParams& r) {
  if (r.nhap < 2 || r.nloci < 1) fail("data matrix of " + std::to_string(r.nhap) + "x" + std::to_string(r.nloci));
  if (r.data.rows() != r.nhap || r.data.cols() != r.nloci) fail("data matrix shape differs from nhap x nloci");
  for (int h = 1; h <= r.nhap; ++h) {
    for (int l = 1; l <= r.nloci; ++l) {
      const int v = r.data[h][l];
      if (v < -1 || (v == -1 && h != r.nhap)) fail("data cell holds " + std::to_string(v));
    }
  }
  if (r.datafile.empty()) fail("empty data file name");
  for (const char c : r.datafile) {
    if (c == '\0' || c == '(' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      fail("data file name holds a byte that ends a name");
    }
  }
  if (!std::isfinite(r.tuneN) || !std::isfinite(r.tunemu) || !std::isfinite(r.badness)) {
    fail("a real setting is not finite");
  }
  check_prior(r.muprior, "muprior");
  check_prior(r.Nprior, "Nprior");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stepco::fuzz::enter_sandbox();
  stepco::fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (stepco::fuzz::leaves_sandbox(text)) return -1;  // -1: keep out of the corpus
  try {
    stepco::CollectedMessages messages;
    check(stepco::parse_params(text, "param", messages));
  } catch (const stepco::FatalError&) {
    // The expected end of a bad file.
  }
  return 0;
}
