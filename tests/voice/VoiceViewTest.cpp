// The voice view's lines and keys on a client fed by the test (the in-process
// transport), a VoiceChat on virtual cards and the real English texts.
#include "audio/FakeDevices.h"
#include "net/ClientFixture.h"

#include "audio/AudioEngine.h"
#include "res/Lang.h"
#include "voice/VoiceChat.h"
#include "voice/VoiceView.h"

#include <gtest/gtest.h>

namespace qbk::test {
namespace {

// Drives a voice view through its keys and checks the lines it shows, the text it speaks and the
// state left in voice chat. Keys act by row number; speech, edge sounds, the common volume and
// gain saves come back through callbacks that only record into the fixture. Server messages are
// injected as JSON, and the room rule then has to be applied by hand, because no main loop runs
// here. Tests rebuild the view before reading its lines, while spoken text can be checked straight
// after a key.
class VoiceViewTest : public net::test::ClientTest {
protected:
    VoiceViewTest() {
        lang.load("en");
        engine.start({"", "", "", "", ""});
        view.speak = [this](const std::string& text) { spoken.push_back(text); };
        view.edgeSound = [this] { ++edges; };
        view.allVolume = [this] { return everybody; };
        view.setAllVolume = [this](int n) { everybody = n; };
        view.saveMicGain = [this] { ++micSaves; };
    }

    // Logged in as "Me" at a table of `players` and `spectators`, and the
    // room rule applied.
    void sit(const std::string& players, const std::string& spectators = "") {
        // Login comes first, then the table message. Both arguments are pasted into JSON arrays,
        // so callers pass names already quoted and separated by commas.
        login();
        server(R"({"t":"table","id":5,"game":"archery","host":"Me","players":[)" + players +
               R"(],"spectators":[)" + spectators + "]}");
        // Fills `room` from the client's table before the view is rebuilt on it.
        followRoom(voice, *client, room);
        view.rebuild();
    }
    // The check keeps back() from being called on an empty vector, which would be undefined.
    std::string said() { return spoken.empty() ? "" : spoken.back(); }

    // Shared with the engine's device layer, so a test can still change how the virtual card
    // behaves after the engine has taken ownership of that layer. Must be declared before
    // `engine`, whose initialiser uses it.
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    AudioEngine engine{std::make_unique<FakeDevices>(state)};
    VoiceChat voice{engine, transport};
    Lang lang{std::filesystem::path(QBK_SOURCE_DIR) / "Lang"};
    // Declared after what it is built on, so it is destroyed first. `client` is dereferenced here,
    // so the base class constructor must already have created it.
    VoiceView view{lang, *client, voice};
    std::vector<std::string> room;
    std::vector<std::string> spoken;
    int edges = 0;
    int everybody = 100;
    int micSaves = 0;
};

TEST_F(VoiceViewTest, OutsideATableOneLineSaysWhy) {
    view.rebuild();
    EXPECT_EQ(view.lines(), std::vector<std::string>{"You are not connected to the server."});
    EXPECT_TRUE(view.key(VoiceKey::Next, 0));
    EXPECT_EQ(said(), "You are not connected to the server.");
    login();
    view.rebuild();
    EXPECT_EQ(view.lines(), std::vector<std::string>{"You are not at a table."});
}

// A name merely beginning with "Bot" is not enough to be dropped: "Botany" stays. Voice chat still
// counts four: two bots, Botany and Ann.
TEST_F(VoiceViewTest, BotsAreLeftOutAndEverybodyComesFirst) {
    sit(R"("Bot 1","Me","Botany","Bot 12")", R"("Ann")");
    EXPECT_EQ(view.lines(), (std::vector<std::string>{
                                "Everybody, volume, 100 %",
                                "Me (you), microphone closed, microphone volume, 100 %",
                                "Botany, volume, 100 %",
                                "Ann, volume, 100 %",
                            }));
    // The room handed to voice chat keeps every member but the user.
    EXPECT_EQ(voice.describe().rfind("voice: 4 in the room", 0), 0u) << voice.describe();
}

TEST_F(VoiceViewTest, LeftAndRightCycleTheUsersParametersAndRepeatOthers) {
    sit(R"("Me","Ann")");
    ASSERT_EQ(view.lines().size(), 3u);
    EXPECT_TRUE(view.key(VoiceKey::Previous, 1));
    view.rebuild();
    EXPECT_EQ(view.lines()[1], "Me (you), microphone closed, hear yourself, off");
    EXPECT_TRUE(view.key(VoiceKey::Next, 1));
    view.rebuild();
    EXPECT_EQ(view.lines()[1], "Me (you), microphone closed, microphone volume, 100 %");
    // Emptied so that the next check cannot pass on text spoken by an earlier key.
    spoken.clear();
    EXPECT_TRUE(view.key(VoiceKey::Next, 2));
    EXPECT_EQ(said(), "Ann, volume, 100 %");
}

TEST_F(VoiceViewTest, VolumesStepByFiveAndStopAtTheEnds) {
    sit(R"("Me","Ann")");
    struct Case {
        int row;
        VoiceKey key;
        int times;
        std::string line;
        int edges;
    };
    // Starts off the five-percent grid, so the first Down has only 3 to go and must stop at 0
    // without an edge sound.
    voice.setVolume("Ann", 0.03f);
    // Cases build on each other and `edges` is a running total, so their order matters. Ann's 41
    // Ups are 40 steps from 0 to 200 and one press against the end, which raises the total from 1
    // to 2.
    const Case cases[] = {
        {2, VoiceKey::Down, 1, "Ann, volume, 0 %", 0},
        {2, VoiceKey::Down, 1, "Ann, volume, 0 %", 1},
        {2, VoiceKey::Up, 41, "Ann, volume, 200 %", 2},
        {1, VoiceKey::Up, 20, "Me (you), microphone closed, microphone volume, 200 %", 2},
        {1, VoiceKey::Up, 1, "Me (you), microphone closed, microphone volume, 200 %", 3},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i)
            view.key(c.key, c.row);
        view.rebuild();
        EXPECT_EQ(view.lines()[static_cast<std::size_t>(c.row)], c.line);
        EXPECT_EQ(edges, c.edges);
    }
    EXPECT_EQ(said(), "Maximum, Me (you), microphone closed, microphone volume, 200 %");
    EXPECT_EQ(voice.micGain(), 2.0f);
    // Twenty presses moved the gain from 100 to 200; the twenty-first changed nothing and saved
    // nothing.
    EXPECT_EQ(micSaves, 20);
    view.key(VoiceKey::Down, 0);
    EXPECT_EQ(everybody, 95);
}

TEST_F(VoiceViewTest, MuteKeysMuteOthersButOpenTheUsersMicrophone) {
    sit(R"("Me","Ann","Bob")");
    view.key(VoiceKey::Mute, 2);
    EXPECT_EQ(said(), "Ann muted.");
    view.key(VoiceKey::Mute, 3);
    view.rebuild();
    EXPECT_EQ(view.lines()[2], "Ann, muted, volume, 100 %");
    EXPECT_TRUE(voice.isMuted("Bob"));
    // No microphone on these virtual cards.
    state->refuseCapture = true;
    view.key(VoiceKey::Mute, 1);
    EXPECT_EQ(said(), "No microphone could be opened.");
    state->refuseCapture = false;
    // The same key tries again after a refusal, so the failed attempt must not have left the
    // microphone counted as open.
    view.key(VoiceKey::Mute, 1);
    EXPECT_EQ(said(), "Microphone open.");
    view.rebuild();
    EXPECT_EQ(view.lines()[1], "Me (you), microphone open, microphone volume, 100 %");
    // Pressed on Ann's row, yet Bob is unmuted too.
    view.key(VoiceKey::UnmuteAll, 2);
    EXPECT_EQ(said(), "Everybody can be heard again.");
    EXPECT_FALSE(voice.isMuted("Ann"));
    EXPECT_FALSE(voice.isMuted("Bob"));
    EXPECT_TRUE(voice.micOpen()); // the user's own row is never touched
    view.key(VoiceKey::Mute, 0);
    EXPECT_EQ(said(), "Everybody, volume, 100 %");
}

TEST_F(VoiceViewTest, EnterSwitchesTheMonitorOnlyOnItsParameter) {
    sit(R"("Me")");
    ASSERT_EQ(view.lines().size(), 2u); // alone: everybody and the user
    // False means the key was not taken: the row still shows the microphone volume.
    EXPECT_FALSE(view.key(VoiceKey::Enter, 1));
    view.key(VoiceKey::Next, 1);
    EXPECT_TRUE(view.key(VoiceKey::Enter, 1));
    EXPECT_TRUE(voice.monitor());
    // An on/off parameter that is already on treats Up as hitting its end.
    view.key(VoiceKey::Up, 1);
    EXPECT_EQ(edges, 1);
    EXPECT_EQ(said(), "Maximum, Me (you), microphone closed, hear yourself, on");
    view.key(VoiceKey::Enter, 1);
    EXPECT_FALSE(voice.monitor());
}

TEST_F(VoiceViewTest, LeavingTheTableClosesTheMicrophone) {
    sit(R"("Me","Ann")");
    ASSERT_TRUE(voice.setMicOpen(true));
    server(R"({"t":"table_left"})");
    ASSERT_FALSE(client->atTable());
    // The message alone changes the client; this call carries the departure over to voice chat.
    followRoom(voice, *client, room);
    EXPECT_TRUE(room.empty());
    EXPECT_FALSE(voice.micOpen());
}

} // namespace
} // namespace qbk::test
