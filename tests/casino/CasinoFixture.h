#pragma once
// A Context on the real engines (audio on "off" cards, speech on a recording
// back end), the real language files, and an online client on the in-process
// transport, with the shell's form and document hooks recorded.

#include "audio/AudioEngine.h"
#include "casino/OnlineMenu.h"
#include "casino/OnlineScreen.h"
#include "core/Context.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "speech/Speech.h"
#include "support/LoopbackTransport.h"
#include "support/RecordingSpeechOutput.h"
#include "support/SpeechLines.h"
#include "support/TestFiles.h"
#include "support/TestTokenProtection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qbk::test {

class CasinoTest : public ::testing::Test {
protected:
    CasinoTest() {
        lang.load("en");
        started = audio.start({"off", "off", "off", "off", "off"});
        ctx.online = &client;
        installCasino(ctx);
        ctx.showForm = [this](const std::string& title, std::vector<FormField> fields,
                              Context::FormDone done) {
            form = Form{title, std::move(fields), std::move(done)};
        };
        ctx.saveDocument = [this](const std::string& name, const std::string& content) {
            documents.push_back({name, content});
            return saveWorks;
        };
    }

    void SetUp() override { ASSERT_TRUE(started); }

    struct Form {
        std::string title;
        std::vector<FormField> fields;
        Context::FormDone done;
    };
    struct Document {
        std::string name;
        std::string content;
    };

    std::string text(const std::string& key, const std::vector<TextArg>& args = {}) const {
        return lang.format(key, args);
    }

    // The texts being said and queued, in order.
    std::vector<std::string> lines() const { return queuedLines(speech); }

    void press(Action action) {
        ctx.input({action, true, false});
        ctx.input({action, false, false});
    }
    // Down to the line whose label is `label`, then Enter.
    void choose(const std::string& label) {
        auto* menu = dynamic_cast<MenuScreen*>(ctx.top());
        ASSERT_NE(menu, nullptr);
        for (std::size_t i = 0; i < menu->lineCount(); ++i)
            if (menu->lineLabel(i) == label) {
                menu->index = i;
                press(Action::Activate);
                return;
            }
        FAIL() << "no line " << label;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        if (auto* menu = dynamic_cast<MenuScreen*>(ctx.top()))
            for (std::size_t i = 0; i < menu->lineCount(); ++i)
                out.push_back(menu->lineLabel(i));
        return out;
    }

    // The server says `text`; one tick of no time lets the screens react.
    void server(const std::string& text) {
        transport.receive(text);
        ctx.update(0);
    }
    // Types of the requests sent since the last call.
    std::vector<nlohmann::json> sent() {
        std::vector<nlohmann::json> out;
        for (const auto& s : transport.takeSent())
            out.push_back(nlohmann::json::parse(s));
        return out;
    }
    std::vector<std::string> sentTypes() {
        std::vector<std::string> out;
        for (const auto& m : sent())
            out.push_back(m.value("t", ""));
        return out;
    }

    // The online screen pushed and connected; the server greets.
    void connect() {
        ctx.push(std::make_unique<OnlineScreen>());
        transport.open();
        server(R"({"t":"welcome","server":"test"})");
        transport.takeSent();
    }
    // Into the casino menu as `name`, through the account menu's log-in form.
    void login(const std::string& name = "Me", const std::string& casino = "", bool admin = false) {
        connect();
        choose(text("platform.login"));
        answer({name, "password1", "", ""}, {false, false, true});
        server(R"({"t":"logged_in","name":")" + name + R"(","token":"tok","admin":)" +
               (admin ? "true" : "false") + "}");
        server(casino.empty() ? R"({"t":"casino","players":[{"name":")" + name + R"("}]})"
                              : casino);
        transport.takeSent();
        speech.stop();
    }
    // Confirms the open form with these values and ticks.
    void answer(std::vector<std::string> values, std::vector<bool> ticks = {}) {
        ASSERT_TRUE(form.has_value());
        auto f = std::move(*form);
        form.reset();
        for (std::size_t i = 0; i < f.fields.size(); ++i) {
            if (i < values.size() && f.fields[i].kind != FormField::CheckBox)
                f.fields[i].value = values[i];
            if (i < ticks.size() && f.fields[i].kind == FormField::CheckBox)
                f.fields[i].ticked = ticks[i];
        }
        f.done(true, f.fields);
        ctx.update(0);
    }

    OnlineScreen* onlineScreen() const {
        return ctx.screens.empty() ? nullptr : dynamic_cast<OnlineScreen*>(ctx.screens[0].get());
    }

    TempDataFolder data;
    Lang lang{std::filesystem::path(QBK_SOURCE_DIR) / "Lang"};
    Settings settings;
    AudioEngine audio;
    bool started = false;
    RecordingSpeechOutput out;
    Speech speech{audio, out};
    LoopbackTransport transport;
    TestTokenProtection protection;
    net::AccountFile account{data.path() / "account.json", protection};
    net::OnlineClient client{transport, account, net::ServerAddress{"casino.test", 443, "/"}};
    std::optional<Form> form;
    std::vector<Document> documents;
    bool saveWorks = true;
    // Last: destroyed first, while the client and speech still exist.
    Context ctx{audio, &speech, &lang, &settings, nullptr};
};

} // namespace qbk::test
