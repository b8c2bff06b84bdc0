/*
 * Pins down how language texts are parsed, loaded with fallback and formatted. Parsing and
 * formatting run on tables held in memory, while the LangFolder tests write real files into a
 * private folder and load a Lang from it. A lookup goes from the chosen language's entries to the
 * english table and then to the key itself, and format fills placeholders in what that lookup
 * finds. The tests that need the log or the system language change process-wide values, so they
 * set these before initPaths and undo them at the end.
 */
#include "res/Lang.h"

#include "res/Paths.h"
#include "res/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qbk {
namespace {

// Bytes verbatim, no newline translation.
void writeText(const std::filesystem::path& file, std::string_view text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a load right after it sees every byte. Passing the size keeps NUL bytes, at which a
    // C string would end.
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// Starts from an empty map on each call, so comparing whole maps also catches entries that should
// not be there.
LangMap parse(std::string_view text) {
    LangMap map;
    parseLanguageText(text, map);
    return map;
}

TEST(LanguageFile, Grammar) {
    // Keys come out as section, dot, name: [a] then x=1 gives a.x, and outside a section the bare
    // name is the key. Dots in names are not special, so [.] then x=1 gives ..x.
    struct Case {
        const char* name;
        std::string_view text;
        LangMap expected;
    } cases[] = {
        {"byte order mark", "\xEF\xBB\xBFgreeting = hi\n", {{"greeting", "hi"}}},
        {"byte order mark before a section", "\xEF\xBB\xBF[a]\nx=1", {{"a.x", "1"}}},
        {"byte order mark alone leaves a blank line", "\xEF\xBB\xBF\nx=1", {{"x", "1"}}},
        {"byte order mark on a later line stays",
         "x=1\n\xEF\xBB\xBFy=2",
         {{"x", "1"}, {"\xEF\xBB\xBFy", "2"}}},
        {"first = splits, blanks dropped", "  key \t=  a = b # c \r\n", {{"key", "a = b # c"}}},
        {"comments and blank lines", "# x = 1\n\n   \n  # y=2\nz=3", {{"z", "3"}}},
        {"unclosed section without = ignored", "[a\nx=1", {{"x", "1"}}},
        {"unclosed section with = is an entry", "[a=b\n", {{"[a", "b"}}},
        {"two sections", "[a]\nx=1\n[b]\nx=2\n", {{"a.x", "1"}, {"b.x", "2"}}},
        {"section name trimmed", "[  a  ]\nx=1", {{"a.x", "1"}}},
        {"empty section ends the section", "[a]\n[ ]\nx=1\n[]\ny=2", {{"x", "1"}, {"y", "2"}}},
        {"repeated section continues", "[a]\nx=1\n[b]\n[a]\ny=2", {{"a.x", "1"}, {"a.y", "2"}}},
        {"later entry replaces", "[a]\nx=1\n[a]\nx=2", {{"a.x", "2"}}},
        {"empty key ignored", " = v\n=w\nk=", {{"k", ""}}},
        {"line without = ignored", "just words\nk=v", {{"k", "v"}}},
        {"odd section and key names kept", "[.]\nx=1\n[a]\n.=2", {{"..x", "1"}, {"a..", "2"}}},
        {"CRLF endings", "[a]\r\nx=1\r\ny=2\r\n", {{"a.x", "1"}, {"a.y", "2"}}},
        {"braces taken literally", "k={n:a|b} {", {{"k", "{n:a|b} {"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

class LangFolder : public ::testing::Test {
protected:
    // The result of load is not passed on, so a test tells a fallback by the code member, which
    // then reads en.
    Lang make(std::string_view code) {
        Lang lang(folder.path());
        lang.load(code);
        return lang;
    }
    test::TempFolder folder;
};

// Each key is in a different set of files, so every step of the lookup shows by itself: t.both is
// in both files and the French text wins, t.only_en comes from English, and t.nowhere is in
// neither.
TEST_F(LangFolder, ChosenLanguageFallsBackToEnglishThenToTheKey) {
    writeText(folder / "en.txt", "[language]\nname=English\n[t]\nboth=en both\nonly_en=en only\n");
    writeText(folder / "fr.txt",
              "[language]\nname=Français\n[t]\nboth=fr les deux\nonly_fr=fr seul\n");
    Lang lang = make("fr");
    EXPECT_EQ(lang.code, "fr");
    EXPECT_EQ(lang.info, (LanguageInfo{"fr", "Français"}));
    EXPECT_EQ(lang.get("t.both"), "fr les deux");
    EXPECT_EQ(lang.get("t.only_fr"), "fr seul");
    EXPECT_EQ(lang.get("t.only_en"), "en only");
    EXPECT_EQ(lang.get("t.nowhere"), "t.nowhere");
    EXPECT_EQ(lang.format("t.nowhere", {{"n", 1}}), "t.nowhere");

    // Reloading English drops the French entries.
    EXPECT_TRUE(lang.load("en"));
    // English texts live in the english table, so entries stays empty while English is in use, and
    // t.only_fr has nowhere left to come from.
    EXPECT_TRUE(lang.entries.empty());
    EXPECT_EQ(lang.get("t.both"), "en both");
    EXPECT_EQ(lang.get("t.only_fr"), "t.only_fr");
    EXPECT_EQ(lang.info, (LanguageInfo{"en", "English"}));
}

TEST_F(LangFolder, CodesWithoutAFileFallBackToEnglish) {
    writeText(folder / "en.txt", "k=english\n");
    std::filesystem::create_directories(folder / "sub");
    writeText(folder / "sub/xx.txt", "k=escaped\n");
    writeText(folder / ".hidden.txt", "k=hidden\n");
    // Codes that would leave the folder, hidden files and directories are
    // treated as absent files.
    std::filesystem::create_directories(folder / "dir.txt");
    // sub/xx and .hidden have real files that would make k read escaped or hidden, and dir has a
    // folder named dir.txt, so for these the English text proves a refusal and not just a missing
    // file.
    for (const char* code : {"de", "", "sub/xx", "../en", ".hidden", "dir"}) {
        Lang lang = make("fr");
        EXPECT_FALSE(lang.load(code)) << code;
        EXPECT_EQ(lang.code, "en") << code;
        EXPECT_EQ(lang.info, (LanguageInfo{"en", "en"})) << code; // no "language.name"
        EXPECT_EQ(lang.get("k"), "english") << code;
    }
}

TEST_F(LangFolder, ReloadsOnlyWhenTheAskedCodeChanges) {
    writeText(folder / "en.txt", "k=english\n");
    writeText(folder / "fr.txt", "k=français\n");
    Lang lang(folder.path());
    // "de" has no file: English stands in, yet asking for "de" again is no change.
    EXPECT_TRUE(lang.loadIfChanged("de"));
    EXPECT_EQ(lang.code, "en");
    // The new text on disk is a marker: k keeps reading english until en.txt is really loaded
    // again, which happens only at the last step.
    writeText(folder / "en.txt", "k=re-read\n");
    EXPECT_FALSE(lang.loadIfChanged("de"));
    EXPECT_EQ(lang.get("k"), "english") << "the files were not read again";
    EXPECT_TRUE(lang.loadIfChanged("fr"));
    EXPECT_EQ(lang.get("k"), "français");
    // A change again, because fr was asked for in between; what is compared is the last code asked
    // for, not the one in use.
    EXPECT_TRUE(lang.loadIfChanged("de"));
    EXPECT_EQ(lang.get("k"), "re-read");
}

// An empty file is not a missing one: the code stays de, and only the texts and the name fall
// back.
TEST_F(LangFolder, EmptyFileStillSucceedsAndNameFallsBackToTheCode) {
    writeText(folder / "en.txt", "k=english\n");
    writeText(folder / "de.txt", "");
    Lang lang = make("de");
    EXPECT_EQ(lang.code, "de");
    EXPECT_EQ(lang.info, (LanguageInfo{"de", "de"}));
    EXPECT_EQ(lang.get("k"), "english");
}

TEST_F(LangFolder, FilesThatCannotBeTextAreLoggedAndEnglishServes) {
    // The order matters: initPaths takes the data folder from the variable, and openLog then opens
    // debug.txt there, where the checks below read it.
    test::setEnv("QBK_DATA_DIR", folder / "data");
    initPaths();
    openLog();
    writeText(folder / "en.txt", "k=english\n");
    // Both helpers return the reason the log should give for what they placed, used as the why of
    // their case.
    const std::string fifo = test::placeNonFile(folder / "fifo.txt");
    const std::string zero = test::placeLinkToDevice(folder / "zero.txt");
    // The explicit length 5 keeps the NUL inside the binary text. In latin1 the letter a is
    // written \x61, since a plain a after \xe7 would be read as a further hex digit. The big text
    // is 2097154 bytes: two for k= and 2 x 1048576 for the rest.
    struct Case {
        const char* code;
        std::string bytes; // written unless empty
        std::string why;
    } cases[] = {
        {"binary", std::string("k=\0x\n", 5), "holds binary data"},
        {"latin1", "k=fran\xe7\x61is\n", "is not UTF-8 text"},
        {"big", "k=" + std::string(2u << 20, 'x'), "is too large"},
        {"fifo", "", fifo}, // and no hang
        {"zero", "", zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto file = folder / (std::string(c.code) + ".txt");
        // fifo and zero already have their special file in place, and writing here would go to
        // that instead of making a plain file.
        if (!c.bytes.empty()) writeText(file, c.bytes);
        Lang lang = make(c.code);
        EXPECT_EQ(lang.code, "en");
        EXPECT_EQ(lang.get("k"), "english");
        // The log keeps the lines of earlier cases, but the searched text holds the file's own
        // name, so one case cannot pass on another's line.
        auto log = test::readAll(folder / "data" / "debug.txt");
        EXPECT_NE(log.find("lang: " + file.string() + " " + c.why + ", not used"),
                  std::string::npos);
    }
    writeText(folder / "en.txt", "");
    make("en");
    EXPECT_NE(test::readAll(folder / "data" / "debug.txt")
                  .find("lang: " + (folder / "en.txt").string() + " holds no texts"),
              std::string::npos);
    test::unsetEnv("QBK_DATA_DIR");
}

TEST_F(LangFolder, MissingEnglishShowsKeys) {
    writeText(folder / "fr.txt", "k=français\n");
    Lang lang = make("fr");
    EXPECT_EQ(lang.get("k"), "français");
    EXPECT_EQ(lang.get("other"), "other");
    // With no en.txt both tables are now empty, so even k, found in French a moment ago, shows as
    // itself.
    lang.load("en");
    EXPECT_EQ(lang.get("k"), "k");
}

TEST_F(LangFolder, AvailableListsReadableTextFilesByCode) {
    writeText(folder / "fr.txt", "[language]\nname=Français\n");
    writeText(folder / "en.txt", "[language]\nname=English\n");
    writeText(folder / "de.txt", "nothing\n");
    writeText(folder / "README.md", "[language]\nname=Readme\n");
    writeText(folder / "es.txt.bak", "");
    std::filesystem::create_directories(folder / "it.txt");
    // de.txt holds no entry yet is listed, with its code for a name. Other extensions and the
    // folder it.txt are left out, and the order is by code although fr.txt was written first.
    std::vector<LanguageInfo> expected = {{"de", "de"}, {"en", "English"}, {"fr", "Français"}};
    EXPECT_EQ(Lang(folder.path()).available(), expected);
    EXPECT_TRUE(Lang(folder / "missing").available().empty());
}

TEST(Lang, ShippedFilesLoadBesideTheProgram) {
    Lang lang(std::filesystem::path(QBK_PROGRAM_DIR) / "Lang");
    EXPECT_TRUE(lang.load("fr"));
    EXPECT_EQ(lang.info.name, "Français");
    EXPECT_EQ(lang.get("language.plural"), "fr");
    auto all = lang.available();
    // Stops the test here if the list is shorter, before all[0] and all[1] would read past its
    // end.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], (LanguageInfo{"en", "English"}));
    EXPECT_EQ(all[1], (LanguageInfo{"fr", "Français"}));
}

TEST(Lang, DefaultFolderIsBesideTheProgram) {
    initPaths();
    EXPECT_EQ(Lang().folder(), programFolder() / "Lang");
}

TEST(TextArg, FromStringAndFromInteger) {
    TextArg s("who", "Ann");
    EXPECT_EQ(s.text, "Ann");
    EXPECT_FALSE(s.isNumber);
    EXPECT_EQ(s.number, 0);
    TextArg n("n", -42);
    EXPECT_EQ(n.text, "-42");
    EXPECT_TRUE(n.isNumber);
    EXPECT_EQ(n.number, -42);
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit a signed literal, even with a minus before it.
    TextArg big("n", std::int64_t(-9223372036854775807 - 1));
    EXPECT_EQ(big.text, "-9223372036854775808");
    TextArg count("n", std::size_t(7));
    EXPECT_EQ(count.number, 7);
}

// Builds a Lang without reading a file: the text sits under k and the plural rule under
// language.plural, both in the english table, and entries stays empty.
Lang tableOf(std::string_view plural, std::string_view text) {
    Lang lang(std::filesystem::path{});
    lang.english = {{"language.plural", std::string(plural)}, {"k", std::string(text)}};
    return lang;
}

TEST(Format, Placeholders) {
    // A placeholder runs from { to the first }, and its name ends at the first colon. So {{n}}
    // asks for an argument named "{n" and leaves the last } as text, giving X}, while a
    // placeholder that is never closed or has no matching argument stays as written.
    struct Case {
        const char* text;
        std::vector<TextArg> args;
        const char* expected;
    } cases[] = {
        {"{who} has {n} points", {{"who", "Ann"}, {"n", 3}}, "Ann has 3 points"},
        {"{missing} stays", {{"n", 1}}, "{missing} stays"},
        {"{missing:a|b} stays", {}, "{missing:a|b} stays"},
        {"{n}{n}", {{"n", 1}, {"n", 2}}, "22"}, // the last arg of a name counts
        {"ends with {open", {{"open", 1}}, "ends with {open"},
        {"a } b {", {}, "a } b {"},
        {"{}", {{"", "empty"}}, "empty"},
        {"{n:}", {{"n", 2}}, ""},
        {"{n:only}", {{"n", 1}}, "only"}, // without | both forms are the same
        {"{n:only}", {{"n", 2}}, "only"},
        {"{n:a:b|c|d}", {{"n", 1}}, "a:b"}, // forms split at the first |
        {"{n:a:b|c|d}", {{"n", 5}}, "c|d"},
        {"{x:one|many}", {{"x", "1"}}, "many"}, // a string always takes the plural
        {"{{n}}", {{"{n", "X"}}, "X}"},         // braces do not nest
        {"no placeholders", {{"n", 1}}, "no placeholders"},
        {"", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableOf("en", c.text).format("k", c.args), c.expected) << c.text;
}

TEST(Format, PluralRules) {
    // en takes the first form for 1 and -1 only, fr also for 0. Rule names are case-sensitive: FR
    // and an empty rule give "0 B", as en does.
    struct Case {
        const char* rule;
        std::int64_t n;
        const char* expected;
    } cases[] = {
        {"en", 1, "1 A"},   {"en", -1, "-1 A"}, {"en", 0, "0 B"},   {"en", 2, "2 B"},
        {"en", -2, "-2 B"}, {"fr", 1, "1 A"},   {"fr", -1, "-1 A"}, {"fr", 0, "0 A"},
        {"fr", 2, "2 B"},   {"FR", 0, "0 B"},   {"", 0, "0 B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableOf(c.rule, "{n} {n:A|B}").format("k", {{"n", c.n}}), c.expected)
            << c.rule << " " << c.n;
    // The rule belongs to the language in use, not to English.
    Lang lang = tableOf("en", "{n:A|B}");
    // The text of k still comes from english, but the rule now comes from entries: for 0 fr picks
    // A where en would pick B.
    lang.entries = {{"language.plural", "fr"}};
    EXPECT_EQ(lang.format("k", {{"n", 0}}), "A");
}

TEST(ChooseLanguage, SettingWinsOverTheSystem) {
    // Must come before initPaths, which works out the system language. That language is then fr,
    // so the en below can only come from the setting.
    test::pointSystemDefaultsAt(std::filesystem::temp_directory_path());
    initPaths();
    EXPECT_EQ(chooseLanguage(""), "fr");
    EXPECT_EQ(chooseLanguage("en"), "en");
    test::forgetSystemDefaults();
}

} // namespace
} // namespace qbk
