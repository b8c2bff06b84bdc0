/*
 * Checks how a recovery key is written and read out, and how it is put into a document to be
 * saved. The first test covers the grouping by four characters, which the document in the second
 * test reuses for its key line. The last test runs the same function on the program's own language
 * folder, so a missing text is noticed there.
 */
#include "net/RecoveryKey.h"

#include "res/Lang.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace qbk::net {
namespace {

TEST(RecoveryKey, WrittenAndSpokenForms) {
    struct Case {
        const char* key;
        const char* written;
        const char* spoken;
    };
    // A separator comes only between groups, so eight characters give one and not two, and an
    // incomplete last group stands alone.
    const Case cases[] = {
        {"", "", ""},
        {"A", "A", "A"},
        {"ABCD", "ABCD", "A B C D"},
        {"ABCDEF", "ABCD-EF", "A B C D, E F"},
        {"ABCDEFGH", "ABCD-EFGH", "A B C D, E F G H"},
        {"ABCDEFGHI", "ABCD-EFGH-I", "A B C D, E F G H, I"},
        {"ABCDEFGHIJKL", "ABCD-EFGH-IJKL", "A B C D, E F G H, I J K L"},
        // Characters, not bytes: é and € are one each.
        {"éAB€xy", "éAB€-xy", "é A B €, x y"},
        // A stray byte counts as one character and stays as it is.
        {"AB\xff"
         "CDE",
         "AB\xff"
         "C-DE",
         "A B \xff C, D E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recoveryWrittenForm(c.key), c.written) << c.key;
        EXPECT_EQ(recoverySpokenForm(c.key), c.spoken) << c.key;
    }
}

TEST(RecoveryKey, DocumentNamesTheAccountAndTheWrittenKey) {
    test::TempDir dir;
    Lang lang(test::writeLangFolder(
        dir / "Lang", {{"en",
                        {"[platform]", "recovery_file = Key of {name}.txt",
                         "recovery_file_account = Account: {name}",
                         "recovery_file_key = Key: {key}", "recovery_keep = Keep it."}}}));
    lang.load("en");
    auto doc = recoveryDocument(lang, "Zoé", "ABCDEFGHIJKL");
    EXPECT_EQ(doc.fileName, "Key of Zoé.txt");
    EXPECT_EQ(doc.content, "Account: Zoé\nKey: ABCD-EFGH-IJKL\n\nKeep it.\n");

    // The name comes from the server: it cannot reach out of the folder.
    EXPECT_EQ(recoveryDocument(lang, "../a/b\n", "K").fileName, "Key of .._a_b_.txt");
    EXPECT_EQ(recoveryDocument(lang, "..\\a:b", "K").fileName, "Key of .._a_b.txt");
}

TEST(RecoveryKey, ProgramTextsHaveEveryKeyInBothLanguages) {
    for (const char* code : {"en", "fr"}) {
        Lang lang(std::filesystem::path(QBK_SOURCE_DIR) / "Lang");
        ASSERT_TRUE(lang.load(code));
        auto doc = recoveryDocument(lang, "Ann", "ABCDEFGH");
        EXPECT_NE(doc.fileName.find("Ann"), std::string::npos) << code;
        EXPECT_NE(doc.content.find("ABCD-EFGH"), std::string::npos) << code;
        // The key is counted in the map for the language, english for "en" and entries for "fr",
        // so a text missing there shows up.
        for (const char* key : {"platform.recovery_saved", "platform.recovery_copied",
                                "platform.account_created", "platform.recovery_keep"})
            EXPECT_EQ((code == std::string("en") ? lang.english : lang.entries).count(key), 1u)
                << code << " " << key;
    }
}

} // namespace
} // namespace qbk::net
