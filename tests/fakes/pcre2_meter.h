#pragma once
// Measures the work PCRE2 does for the code under test in steps, not time.
// PCRE2 bounds the steps of each start of a search (its match limit counts
// per start position), so a search that tries many starts can do work
// quadratic in its subject without ever reaching that limit. While a meter is
// alive on a thread, every search there runs with the meter's own lower limit
// per start, and the starts a guarded search goes on to explore (those its
// scan guard lets past callout 1) are counted and capped. Together the two
// bound the whole work: starts explored times steps per start. A search over
// either cap fails, so the scan reports an error instead of taking minutes.
//
// It works by standing in for pcre2_match and pcre2_set_callout in the test
// executable and calling the library's own through dlsym.
#include <cstdint>

namespace zv::testing {

class Pcre2Meter {
 public:
  Pcre2Meter(uint32_t steps_per_start, uint64_t explored_starts);
  ~Pcre2Meter();
  Pcre2Meter(const Pcre2Meter&) = delete;
  Pcre2Meter& operator=(const Pcre2Meter&) = delete;

  // Starts let past callout 1 so far.
  uint64_t explored_starts() const;
  // Callouts of any number so far: for an expression compiled with a callout
  // before every item (a user's), the steps of its searches.
  uint64_t callouts() const;
  // Whether a search went over the cap of explored starts.
  bool starts_exceeded() const;
};

}  // namespace zv::testing
