// What the core's get_system_vitals answers on Linux, word for word: no
// reading provider exists there yet.
export const LINUX_VITALS = {
  source: 'System vitals are not implemented for this platform yet.',
  provider_key: 'linux-provider-pending',
  provider_status: 'unavailable',
  supported_readings: [],
  unsupported_readings: ['cpu', 'memory', 'disk', 'temperature', 'gpu', 'vram'],
  install_hint: 'Linux baseline telemetry is pending. Advanced sensors should use distro packages such as lm-sensors when the provider is added.',
  cpu_percent: null,
  memory_total_mb: null,
  memory_used_mb: null,
  memory_percent: null,
  disk_total_gb: null,
  disk_free_gb: null,
  disk_percent: null,
  temperature_c: null,
  warnings: ['System vitals are not implemented for this platform yet.'],
};
