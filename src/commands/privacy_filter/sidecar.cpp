#include "commands/privacy_filter/scrub.h"

namespace zv::commands::privacy_filter {

Result<std::vector<services::privacy_filter::scrub::SpanRecord>> run_sidecar_scrub(AppHandle& app,
                                                                                   const std::string& text,
                                                                                   const std::string& model) {
  (void)app;
  (void)text;
  (void)model;
  return fail("sidecar IPC: connect: the privacy sidecar is not available in this build");
}

}  // namespace zv::commands::privacy_filter
