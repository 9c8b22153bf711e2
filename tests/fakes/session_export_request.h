#pragma once
// The arguments the page sends to export one session of the active list, as
// the export tests share them: an English export by Dana of "Planning".
#include <string>

#include "base/json.h"

namespace zv::testing {

inline Json session_export_request(const std::string& id, const std::string& format, const std::string& dest) {
  return Json{{"request",
               {{"id", id},
                {"scope", "active"},
                {"format", format},
                {"locale", "en"},
                {"exporterName", "Dana"},
                {"sessionTitle", "Planning"},
                {"sessionCreatedMs", 1704101400000},
                {"destPath", dest}}}};
}

}  // namespace zv::testing
