// The reverse substitution: an answer's placeholders the chat's map holds
// back to their values, the rest counted.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/placeholder_text.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub {

using placeholder_text::placeholder_regex;

ReverseResult reverse_substitute(std::string_view answer, const RoundtripMap& map) {
  struct Hit {
    size_t start, end;
    const std::string* value;
  };
  std::map<std::string_view, uint32_t> occurrences;
  std::vector<Hit> hits;
  // A scan that cannot finish leaves the remaining placeholders in place,
  // which reveals nothing it should not.
  (void)placeholder_regex().for_each_match(answer, [&](const RegexMatch& m) {
    std::string_view token = answer.substr(m.start, m.end - m.start);
    ++occurrences[token];
    auto it = map.find(std::string(token));
    if (it != map.end()) hits.push_back({m.start, m.end, &it->second});
  });
  ReverseResult r;
  for (const auto& [token, count] : occurrences)
    if (!map.count(std::string(token))) r.unmapped_placeholder_count += count;
  for (const auto& [key, value] : map)
    if (!occurrences.count(key)) ++r.paraphrased_away_count;
  r.revealed_text.reserve(answer.size());
  size_t pos = 0;
  for (const auto& h : hits) {
    r.revealed_text.append(answer.substr(pos, h.start - pos));
    r.revealed_text += *h.value;
    pos = h.end;
  }
  r.revealed_text.append(answer.substr(pos));
  return r;
}

}  // namespace zv::services::privacy_filter::scrub
