/*
 * Builds a fixed report that says no machine reading is available, with the same keys on each call
 * and nothing measured.
 */
#include "services/system_vitals/system_vitals.h"

namespace zv::services::system_vitals {

namespace {
constexpr const char* kSource = "System vitals are not implemented for this platform yet.";
constexpr const char* kInstallHint =
    "Linux baseline telemetry is pending. Advanced sensors should use distro packages such as lm-sensors when the "
    "provider is added.";
}  // namespace

Json read() {
  Json r = Json::object();
  r["source"] = kSource;
  r["provider_key"] = "linux-provider-pending";
  r["provider_status"] = "unavailable";
  r["supported_readings"] = Json::array();
  r["unsupported_readings"] = Json::array({"cpu", "memory", "disk", "temperature", "gpu", "vram"});
  r["install_hint"] = kInstallHint;
  // Each value is present as null rather than left out, so a reader can tell "no reading" from a
  // real 0 and still finds the key.
  for (const char* k : {"cpu_percent", "memory_total_mb", "memory_used_mb", "memory_percent", "disk_total_gb",
                        "disk_free_gb", "disk_percent", "temperature_c"}) {
    r[k] = nullptr;
  }
  r["warnings"] = Json::array({kSource});
  return r;
}

}  // namespace zv::services::system_vitals
