// Name folding, and the texts said for the server's error codes.

#include "net/AccountErrors.h"
#include "net/FoldName.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qbk::net {
namespace {

// Each row gives raw UTF-8 bytes and the folded name expected. A malformed sequence anywhere
// empties the whole result, not just the broken part: "ab\x80" gives "", not "ab". Valid
// characters outside ASCII and Latin-1 pass through unchanged, as do U+00D7, which sits among the
// Latin-1 capitals, and U+00DF, which comes right after them.
TEST(FoldName, LowerCasesAsciiAndLatin1CapitalsOnly) {
    struct Case {
        const char* name;
        // Views rather than C strings, so that a row can give its length: "A\0B" with length 3
        // keeps the NUL and the B, where a plain literal would end after the A.
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "AbC-Z@[`", "abc-z@[`"},
        {"Latin-1 capitals", "\u00C0\u00C4\u00C9\u00D6\u00D8\u00DE",
         "\u00E0\u00E4\u00E9\u00F6\u00F8\u00FE"},
        {"multiplication sign stays", "\u00D7", "\u00D7"},
        {"sharp s stays", "\u00DF", "\u00DF"},
        {"lower case stays", "\u00E4bc", "\u00E4bc"},
        {"beyond Latin-1 stays", "\u0100\u03A3\u0416", "\u0100\u03A3\u0416"},
        {"four-byte sequence", "A\U0001F600", "a\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "ab\x80", ""},
        {"bad lead byte", "\xFF", ""},
        {"lead byte F5", "\xF5\x80\x80\x80", ""},
        {"truncated sequence", "ab\xC3", ""},
        {"truncated in the middle", "\xE2\x82 x", ""},
        {"continuation missing", "\xC3(", ""},
        {"overlong two bytes", "\xC0\x80", ""},
        {"overlong C1", "\xC1\xBF", ""},
        {"overlong three bytes", "\xE0\x80\x80", ""},
        {"overlong four bytes", "\xF0\x80\x80\x80", ""},
        {"surrogate", "\xED\xA0\x80", ""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
        {"NUL kept", std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldName(c.in), c.out) << c.name;

    EXPECT_EQ(foldName("\u00C4BC"), foldName("\u00E4bc"));
    // Both sides fold to the empty string, as an empty name does, so equal folded forms alone do
    // not prove that two names are the same.
    EXPECT_EQ(foldName("a\xFF"), foldName("\xC0\x80")); // two broken names compare equal
}

// The code picks the key, but the other inputs can change it. "banned" with number 1 gives the
// days text with n = "1", while 0 or -3 gives the forever text. "reserved_table" takes its names
// form only when a name came along. A code that starts with "refuses_" is carried into the key as
// it stands, and an unknown, empty or wrongly cased code ends at the busy text.
TEST(AccountErrors, FirstMatchingRuleChoosesKeyAndPlaceholders) {
    struct Case {
        const char* code;
        std::int64_t number;
        const char* name;
        // Matters for "wrong_credentials": true chooses the wrong password text, false the one for
        // wrong credentials.
        bool loggedInMenu;
        const char* key;
        const char* arg;     // placeholder name, or null for none
        std::string argText; // its text
    } cases[] = {
        {"wrong_credentials", 0, "", true, "platform.account_wrong_password", nullptr, ""},
        {"wrong_credentials", 0, "", false, "platform.account_wrong_credentials", nullptr, ""},
        {"not_logged_in", 0, "", false, "platform.account_session_expired", nullptr, ""},
        {"banned", 0, "", false, "platform.account_banned_forever", nullptr, ""},
        {"banned", -3, "", false, "platform.account_banned_forever", nullptr, ""},
        {"banned", 1, "", false, "platform.account_banned_days", "n", "1"},
        {"banned", 30, "", true, "platform.account_banned_days", "n", "30"},
        {"chat_muted", 10, "", false, "platform.chat_muted", "n", "10"},
        {"too_many_saved", 5, "", false, "platform.account_too_many_saved", "n", "5"},
        {"rename_too_soon", 7, "", false, "platform.account_rename_too_soon", "n", "7"},
        {"too_many_friends", 100, "", false, "platform.account_too_many_friends", "n", "100"},
        {"players_missing", 0, "Ann, Bob", false, "platform.account_players_missing", "names",
         "Ann, Bob"},
        {"refuses_messages", 0, "Ann", false, "platform.account_refuses_messages", "name", "Ann"},
        {"refuses_whatever", 0, "Ann", false, "platform.account_refuses_whatever", "name", "Ann"},
        {"reserved_table", 0, "Ann, Bob", false, "platform.account_reserved_table_names", "names",
         "Ann, Bob"},
        {"reserved_table", 0, "", false, "platform.account_reserved_table", nullptr, ""},
        {"name_taken", 0, "x", false, "platform.account_name_taken", nullptr, ""},
        {"session_expired", 0, "", true, "platform.account_session_expired", nullptr, ""},
        {"not_host", 0, "", true, "platform.account_not_host", nullptr, ""},
        {"something_new", 0, "", false, "platform.account_busy", nullptr, ""},
        {"", 0, "", false, "platform.account_busy", nullptr, ""},
        {"NAME_TAKEN", 0, "", false, "platform.account_busy", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Filled by position: type, code, recovery, name, what, number. Four of the neighbours are
        // also strings, so a new order of Reply's members could still compile and test the wrong
        // field.
        Reply reply{"account_error", c.code, "", c.name, "", c.number};
        ErrorText text = accountErrorKey(reply, c.loggedInMenu);
        EXPECT_EQ(text.key, c.key);
        // A row without a placeholder demands an empty list, even when the reply carries a name,
        // as "name_taken" does with "x". The continue keeps such rows away from args[0].
        if (!c.arg) {
            EXPECT_TRUE(text.args.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines index args[0]; a wrong count ends the
        // test here.
        ASSERT_EQ(text.args.size(), 1u);
        EXPECT_EQ(text.args[0].name, c.arg);
        EXPECT_EQ(text.args[0].text, c.argText);
    }
}

// Every text the rules can choose exists in English and French, with its
// placeholders filled.
TEST(AccountErrors, EveryKeyHasItsTextInEveryLanguage) {
    // Kept by hand: a code added to the rules needs a line here too, or its texts go unchecked.
    // The last two are deliberately unknown, one for the refusal rule and one for the final
    // fallback.
    const char* codes[] = {
        "wrong_credentials",
        "not_logged_in",
        "banned",
        "chat_muted",
        "too_many_saved",
        "rename_too_soon",
        "too_many_friends",
        "players_missing",
        "refuses_messages",
        "refuses_invites",
        "refuses_joins",
        "refuses_friends",
        "reserved_table",
        "name_invalid",
        "name_taken",
        "name_reserved",
        "password_invalid",
        "wrong_recovery",
        "session_expired",
        "too_many_attempts",
        "chat_invalid",
        "chat_too_fast",
        "no_such_player",
        "not_yourself",
        "not_present",
        "not_admin",
        "cannot_moderate_admin",
        "table_not_found",
        "already_playing",
        "table_full",
        "wrong_code",
        "not_host",
        "need_players",
        "not_your_turn",
        "already_seated",
        "no_bot",
        "no_tester",
        "not_seated",
        "invite_too_fast",
        "report_too_soon",
        "private_table",
        "saved_private",
        "banned_table",
        "stream_refused",
        "already_friends",
        "already_requested",
        "no_request",
        "unknown_game",
        "no_game",
        "game_not_found",
        "already_open",
        "refuses_unheard_of",
        "unheard_of",
    };
    for (const char* language : {"en", "fr"}) {
        Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
        ASSERT_TRUE(lang.load(language));
        // English keys are looked up in english and French ones in entries, so each pass checks
        // the table of its own language.
        const LangMap& table = std::string_view(language) == "en" ? lang.english : lang.entries;
        for (const char* code : codes) {
            // Zero, together with the empty name it brings below, reaches the forms without a
            // placeholder, such as the permanent ban and the nameless reserved table. One and two
            // reach the counted and named forms.
            for (std::int64_t number : {0, 1, 2}) {
                for (bool loggedIn : {false, true}) {
                    Reply reply{"account_error", code, "", number ? "Ann" : "", "", number};
                    ErrorText key = accountErrorKey(reply, loggedIn);
                    SCOPED_TRACE(std::string(language) + " " + key.key);
                    // This key is built from the unknown code and has no text of its own, so only
                    // the table lookup is skipped; the finished sentence is still checked.
                    bool generic = key.key == "platform.account_refuses_unheard_of";
                    if (!generic) {
                        EXPECT_TRUE(table.count(key.key));
                    }
                    std::string text = accountErrorText(lang, reply, loggedIn);
                    // A brace left over would be a placeholder that was not filled, and
                    // "platform." would be a bare key shown in place of its text.
                    EXPECT_EQ(text.find('{'), std::string::npos) << text;
                    EXPECT_EQ(text.find("platform."), std::string::npos) << text;
                }
            }
        }
    }
}

TEST(AccountErrors, UnknownRefusalIsSaidInGeneralWords) {
    Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
    ASSERT_TRUE(lang.load("en"));
    Reply reply{"account_error", "refuses_duels", "", "Ann", "", 0};
    // The key is made without a Lang, so it names the exact refusal even though no such text
    // exists. The general wording is chosen later, in accountErrorText.
    EXPECT_EQ(accountErrorKey(reply, false).key, "platform.account_refuses_duels");
    EXPECT_EQ(accountErrorText(lang, reply, false),
              lang.format("platform.account_refuses", {{"name", "Ann"}}));
    // The comparison above would also hold if the general text had lost its placeholder, since
    // both sides would then lack the name.
    EXPECT_NE(accountErrorText(lang, reply, false).find("Ann"), std::string::npos);
}

} // namespace
} // namespace qbk::net
