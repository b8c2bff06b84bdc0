#pragma once
// One online client on an in-process transport, with a private data folder
// (account.json, debug.txt) and helpers to play the server.

#include "net/OnlineClient.h"
#include "support/LoopbackTransport.h"
#include "support/TestFiles.h"
#include "support/TestTokenProtection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qbk::net {

inline void PrintTo(const Notice& n, std::ostream* os) {
    *os << "Notice{kind " << int(n.kind) << ", who \"" << n.who << "\", other \"" << n.other
        << "\", text \"" << n.text << "\", number " << n.number << ", flag " << n.flag << ", self "
        << n.self << "}";
}

inline void PrintTo(const Reply& r, std::ostream* os) {
    *os << "Reply{type \"" << r.type << "\", code \"" << r.code << "\", recovery \"" << r.recovery
        << "\", name \"" << r.name << "\", what \"" << r.what << "\", number " << r.number << "}";
}

namespace test {

class ClientTest : public ::testing::Test {
protected:
    ClientTest() { makeClient(); }

    // A fresh client object on the same transport and data folder (account
    // read again at its first connect).
    void makeClient() {
        client.reset();
        client.emplace(transport, account, ServerAddress{"casino.test", 443, "/"});
    }

    // The server says `text`; the client handles it in a tick of no time.
    void server(const std::string& text) {
        transport.receive(text);
        client->tick(0);
    }

    // Connecting, greeted, Connected; what was sent so far is dropped.
    void connect() {
        client->connect("en");
        transport.open();
        server(R"({"t":"welcome","server":"test"})");
        ASSERT_EQ(client->state(), ConnectionState::Connected);
        transport.takeSent();
    }

    // Connected and logged in as "Me" (not remembered), the casino received.
    void login(const std::string& name = "Me", bool remember = false) {
        connect();
        client->login(name, "secret", remember);
        server(R"({"t":"logged_in","name":")" + name + R"(","token":"tok-123"})");
        server(R"({"t":"casino","players":[{"name":")" + name + R"("}]})");
        transport.takeSent();
        drain();
    }

    void drain() {
        Notice n;
        while (client->pollNotice(n)) {
        }
        Reply r;
        while (client->pollReply(r)) {
        }
        GameEvent e;
        while (client->pollGameEvent(e)) {
        }
    }

    std::vector<Notice> notices() {
        std::vector<Notice> out;
        for (Notice n; client->pollNotice(n);)
            out.push_back(n);
        return out;
    }

    std::vector<Reply> replies() {
        std::vector<Reply> out;
        for (Reply r; client->pollReply(r);)
            out.push_back(r);
        return out;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : client->players())
            out.push_back(p.name);
        return out;
    }

    bool loggedContaining(const std::string& part) const {
        auto lines = data.logLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // Members in this order: the data folder (and its log) outlives the client.
    qbk::test::TempDataFolder data;
    qbk::test::LoopbackTransport transport;
    qbk::test::TestTokenProtection protection;
    AccountFile account{data.path() / "account.json", protection};
    std::optional<OnlineClient> client;
};

} // namespace test
} // namespace qbk::net
