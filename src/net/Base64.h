#pragma once
// Standard base64 (RFC 4648, "+/" with "=" padding) for binary data kept in
// JSON text.

#include <optional>
#include <string>
#include <string_view>

namespace qbk::net {

std::string base64Encode(std::string_view bytes);
// Strict: null for any character outside the alphabet, a length that is not a
// multiple of 4, misplaced padding or non-zero bits under the padding.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace qbk::net
