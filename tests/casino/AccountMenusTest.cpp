/*
 * Drives the account, login and admin menus as a player would and plays the server's part. A test
 * chooses a row by its text, answers the form that opens, and compares the messages sent and the
 * lines spoken; server() then feeds in a JSON reply. The fixtures differ in where they start:
 * connected but not logged in, logged in with the account menu open, or left for the test to log
 * in. Reading sent() or sentTypes() takes the messages, so the next read shows just what was sent
 * since.
 */
#include "casino/CasinoFixture.h"

#include <algorithm>

namespace qbk::test {
namespace {

// Starts at the menu for players who are not logged in. Speech from connecting is stopped so that
// lines() holds just what the test causes.
class AccountMenusTest : public CasinoTest {
protected:
    void SetUp() override {
        CasinoTest::SetUp();
        connect();
        speech.stop();
    }
};

TEST_F(AccountMenusTest, RegisterChecksTheFormBeforeSending) {
    // Each refused row breaks one rule: a two-letter name, two spaces in a row, a seven-character
    // password, or a confirmation that differs. The accepted row comes last, so the refusals are
    // tried before anything has been sent.
    struct Case {
        std::vector<std::string> values;
        std::string said; // empty: sent
    } cases[] = {
        {{"Al", "password1", "password1"}, "platform.account_name_invalid"},
        {{"Ann  Lee", "password1", "password1"}, "platform.account_name_invalid"},
        {{"Ann", "passwor", "passwor"}, "platform.account_password_invalid"},
        {{"Ann", "password1", "password2"}, "platform.account_password_mismatch"},
        {{"Ann", "password1", "password1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values[0] + "/" + c.values[1]);
        choose(text("platform.register"));
        // The ticks run parallel to the form's fields. The fourth field takes no typed value,
        // which is why there are three values but four ticks.
        answer(c.values, {false, false, false, false});
        auto msgs = sent();
        if (c.said.empty()) {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0]["t"], "register");
            EXPECT_EQ(msgs[0]["name"], "Ann");
        } else {
            EXPECT_TRUE(msgs.empty());
            EXPECT_EQ(lines(), std::vector<std::string>{text(c.said)});
        }
    }
}

TEST_F(AccountMenusTest, RegisteringHandsOverTheRecoveryKey) {
    choose(text("platform.register"));
    answer({"Ann", "password1", "password1"}, {false, false, false, true});
    // The server sends the key as eight plain letters. The file shows it as ABCD-EFGH, while
    // speech spells it letter by letter with a comma between the groups of four.
    server(R"({"t":"registered","name":"Ann","token":"tok","recovery":"ABCDEFGH"})");
    server(R"({"t":"casino","players":[{"name":"Ann"}]})");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].name, text("platform.recovery_file", {{"name", "Ann"}}));
    EXPECT_NE(documents[0].content.find("ABCD-EFGH"), std::string::npos);
    const std::string spoken = "A B C D, E F G H";
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().front(), text("platform.account_created", {{"key", spoken}}) + " " +
                                   text("platform.recovery_saved", {{"file", documents[0].name}}) +
                                   " " + text("platform.recovery_keep"));
    // A notice waits while the key is being read.
    server(R"({"t":"joined","name":"Bob"})");
    choose(text("platform.recovery_repeat"));
    // Bob's arrival must not appear here: repeating the key gives the key alone, even with a
    // notice held back.
    EXPECT_EQ(lines(), std::vector<std::string>{spoken});
    choose(text("platform.recovery_continue"));
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));
    // The held notice comes out on an update, so one is run, with no time passing, before the
    // lines are read.
    ctx.update(0);
    const auto said = lines();
    EXPECT_NE(
        std::find(said.begin(), said.end(), text("platform.casino_joined", {{"name", "Bob"}})),
        said.end());
    // Back from the casino never returns to the account menu or the key.
    EXPECT_EQ(ctx.screens.size(), 2u);
    // Spoken twice, logged never: the log is what users attach to reports.
    for (const auto& line : data.logLines()) {
        // Both forms are searched for: "ABCD" catches the plain and the hyphenated key, "A B C D"
        // the spelled one.
        EXPECT_EQ(line.find("ABCD"), std::string::npos) << line;
        EXPECT_EQ(line.find("A B C D"), std::string::npos) << line;
    }
}

TEST_F(AccountMenusTest, LoginSendsRememberAndSpeaksRefusals) {
    choose(text("platform.login"));
    ASSERT_TRUE(form);
    ASSERT_EQ(form->fields.size(), 3u);
    // The third field is the remember box, which starts ticked.
    EXPECT_TRUE(form->fields[2].ticked);
    // An empty name is refused by the menu itself, so the server hears nothing and the row can be
    // chosen again.
    answer({"", "x"});
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_fill_all")});
    EXPECT_TRUE(sent().empty());
    choose(text("platform.login"));
    answer({"Ann", "password1"}, {false, false, true});
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "login");
    EXPECT_TRUE(client.remember());
    // Here a refusal is about the name or the password, not a form of a logged-in user.
    server(R"({"t":"account_error","code":"wrong_credentials"})");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_wrong_credentials")});
}

TEST_F(AccountMenusTest, RecoverSendsTheKeyAndNewPassword) {
    // A confirmation that differs sends nothing.
    choose(text("platform.forgot_password"));
    // The fifth tick is the remember box; client.remember() below reads it back after the accepted
    // form.
    answer({"Ann", "ABCD", "newpass12", "newpass13"}, {false, false, false, false, true});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(lines().front(), text("platform.account_password_mismatch"));

    choose(text("platform.forgot_password"));
    // The key goes out as typed, even with four letters instead of eight; judging it is left to
    // the server.
    answer({"Ann", "ABCD", "newpass12", "newpass12"}, {false, false, false, false, true});
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(
        msgs[0],
        (nlohmann::json{
            {"t", "recover"}, {"name", "Ann"}, {"recovery", "ABCD"}, {"password", "newpass12"}}));
    // The client counts as busy from sending until the reply. The error below must clear that, or
    // the player could not try again.
    EXPECT_TRUE(client.busy());
    EXPECT_TRUE(client.remember());
    // A wrong key is said as such here, not as a wrong password.
    speech.stop();
    server(R"({"t":"account_error","code":"wrong_recovery"})");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_wrong_recovery")});
    EXPECT_FALSE(client.busy());
    // The right one logs in, into the casino.
    choose(text("platform.forgot_password"));
    answer({"Ann", "ABCDEFGH", "newpass12", "newpass12"}, {false, false, false, false, true});
    sent();
    server(R"({"t":"logged_in","name":"Ann","token":"tok2"})");
    server(R"({"t":"casino","players":[{"name":"Ann"}]})");
    EXPECT_EQ(labels().back(), text("platform.casino_leave"));
}

TEST_F(AccountMenusTest, CancelledOrLateFormsSendNothing) {
    choose(text("platform.login"));
    // The form is moved out and reset first, so the test can call its callback by hand at a moment
    // of its choosing, as a dialog closing would.
    auto f = std::move(*form);
    form.reset();
    speech.stop();
    f.done(false, {});
    // Cancelling brings the player back to the row that opened the form, which is spoken again.
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.login")});
    choose(text("platform.login"));
    auto late = std::move(*form);
    form.reset();
    press(Action::Back); // leaves the account menu
    late.fields[0].value = "Ann";
    late.fields[1].value = "password1";
    // The form was filled in correctly, but its menu is gone. The callback must notice that: the
    // one message is the "bye" from leaving, with no login after it.
    late.done(true, late.fields);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"bye"});
    EXPECT_TRUE(ctx.screens.empty());
}

TEST_F(AccountMenusTest, WithoutTheFormDialogFormsAreUnavailable) {
    // A null showForm means there is no form dialog; the menu must check for that before calling
    // it and say so.
    ctx.showForm = nullptr;
    choose(text("platform.register"));
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.online_unavailable")});
}

// Starts logged in as Me with the account menu open, and with the speech from getting there
// stopped.
class MyAccountTest : public CasinoTest {
protected:
    void SetUp() override {
        CasinoTest::SetUp();
        login("Me");
        choose(text("platform.casino_account"));
        speech.stop();
    }
};

TEST_F(MyAccountTest, ChangePasswordLogOutAndDelete) {
    choose(text("platform.change_password"));
    // The two new passwords are compared before sending, so the old one does not reach the server.
    answer({"old", "newpass12", "newpass13"});
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_password_mismatch")});
    choose(text("platform.change_password"));
    answer({"old", "newpass12", "newpass12"});
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"change_password"});
    // A wrong password here is about the form just filled in.
    server(R"({"t":"account_error","code":"wrong_credentials"})");
    EXPECT_EQ(lines(), std::vector<std::string>{text("platform.account_wrong_password")});
    choose(text("platform.logout"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"logout"});
    server(R"({"t":"logged_out"})");
    // Logging out replaces the casino's screens with the login menu, whose first row is checked
    // below.
    ASSERT_EQ(ctx.screens.size(), 2u);
    EXPECT_EQ(lines().front(), text("platform.logged_out"));
    EXPECT_EQ(labels().front(), text("platform.login"));
}

TEST_F(MyAccountTest, RenameAndDeleteNeedAnAnswer) {
    choose(text("platform.change_name", {{"name", "Me"}}));
    ASSERT_TRUE(form);
    // The field starts with the current name, so a small change needs little typing.
    EXPECT_EQ(form->fields[0].value, "Me");
    answer({"Mee"});
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"rename"});
    choose(text("platform.delete_account"));
    // An empty password counts as no confirmation: the account stays and nothing is sent.
    answer({""});
    EXPECT_TRUE(sent().empty());
    choose(text("platform.delete_account"));
    answer({"password1"});
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"delete_account"});
    server(R"({"t":"account_deleted"})");
    EXPECT_EQ(lines().front(), text("platform.account_deleted"));
}

class AdminMenuTest : public CasinoTest {};

TEST_F(AdminMenuTest, HiddenFromOtherPlayers) {
    login("Me");
    const auto lobby = labels();
    EXPECT_EQ(std::count(lobby.begin(), lobby.end(), text("platform.casino_admin")), 0);
}

TEST_F(AdminMenuTest, ReportsAndLifting) {
    // Boss's entry in the casino message carries the admin flag, and the admin row can then be
    // chosen.
    login("Boss", R"({"t":"casino","players":[{"name":"Boss","admin":true}]})", true);
    choose(text("platform.casino_admin"));
    choose(text("platform.admin_reports"));
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"reports"});
    // The empty reason must be read as the "no reason" text rather than as silence, and days_ago
    // becomes the line's number.
    server(R"({"t":"reports","items":[{"from":"Ann","name":"Bob","reason":"","days_ago":2}]})");
    EXPECT_EQ(
        labels(),
        std::vector<std::string>{text(
            "platform.report_line",
            {{"from", "Ann"}, {"name", "Bob"}, {"text", text("platform.no_reason")}, {"n", 2}})});
    press(Action::Back);
    choose(text("platform.admin_unmute"));
    answer({"Bob"});
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["t"], "mute");
    // There is no separate unmute message: lifting is a mute of 0 minutes, and the server's
    // confirmation with 0 is likewise spoken as an unmute.
    EXPECT_EQ(msgs[0]["minutes"], 0);
    speech.stop();
    server(R"({"t":"moderated","what":"mute","name":"Bob","minutes":0})");
    EXPECT_EQ(lines(),
              std::vector<std::string>{text("platform.moderated_unmute", {{"name", "Bob"}})});
}

} // namespace
} // namespace qbk::test
