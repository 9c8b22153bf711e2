/*
 * Stands in front of two PCRE2 functions and forwards to the library's own, found through
 * RTLD_NEXT. While a Pcre2Meter is alive, each match gets a step limit and the installed callout
 * is wrapped in one that counts. The state is thread-local, so only the thread that made the meter
 * is measured, and a callout must be set after that to be counted.
 */
#include "fakes/pcre2_meter.h"

#include <dlfcn.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>

namespace {

using MatchFn = int (*)(const pcre2_code*, PCRE2_SPTR, PCRE2_SIZE, PCRE2_SIZE, uint32_t, pcre2_match_data*,
                        pcre2_match_context*);
using CalloutFn = int (*)(pcre2_callout_block*, void*);
using SetCalloutFn = int (*)(pcre2_match_context*, CalloutFn, void*);

template <class F>
F library_function(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) std::abort();
  return reinterpret_cast<F>(f);
}

struct Meter {
  bool armed = false;
  uint32_t steps_per_start = 0;
  uint64_t max_starts = 0;
  uint64_t starts = 0;
  uint64_t callouts = 0;
  bool starts_exceeded = false;
  // The callout the code under test installed, called through ours.
  CalloutFn callout = nullptr;
  void* callout_data = nullptr;
};

thread_local Meter meter;

int counting_callout(pcre2_callout_block* block, void*) {
  int r = meter.callout(block, meter.callout_data);
  ++meter.callouts;
  // Only callouts numbered 1 that the wrapped callout let pass count as starts. With max_starts 2,
  // the third one aborts the match.
  if (block->callout_number == 1 && r == 0 && ++meter.starts > meter.max_starts) {
    meter.starts_exceeded = true;
    return PCRE2_ERROR_CALLOUT;
  }
  return r;
}

}  // namespace

extern "C" int pcre2_set_callout_8(pcre2_match_context* ctx, CalloutFn fn, void* data) {
  static const auto real = library_function<SetCalloutFn>("pcre2_set_callout_8");
  if (!meter.armed || fn == nullptr) return real(ctx, fn, data);
  meter.callout = fn;
  meter.callout_data = data;
  // No data is passed, since counting_callout takes the real callout and its data from the meter.
  return real(ctx, counting_callout, nullptr);
}

extern "C" int pcre2_match_8(const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start,
                             uint32_t options, pcre2_match_data* md, pcre2_match_context* ctx) {
  static const auto real = library_function<MatchFn>("pcre2_match_8");
  if (!meter.armed) return real(code, subject, length, start, options, md, ctx);
  // The limit goes on a copy, which keeps the caller's callout and leaves the caller's own context
  // unchanged.
  pcre2_match_context* limited = ctx ? pcre2_match_context_copy(ctx) : pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(limited, meter.steps_per_start);
  int rc = real(code, subject, length, start, options, md, limited);
  pcre2_match_context_free(limited);
  return rc;
}

namespace zv::testing {

Pcre2Meter::Pcre2Meter(uint32_t steps_per_start, uint64_t explored_starts) {
  // Starts from zero counts. Meters on one thread do not nest: destroying an inner one disarms the
  // outer as well.
  meter = Meter{};
  meter.armed = true;
  meter.steps_per_start = steps_per_start;
  meter.max_starts = explored_starts;
}

Pcre2Meter::~Pcre2Meter() { meter = Meter{}; }

uint64_t Pcre2Meter::explored_starts() const { return meter.starts; }

uint64_t Pcre2Meter::callouts() const { return meter.callouts; }

bool Pcre2Meter::starts_exceeded() const { return meter.starts_exceeded; }

}  // namespace zv::testing
