#pragma once
// Two players, Anna and Bert, at one table of the real reference server, each
// with voice chat on an engine of its own over the real secure WebSocket; the
// room rule of the main window applied on every tick. Shared by the end-to-end
// tests and the latency benchmark.

#include "audio/AudioEngine.h"
#include "audio/DeviceLayer.h"
#include "net/AccountFile.h"
#include "net/AesGcmProtection.h"
#include "net/BeastWebSocket.h"
#include "net/KeyFileStore.h"
#include "net/OnlineClient.h"
#include "support/ReferenceServer.h"
#include "support/TestFiles.h"
#include "voice/VoiceChat.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qbk::test {

struct VoiceSeat {
    std::string name;
    std::unique_ptr<net::BeastWebSocket> socket;
    std::unique_ptr<net::AccountFile> file;
    std::unique_ptr<net::OnlineClient> client;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<VoiceChat> voice;
    std::vector<std::string> room;

    void applyRoom() { followRoom(*voice, *client, room); }
};

class VoiceTable {
public:
    explicit VoiceTable(ReferenceServer& server_) : server(server_) {
        std::vector<std::unique_ptr<net::KeyStore>> stores;
        stores.push_back(std::make_unique<net::KeyFileStore>(keys / "account.key"));
        protection = std::make_unique<net::AesGcmProtection>(std::move(stores));
    }
    ~VoiceTable() {
        for (VoiceSeat* s : {&bert, &anna}) {
            s->voice.reset();
            s->client.reset();
            s->engine.reset();
        }
    }

    // Connects a player through `port` (the server's, or a relay's) and
    // registers it. `playback`: start the engine on the default outputs.
    // `devices`: the engine's device layer (null: SDL's).
    bool seat(VoiceSeat& s, const std::string& name, std::uint16_t port, bool playback,
              std::unique_ptr<DeviceLayer> devices = nullptr) {
        s.name = name;
        s.engine = devices ? std::make_unique<AudioEngine>(std::move(devices))
                           : std::make_unique<AudioEngine>();
        if (playback && !s.engine->start({"", "", "", "", ""})) return fail("no playback");
        s.socket = std::make_unique<net::BeastWebSocket>(server.caFile().string());
        s.file = std::make_unique<net::AccountFile>(keys / (name + ".json"), *protection);
        net::ServerAddress address;
        address.host = "localhost";
        address.port = port;
        s.client = std::make_unique<net::OnlineClient>(*s.socket, *s.file, address);
        s.voice = std::make_unique<VoiceChat>(*s.engine, *s.socket);
        s.client->connect("en");
        if (!until([&] { return s.client->state() == net::ConnectionState::Connected; }))
            return fail(name + " did not connect");
        s.client->registerAccount(name, "password1", false);
        if (!until([&] { return s.client->loggedIn(); })) return fail(name + " did not log in");
        return true;
    }

    // Anna makes a table, Bert joins; both rooms hold both.
    bool sitTogether() {
        anna.client->createTable("archery", 8, false);
        if (!until([&] { return anna.client->atTable(); })) return fail("no table");
        bert.client->joinTable(anna.client->currentTable().id, "");
        return until([&] { return anna.room.size() == 2 && bert.room.size() == 2; }) ||
               fail("not at the same table");
    }

    void tick() {
        for (VoiceSeat* s : {&anna, &bert}) {
            if (!s->client) continue;
            s->client->tick(0.0);
            s->applyRoom();
        }
    }

    // Ticks until `done` (generously; nothing is timed).
    bool until(const std::function<bool()>& done, double seconds = 60.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            tick();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    const std::string& error() const { return why; }

    VoiceSeat anna, bert;

private:
    bool fail(const std::string& text) {
        why = text;
        return false;
    }

    ReferenceServer& server;
    TempDir keys;
    std::unique_ptr<net::TokenProtection> protection;
    std::string why;
};

} // namespace qbk::test
