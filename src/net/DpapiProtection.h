#pragma once
// The session token sealed by the system's per-user data protection (DPAPI,
// current-user scope, no extra entropy): only the same user on the same
// computer opens it. Windows only.

#include "net/AccountFile.h"

namespace qbk::net {

class DpapiProtection : public TokenProtection {
public:
    std::optional<std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view sealed) override;
};

} // namespace qbk::net
