// Every closed value of the wire catalogue the game server is held to gives
// the user its own sentence, in English and in French.

#include "CasinoFixture.h"
#include "net/AccountErrors.h"
#include "net/WireCatalogueCheck.h"

namespace qbk::test {
namespace {

class WireTextsTest : public CasinoTest {
protected:
    // The key has its own text in both languages.
    void expectBothLanguages(const std::string& key) {
        EXPECT_TRUE(lang.english.count(key)) << key;
        Lang french{std::filesystem::path(QBK_SOURCE_DIR) / "Lang"};
        ASSERT_TRUE(french.load("fr"));
        EXPECT_TRUE(french.entries.count(key)) << key;
    }
};

TEST_F(WireTextsTest, EveryKickReasonHasItsSentence) {
    auto reasons = wireSet("kick_reason");
    ASSERT_FALSE(reasons.empty());
    for (const auto& reason : reasons) {
        SCOPED_TRACE(reason);
        connect();
        server(nlohmann::json{{"t", "kicked"}, {"reason", reason}, {"days", 2}}.dump());
        std::string key = reason == "banned"      ? "platform.kicked_banned_days"
                          : reason == "elsewhere" ? "platform.kicked_elsewhere"
                                                  : "platform.kicked_admin";
        EXPECT_EQ(lines(), std::vector<std::string>{text(key, {{"n", 2}}) + " " +
                                                    text("platform.online_help_retry")});
        expectBothLanguages(key);
        press(Action::Back);
    }
}

TEST_F(WireTextsTest, EveryAccountErrorCodeHasItsOwnText) {
    auto codes = wireSet("account_error");
    ASSERT_GT(codes.size(), 40u);
    for (const auto& code : codes) {
        SCOPED_TRACE(code);
        net::Reply reply;
        reply.type = "account_error";
        reply.code = code;
        reply.name = "Ann";
        reply.number = 3;
        const std::string key = net::accountErrorKey(reply, false).key;
        // Only the server's own word for a request refused while one waits is
        // said in the general words.
        EXPECT_EQ(key == "platform.account_busy", code == "busy") << key;
        expectBothLanguages(key);
    }
}

TEST_F(WireTextsTest, EveryModerationGameAndFriendPlaceHasItsText) {
    for (const auto& what : wireSet("moderated"))
        expectBothLanguages("platform.moderated_" + what);
    for (const auto& game : wireSet("game"))
        expectBothLanguages(game + ".name");
    for (const auto& where : wireSet("friend_where"))
        expectBothLanguages("platform.friend_where_" + where);
}

} // namespace
} // namespace qbk::test
