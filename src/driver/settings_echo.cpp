// SPDX-License-Identifier: GPL-2.0-or-later
// The settings echo written to standard output and to the settings file before the run.
#include <climits>

#include "driver/driver.hpp"

namespace stepco {

void print_settings(const RunParams& params, OutFile& out) {
  out.print("\nTree Details\n============\n");
  out.print("%d microsatellite loci sampled from %d haplotypes,\n", params.nloci, params.nhap);
  out.print("read from datafile: %s\n", params.datafile.c_str());
  out.print("\nAnalysis Details\n================\n");
  out.print("badness: %g\n", params.badness);
  out.print("seed: %d\n", params.seed);
  out.print("samples: %d\n", params.samples);
  out.print("warmup: %d \n", params.warmup);
  out.print("Nbetsamp: %d \n", params.Nbetsamp);
  out.print("treebetN: %d \n", params.treebetN);
  out.print("tunemu: %g \n", params.tunemu);
  out.print("tuneN: %g \n", params.tuneN);
  out.print("picgap: %d\n", params.picgap);
  if (params.treegap != 0) out.print("treegap: %d\n", params.treegap);
  if (params.mixing_keys) {
    out.print("rescale: %d\n", params.rescale);
    out.print("adapt: %d\n", params.adapt);
    if (params.jointnode != 0) out.print("jointnode: %d\n", params.jointnode);
    out.print("tunescale: %g\n", tree_scale_step(params));
    out.print("tuneridge: %g\n", params.tuneridge);
  }
  if (params.checkpoint != 0) out.print("checkpoint: %d\n", params.checkpoint);
  print_priors(out, params);
}

void print_priors(OutFile& out, const RunParams& params) {
  out.print("\nPriors\n------\n");
  out.print("muprior: ");
  print_prior(params.muprior, out);
  out.print("Nprior: ");
  print_prior(params.Nprior, out);
  out.print("\n");
}

void print_prior(Prior prior, OutFile& out) {
  switch (prior.type) {
    case kUniform: out.print("uniform\n"); break;
    case kGamma: out.print("gamma(%g,%g)\n", prior.p1, prior.p2); break;
    case kLognormal: out.print("lognormal(%g,%g)\n", prior.p1, prior.p2); break;
    case kNormal: out.print("normal(%g,%g)\n", prior.p1, prior.p2); break;
    case kDirichlet: {
      // p2 once per category; the count is p1 truncated toward zero (kept in the int
      // range so the conversion is defined).
      const int categories = prior.p1 >= static_cast<double>(INT_MAX) ? INT_MAX
                             : prior.p1 > 1.0                          ? static_cast<int>(prior.p1)
                                                                       : 1;
      out.print("dirichlet (");
      for (int i = 1; i < categories; ++i) out.print("%g,", prior.p2);
      out.print("%g)\n", prior.p2);
      break;
    }
    default:
      out.print("prior %d not defined yet", prior.type);
      out.flush();
      throw ExitRequest{1};
  }
}

}  // namespace stepco
