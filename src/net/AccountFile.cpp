#include "net/AccountFile.h"

#include "net/Base64.h"
#include "res/FileIo.h"
#include "res/Paths.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace qbk::net {

namespace {

using json = nlohmann::json;

// A member of the wrong type counts as missing, like a missing one.
std::string stringMember(const json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

} // namespace

AccountFile::AccountFile(std::filesystem::path file, TokenProtection& protection)
    : file_(std::move(file)), protection_(protection) {}

std::optional<StoredAccount> AccountFile::read() const {
    std::string text;
    if (!readFile(file_, text)) return std::nullopt;
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        log("online: account.json is damaged, ignored");
        return std::nullopt;
    }
    std::string token;
    std::string sealed = stringMember(doc, "protectedToken");
    if (!sealed.empty()) {
        if (auto bytes = base64Decode(sealed)) {
            if (auto plain = protection_.unprotect(*bytes)) token = std::move(*plain);
        }
        if (token.empty()) log("online: the token in account.json cannot be opened here, ignored");
    }
    // Older files hold the token in plain text; the next write seals it.
    if (token.empty()) token = stringMember(doc, "token");
    if (token.empty()) return std::nullopt;
    return StoredAccount{stringMember(doc, "name"), std::move(token)};
}

void AccountFile::write(std::string_view name, std::string_view token) const {
    auto sealed = protection_.protect(token);
    if (!sealed) {
        log("online: could not protect the session token, account.json not written");
        return;
    }
    json doc = json::object();
    doc["name"] = std::string(name);
    doc["protectedToken"] = base64Encode(*sealed);
    // replace: a name with broken UTF-8 must not throw out of a message handler.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    if (!writeFileAtomic(file_, text)) log("online: could not write account.json");
}

void AccountFile::forget() const {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

bool AccountFile::exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(file_, ec);
}

} // namespace qbk::net
