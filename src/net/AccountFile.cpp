#include "net/AccountFile.h"

#include "net/Base64.h"
#include "res/FileIo.h"
#include "res/JsonFile.h"
#include "res/Paths.h"
#include "res/UserNotices.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace qbk::net {

namespace {

using json = nlohmann::json;

// A name and a sealed token take a few hundred bytes.
constexpr std::size_t kMaxAccountBytes = 64u << 10;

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
    JsonFile file = loadJsonObject(file_, kMaxAccountBytes, "online");
    if (file.state != JsonFileState::Loaded) return std::nullopt;
    const json& doc = file.doc;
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
    if (token.empty()) {
        if (sealed.empty()) log("online: account.json holds no token, ignored");
        return std::nullopt;
    }
    return StoredAccount{stringMember(doc, "name"), std::move(token), stringMember(doc, "server")};
}

void AccountFile::write(std::string_view name, std::string_view token,
                        std::string_view server) const {
    auto sealed = protection_.protect(token);
    if (!sealed) {
        log("online: could not protect the session token, account.json not written");
        return;
    }
    json doc = json::object();
    doc["name"] = std::string(name);
    doc["protectedToken"] = base64Encode(*sealed);
    doc["server"] = std::string(server);
    // replace: a name with broken UTF-8 must not throw out of a message handler.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    std::string why;
    WriteOptions options;
    options.mode = 0600;
    options.error = &why;
    if (!writeFileAtomic(file_, text, options)) {
        log("online: could not write account.json (" + why + ")");
        queueUserNotice("platform.account_not_saved");
    }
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
