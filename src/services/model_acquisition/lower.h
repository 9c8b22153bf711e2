#pragma once
// Lower-casing for the classifiers and file filters, which look for ASCII
// pieces in texts from the runtime and the hub.
#include <string>
#include <string_view>

namespace zv::services::model_acquisition {

// The text with ASCII letters lower-cased, KELVIN SIGN as "k" and LATIN
// CAPITAL LETTER I WITH DOT ABOVE as "i" + COMBINING DOT ABOVE; every other
// character unchanged. These are the only characters outside ASCII whose full
// Unicode lower-case form contains an ASCII letter, so searching this text for
// an ASCII piece finds exactly what a search in the fully lower-cased text
// would.
std::string lower_for_match(std::string_view text);

}  // namespace zv::services::model_acquisition
