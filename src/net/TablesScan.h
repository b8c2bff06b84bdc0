#pragma once
// The quick reader of a "tables" list: the plain form servers write (the
// type first, then the items, each table's members once, no escapes, whole
// numbers) read in one pass without a document. Anything else gives nothing,
// and the message is read the general way; what this reads equals what that
// reading gives.

#include "net/Protocol.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qbk::net {

std::optional<std::vector<TableInfo>> scanPlainTables(std::string_view text);

} // namespace qbk::net
