// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/diagnostics/autocovariance.hpp"

#include <fftw3.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace stepco::summary {
namespace {

// Smallest 2^a 3^b 5^c at least n: sizes FFTW handles at full speed.
std::size_t smooth_size(std::size_t n) {
  for (std::size_t m = n;; ++m) {
    std::size_t r = m;
    for (std::size_t f : {2, 3, 5})
      while (r % f == 0) r /= f;
    if (r == 1) return m;
  }
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwBuffer<T> fftw_buffer(std::size_t count) {
  void* p = fftw_malloc(sizeof(T) * count);
  if (p == nullptr) throw std::bad_alloc();
  return FftwBuffer<T>(static_cast<T*>(p));
}

// Plans are made once per size and shared: planning is not thread-safe in FFTW, running
// a plan on other buffers (fftw_execute_dft_*) is. Buffers from fftw_malloc all have the
// alignment the plans were made for.
struct PlanPair {
  fftw_plan forward = nullptr;
  fftw_plan backward = nullptr;
};

// Destroyed at exit with FFTW's own caches, so that leak checkers see a clean end.
class PlanCache {
 public:
  ~PlanCache() {
    for (auto& [size, plans] : cache_) {
      fftw_destroy_plan(plans.forward);
      fftw_destroy_plan(plans.backward);
    }
    fftw_cleanup();
  }

  PlanPair get(std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(size);
    if (it != cache_.end()) return it->second;
    auto real = fftw_buffer<double>(size);
    auto spectrum = fftw_buffer<fftw_complex>(size / 2 + 1);
    const int n = static_cast<int>(size);
    PlanPair plans;
    plans.forward = fftw_plan_dft_r2c_1d(n, real.get(), spectrum.get(), FFTW_ESTIMATE);
    plans.backward = fftw_plan_dft_c2r_1d(n, spectrum.get(), real.get(), FFTW_ESTIMATE);
    if (plans.forward == nullptr || plans.backward == nullptr) throw std::bad_alloc();
    cache_.emplace(size, plans);
    return plans;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, PlanPair> cache_;
};

PlanPair plans_for(std::size_t size) {
  static PlanCache cache;
  return cache.get(size);
}

// FFT buffers kept per thread and grown as needed: a summary computes dozens of
// autocovariances of the same length, and fresh pages for each cost more than the FFT.
struct Workspace {
  std::size_t size = 0;
  FftwBuffer<double> real;
  FftwBuffer<fftw_complex> spectrum;
  void reserve(std::size_t n) {
    if (n <= size) return;
    real = fftw_buffer<double>(n);
    spectrum = fftw_buffer<fftw_complex>(n / 2 + 1);
    size = n;
  }
};

}  // namespace

void accumulate_autocovariance(std::span<const double> x, std::span<double> sum) {
  const std::size_t n = x.size();
  if (n == 0) return;

  long double total = 0;
  bool constant = true;
  for (double v : x) {
    total += v;
    constant = constant && v == x[0];
  }
  if (constant) return;  // all lags zero
  const double mean = static_cast<double>(total / static_cast<long double>(n));

  // Zero padding to at least 2n keeps the circular correlation from wrapping around.
  const std::size_t size = smooth_size(2 * n);
  const PlanPair plans = plans_for(size);
  thread_local Workspace work;
  work.reserve(size);
  double* real = work.real.get();
  fftw_complex* spectrum = work.spectrum.get();
  for (std::size_t t = 0; t < n; ++t) real[t] = x[t] - mean;
  for (std::size_t t = n; t < size; ++t) real[t] = 0.0;

  fftw_execute_dft_r2c(plans.forward, real, spectrum);
  for (std::size_t k = 0; k < size / 2 + 1; ++k) {
    const double re = spectrum[k][0];
    const double im = spectrum[k][1];
    spectrum[k][0] = re * re + im * im;
    spectrum[k][1] = 0.0;
  }
  fftw_execute_dft_c2r(plans.backward, spectrum, real);

  // The unnormalised inverse carries a factor `size`.
  const double scale = 1.0 / (static_cast<double>(size) * static_cast<double>(n));
  for (std::size_t k = 0; k < n; ++k) sum[k] += real[k] * scale;
}

std::vector<double> autocovariance(std::span<const double> x) {
  std::vector<double> acov(x.size(), 0.0);
  accumulate_autocovariance(x, acov);
  return acov;
}

}  // namespace stepco::summary
