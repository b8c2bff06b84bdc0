// The text rules of internet radio: shareable addresses, playlists, ICY
// titles, encodings; the remembered stations; the dialog's OK rules.

#include "stream/StreamText.h"
#include "stream/IcyReader.h"
#include "stream/StreamChoice.h"
#include "stream/StreamHistory.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace qbk {
namespace {

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(StreamText, ShareableAddresses) {
    struct Case {
        const char* address;
        bool shareable;
    } cases[] = {
        {"http://radio.example.org/live", true},
        {"HTTPS://Radio.Example.org:8000/live.mp3", true},
        {"ftp://radio.example.org/live", false},
        {"radio.example.org/live", false},
        {"http://192.168.1.20/x", false},
        {"http://10.0.0.5/x", false},
        {"http://172.20.1.1/x", false},
        {"http://100.100.0.1/x", false},
        {"http://169.254.3.4/x", false},
        {"http://127.0.0.1:8000/x", false},
        {"http://0.1.2.3/x", false},
        {"http://224.0.0.1/x", false},
        {"http://172.32.0.1/x", true},
        {"http://100.128.0.1/x", true},
        {"http://8.8.8.8/x", true},
        {"http://radio/x", false},
        {"http://box.lan/x", false},
        {"http://printer.local/x", false},
        {"http://app.internal/x", false},
        {"http://localhost/x", false},
        {"http://[::1]/x", false},
        {"http://user:pw@10.0.0.1/x", false},
        {"http://10.0.0.1@radio.example.org/x", true},
        {"http:///x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isShareableAddress(c.address), c.shareable) << c.address;
    EXPECT_FALSE(isShareableAddress("http://radio.example.org/" + std::string(990, 'a')));
}

TEST(StreamText, PlaylistEntriesAreMadeAbsolute) {
    struct Case {
        const char* body;
        const char* base;
        const char* expected;
    } cases[] = {
        {"[playlist]\nNumberOfEntries=1\nFile1=live.mp3\n", "https://h.org/dir/list.pls",
         "https://h.org/dir/live.mp3"},
        {"[playlist]\nFile1=/live.mp3\n", "https://h.org/dir/list.pls", "https://h.org/live.mp3"},
        {"#EXTM3U\n#EXTINF:-1,Radio\r\nhttp://a.org:8000/s\r\n", "http://h.org/x.m3u",
         "http://a.org:8000/s"},
        {"\n\n  stream.aac  \n", "http://h.org", "http://h.org/stream.aac"},
        {"title=Radio\nhttp://x.org/?a=b\n", "http://h.org/p.m3u", "http://x.org/?a=b"},
        {"#only comments\n[section]\nkey=value\n", "http://h.org/p.m3u", ""},
        {"", "http://h.org/p.m3u", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstPlaylistAddress(c.body, c.base), c.expected) << c.body;
}

TEST(StreamText, PlaylistResponses) {
    EXPECT_TRUE(isPlaylistResponse("audio/x-mpegurl", "http://h/x"));
    EXPECT_TRUE(isPlaylistResponse("audio/x-scpls", "http://h/x"));
    EXPECT_TRUE(isPlaylistResponse("text/html", "http://h/x"));
    EXPECT_TRUE(isPlaylistResponse("", "http://h/list.PLS?x=1"));
    EXPECT_TRUE(isPlaylistResponse("", "http://h/live.m3u8#a"));
    EXPECT_FALSE(isPlaylistResponse("audio/mpeg", "http://h/live"));
    EXPECT_FALSE(isPlaylistResponse("", "http://h/live.mp3?list.pls"));
}

TEST(StreamText, IcyTitlesAndEncodings) {
    EXPECT_EQ(icyTitle("StreamTitle='A - B';StreamUrl='';"), "A - B");
    EXPECT_EQ(icyTitle("StreamTitle='It''s';"), "It''s");
    EXPECT_EQ(icyTitle(std::string("StreamTitle='X'\0\0\0", 18)), "X");
    EXPECT_EQ(icyTitle("StreamTitle=' Song '"), "Song");
    EXPECT_EQ(icyTitle("StreamUrl='x';"), "");
    EXPECT_EQ(icyTitle("StreamTitle='"), "");
    EXPECT_EQ(icyTitle("StreamTitle='Caf\xe9';"), "Caf\xc3\xa9");
    EXPECT_EQ(toUtf8("Radio \xe9t\xe9"), "Radio \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(toUtf8("\x80 \x81"), "\xe2\x82\xac \xc2\x81");
    EXPECT_EQ(toUtf8("d\xc3\xa9j\xc3\xa0"), "d\xc3\xa9j\xc3\xa0");
    EXPECT_EQ(stationFromAddress("http://radio.example.org:8000/live?x"), "radio.example.org");
    EXPECT_EQ(stationFromAddress("no scheme"), "no scheme");
    EXPECT_EQ(addressForLog("http://me:secret@r.org:8000/live?a=b@c"),
              "http://***@r.org:8000/live?a=b@c");
    EXPECT_EQ(addressForLog("http://r.org/live@x"), "http://r.org/live@x");
}

// Audio with a metadata block after every `metaint` bytes, read in small pieces.
TEST(StreamText, HeardTextIsCleanAndBounded) {
    struct Case {
        std::string in;
        std::string expected;
    } cases[] = {
        {"  Radio  One ", "Radio One"},
        {"Bell\x07 and\x1b[0m escape\0", "Bell and[0m escape"},
        {"line\r\nbreak\ttab", "line break tab"},
        {"caf\xe9", "caf\xc3\xa9"},                     // Windows-1252 read as such
        {"C1 \xc2\x85 gone", "C1 gone"},                // NEL (U+0085) is a control
        {std::string(300, 'a'), std::string(200, 'a')}, // cut to 200 characters
        {std::string(199, 'a') + " b", std::string(199, 'a')},
        {std::string(199, 'a') + "\xc3\xa9\xc3\xa9", std::string(199, 'a') + "\xc3\xa9"},
        {"\x01\x02", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heardText(c.in), c.expected) << c.in.substr(0, 40);
    // Embedded NUL is a control too.
    EXPECT_EQ(heardText(std::string("a\0b", 3)), "ab");
}

TEST(StreamText, IcyReaderTakesTheMetadataOut) {
    const std::string meta = "StreamTitle='A - B';StreamUrl='';";
    std::string block = meta + std::string(48 - meta.size(), '\0');
    std::string wire = std::string(16, 'a') + '\0' + std::string(16, 'b') + char(3) + block +
                       std::string(16, 'c') + char(1) + std::string(16, '\0') + "dd";
    std::size_t at = 0;
    std::vector<std::string> titles;
    IcyReader reader(
        [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min<std::size_t>({size, 5, wire.size() - at});
            std::copy_n(wire.data() + at, n, buffer);
            at += n;
            return n;
        },
        16, [&](const std::string& title) { titles.push_back(title); });
    std::string audio;
    char buffer[64];
    while (std::size_t n = reader.read(buffer, sizeof buffer))
        audio.append(buffer, n);
    EXPECT_EQ(audio, std::string(16, 'a') + std::string(16, 'b') + std::string(16, 'c') + "dd");
    EXPECT_EQ(titles, (std::vector<std::string>{"A - B", ""}));
}

TEST(StreamHistory, RemembersMostRecentFirst) {
    test::TempDir dir;
    const auto file = dir / "streams.json";
    StreamHistory history(file);
    history.load();
    EXPECT_TRUE(history.entries().empty());
    history.add("http://a.org/1", "One");
    history.add("http://a.org/2", "");
    history.add("http://a.org/1", "");
    ASSERT_EQ(history.entries().size(), 2u);
    EXPECT_EQ(history.entries()[0].url, "http://a.org/1");
    EXPECT_EQ(history.entries()[0].name, "One");
    history.setName("http://a.org/2", "Two");
    history.remove(7);
    for (int i = 0; i < 50; ++i)
        history.add("http://b.org/" + std::to_string(i), "");
    ASSERT_EQ(history.entries().size(), 50u);
    EXPECT_EQ(history.entries().back().url, "http://b.org/0");

    StreamHistory again(file);
    again.load();
    ASSERT_EQ(again.entries().size(), 50u);
    EXPECT_EQ(again.entries().front().url, "http://b.org/49");
    const auto doc = nlohmann::json::parse(test::readFile(file));
    ASSERT_TRUE(doc.is_array());
    EXPECT_EQ(doc[0]["url"], "http://b.org/49");
    EXPECT_TRUE(doc[0].contains("name"));
    again.remove(0);
    EXPECT_EQ(again.entries().front().url, "http://b.org/48");
}

TEST(StreamHistory, DamagedFilesAndOddEntries) {
    test::TempDir dir;
    const auto file = dir / "streams.json";
    writeText(file, R"([{"url":"http://a.org/x"},{"name":"no url"},{"url":""},7,
                             {"url":"http://b.org/y","name":"B"}])");
    StreamHistory history(file);
    history.load();
    ASSERT_EQ(history.entries().size(), 2u);
    EXPECT_EQ(history.entries()[0].name, "");
    EXPECT_EQ(history.entries()[1].name, "B");

    writeText(file, "{not json");
    history.load();
    EXPECT_TRUE(history.entries().empty());
    // Kept aside, not overwritten by the next save.
    EXPECT_EQ(test::readFile(dir / "streams.json.damaged"), "{not json");
    // A station name that is not UTF-8 is stored, not thrown on.
    history.add("http://c.org/z", "\xff\xfe");
    EXPECT_TRUE(std::filesystem::exists(file));

    // Too large to be ours: kept aside too, in place of the one before,
    // and never saved over.
    const std::string big = "[" + std::string(1 << 20, ' ') + "]";
    writeText(file, big);
    history.load();
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(test::readFile(dir / "streams.json.damaged"), big);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A station a table's host shared is remembered with the rule it was played
// with, and keeps it when picked again; the user's own stay unguarded.
TEST(StreamHistory, SharedStationsStayPublicOnly) {
    test::TempDir dir;
    const auto file = dir / "streams.json";
    StreamHistory history(file);
    history.add("http://mine.org/", "Mine");
    history.add("http://shared.org/", "", true);
    history.add("http://shared.org/", "Shared"); // picked from the list later
    EXPECT_TRUE(history.publicOnly("http://shared.org/"));
    EXPECT_FALSE(history.publicOnly("http://mine.org/"));
    EXPECT_FALSE(history.publicOnly("http://unknown.org/"));

    StreamHistory again(file);
    again.load();
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_TRUE(again.entries()[0].publicOnly);
    EXPECT_EQ(again.entries()[0].name, "Shared");
    EXPECT_FALSE(again.entries()[1].publicOnly);
    const auto doc = nlohmann::json::parse(test::readFile(file));
    EXPECT_EQ(doc[0]["publicOnly"], true);
    EXPECT_FALSE(doc[1].contains("publicOnly"));
}

TEST(StreamChoice, DialogRules) {
    auto resolver = [](const std::string& host) -> std::vector<std::string> {
        if (host == "public.example.org") return {"93.184.216.34", "2606:2800:220:1::1"};
        if (host == "sneaky.example.org") return {"93.184.216.34", "192.168.1.1"};
        if (host == "sneaky6.example.org") return {"fd00::1"};
        return {};
    };
    struct Case {
        const char* typed;
        const char* selected;
        bool share;
        StreamChoice::Outcome outcome;
        const char* address;
        const char* resolved; // the name looked up first, if any
    } cases[] = {
        {"", "", false, StreamChoice::Nothing, "", ""},
        {"  ", "http://r.org/a", false, StreamChoice::Ok, "http://r.org/a", ""},
        {" HTTP://Public.example.org/Live ", "", true, StreamChoice::Ok,
         "HTTP://Public.example.org/Live", "public.example.org"},
        {"", "http://public.example.org/a", true, StreamChoice::Ok, "", "public.example.org"},
        {"www.example.org", "", false, StreamChoice::BadAddress, "www.example.org", ""},
        {"www.example.org", "", true, StreamChoice::BadAddress, "www.example.org", ""},
        {"http://192.168.1.20/x", "", true, StreamChoice::Refused, "http://192.168.1.20/x", ""},
        {"http://192.168.1.20/x", "", false, StreamChoice::Ok, "http://192.168.1.20/x", ""},
        {"http://box.lan/x", "", true, StreamChoice::Refused, "http://box.lan/x", ""},
        {"http://sneaky.example.org/x", "", true, StreamChoice::Refused, "", "sneaky.example.org"},
        {"http://sneaky6.example.org/x", "", true, StreamChoice::Refused, "",
         "sneaky6.example.org"},
        {"http://unknown.example.org/x", "", true, StreamChoice::Refused, "",
         "unknown.example.org"},
        {"http://unknown.example.org/x", "", false, StreamChoice::Ok, "", ""},
    };
    for (const Case& c : cases) {
        const StreamChoice choice = chooseStream(c.typed, c.selected, c.share, resolver);
        EXPECT_EQ(choice.outcome, c.outcome) << c.typed;
        if (*c.address) {
            EXPECT_EQ(choice.address, c.address) << c.typed;
        }
        if (choice.outcome == StreamChoice::Ok) {
            EXPECT_EQ(choice.shareWithTable, c.share);
        }
        EXPECT_EQ(hostToResolve(c.typed, c.selected, c.share), c.resolved) << c.typed;
    }
    for (const char* ip : {"127.0.0.1", "::1", "::", "::ffff:10.1.2.3", "fe80::1", "ff02::1",
                           "100.64.0.1", "not an address"})
        EXPECT_TRUE(isPrivateIp(ip)) << ip;
    for (const char* ip : {"93.184.216.34", "2606:2800:220:1::1", "::ffff:8.8.8.8"})
        EXPECT_FALSE(isPrivateIp(ip)) << ip;
}

// The system's resolver, as the stream dialog asks it.
TEST(StreamChoice, ResolvesThroughTheSystem) {
    const std::vector<std::string> local = resolveHost("localhost");
    ASSERT_FALSE(local.empty());
    for (const std::string& ip : local)
        EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip;
    EXPECT_TRUE(resolveHost("no-such-host.invalid").empty());
}

} // namespace
} // namespace qbk
