#pragma once
// How two player names are compared everywhere: ASCII A-Z and the Latin-1
// capitals U+00C0..U+00DE (not U+00D7, the multiplication sign) lower-cased,
// nothing else. Text that is not valid UTF-8 folds to the empty string, so two
// broken names compare equal.

#include <string>
#include <string_view>

namespace qbk::net {

std::string foldName(std::string_view name);

} // namespace qbk::net
