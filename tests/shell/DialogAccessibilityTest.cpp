// The form and settings dialogs built for real under a private Xvfb, read
// through ATK as the AT-SPI bridge hands them to a screen reader: every
// control is named after its label and tied to it. The form dialog also gives
// its fields back edited and opens with the focus where the user types first.
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include "audio/FakeDevices.h"
#include "net/OnlineClient.h"
#include "res/Lang.h"
#include "res/Settings.h"
#include "shell/dialogs/FormDialog.h"
#include "shell/dialogs/SettingsDialog.h"
#include "shell/dialogs/StreamDialog.h"
#include "shell/views/VoiceWindow.h"
#include "shell/views/WebPage.h"
#include "stream/StreamHistory.h"
#include "support/LoopbackTransport.h"
#include "support/TestTokenProtection.h"
#include "voice/VoiceChat.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// GTK and its helpers keep type, font and accessibility caches for the life
// of the process; what our code leaks is still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\nleak:libharfbuzz.so\n"
           "leak:libcairo.so\nleak:libatk-1.0.so\nleak:libwebkit2gtk-4.0.so\n"
           "leak:libjavascriptcoregtk-4.0.so\n";
}

namespace qbk::test {
namespace {

// Xvfb on a display no one else uses: it picks the number and writes it to
// the pipe named by -displayfd once it accepts clients.
class Xvfb {
public:
    bool start(std::string& why) {
        int fds[2];
        // Plain pipe(): the write end must survive the exec into Xvfb.
        if (::pipe(fds) != 0) {
            why = "no pipe for Xvfb";
            return false;
        }
        readEnd = fds[0];
        const bool started = server.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                           "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                          {}, dir / "xvfb.txt");
        ::close(fds[1]);
        if (!started) {
            why = "cannot run Xvfb (is it installed?)";
            return false;
        }
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text.empty() || text.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{readEnd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[32];
            const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (text.size() < 2 || text.back() != '\n') {
            why = "Xvfb did not start: " + readFile(dir / "xvfb.txt");
            return false;
        }
        text.pop_back();
        display = ":" + text;
        return true;
    }

    ~Xvfb() {
        server.stop();
        // Kept open until here: Xvfb may write to it after the number.
        if (readEnd >= 0) ::close(readEnd);
    }

    std::string display;

private:
    TempDir dir;
    ChildProcess server;
    int readEnd = -1;
};

// The widget a screen reader lands on for a control: GTK's combo box stands
// for its inner button; a control wrapped in a box gives its focusable child.
GtkWidget* readerWidget(wxWindow* control) {
    auto* widget = static_cast<GtkWidget*>(control->GetHandle());
    if (!widget || GTK_IS_COMBO_BOX(widget) || gtk_widget_get_can_focus(widget) ||
        !GTK_IS_CONTAINER(widget))
        return widget;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) {
        auto* child = GTK_WIDGET(c->data);
        if (gtk_widget_get_can_focus(child)) found = child;
    }
    g_list_free(children);
    return found ? found : widget;
}

std::string nameOf(AtkObject* atk) {
    const char* name = atk ? atk_object_get_name(atk) : nullptr;
    return name ? name : "";
}

// Names of the objects the accessible says it is labelled by.
std::vector<std::string> labelledBy(AtkObject* atk) {
    std::vector<std::string> names;
    AtkRelationSet* set = atk_object_ref_relation_set(atk);
    if (!set) return names;
    if (AtkRelation* relation =
            atk_relation_set_get_relation_by_type(set, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(relation);
        for (guint i = 0; targets && i < targets->len; ++i)
            names.push_back(nameOf(ATK_OBJECT(g_ptr_array_index(targets, i))));
    }
    g_object_unref(set);
    return names;
}

// What a screen reader reads for a control named by a label beside it.
void expectLabelled(wxWindow* control, const std::string& label) {
    ASSERT_NE(control, nullptr) << label;
    AtkObject* atk = gtk_widget_get_accessible(readerWidget(control));
    ASSERT_NE(atk, nullptr) << label;
    EXPECT_EQ(nameOf(atk), label);
    const auto by = labelledBy(atk);
    EXPECT_NE(std::find(by.begin(), by.end(), label), by.end())
        << label << ": labelled by " << by.size() << " object(s)";
}

// A check box or button carries its own text.
void expectOwnText(wxWindow* control, const std::string& text) {
    ASSERT_NE(control, nullptr) << text;
    EXPECT_EQ(nameOf(gtk_widget_get_accessible(readerWidget(control))), text);
}

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data = new TempDataFolder;
        x = new Xvfb;
        if (!x->start(why)) return;
        setenv("DISPLAY", x->display.c_str(), 1);
        // ATK objects are GTK's own; the bridge exporting them to a session
        // bus is not what is tested here, and there is no bus.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        static char name[] = "shell_dialog_test";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            why = "wxWidgets did not start on " + x->display;
            return;
        }
        wxStarted = true;
    }

    static void TearDownTestSuite() {
        if (wxStarted) wxEntryCleanup();
        wxStarted = false;
        delete x;
        delete data;
    }

    void SetUp() override {
        ASSERT_TRUE(wxStarted) << why;
        lang.load("en");
    }

    static inline TempDataFolder* data = nullptr;
    static inline Xvfb* x = nullptr;
    static inline bool wxStarted = false;
    static inline std::string why;
    Lang lang{std::filesystem::path(QBK_SOURCE_DIR) / "Lang"};
};

FormField field(std::string label, FormField::Kind kind) {
    FormField f;
    f.label = std::move(label);
    f.kind = kind;
    return f;
}
FormField text(std::string label, std::string value = {}) {
    FormField f = field(std::move(label), FormField::Text);
    f.value = std::move(value);
    return f;
}
FormField password(std::string label) {
    return field(std::move(label), FormField::Password);
}
FormField check(std::string label, bool ticked) {
    FormField f = field(std::move(label), FormField::CheckBox);
    f.ticked = ticked;
    return f;
}
FormField choice(std::string label, std::vector<std::string> options, int selected) {
    FormField f = field(std::move(label), FormField::Choice);
    f.options = std::move(options);
    f.selected = selected;
    return f;
}

std::vector<FormField> everyKind() {
    return {text("Player name", "Ann"),         password("Password"),
            check("Remember me", true),         choice("Table size", {"Two", "Three", "Four"}, 7),
            choice("Nothing to choose", {}, 0), text("Message"),
            check("Bots welcome", false)};
}

TEST_F(Dialogs, FormControlsAreNamedAfterTheirLabels) {
    FormDialog dialog(nullptr, lang, "Create a table", everyKind());
    ASSERT_EQ(dialog.controls.size(), dialog.fields.size());
    for (std::size_t i = 0; i < dialog.fields.size(); ++i) {
        const FormField& field = dialog.fields[i];
        if (field.kind == FormField::CheckBox)
            expectOwnText(dialog.controls[i], field.label);
        else
            expectLabelled(dialog.controls[i], field.label);
    }
    // The password field is one a screen reader does not echo.
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(readerWidget(dialog.controls[1]))),
              ATK_ROLE_PASSWORD_TEXT);
    expectOwnText(dialog.FindWindow(wxID_OK), lang.get("platform.ok"));
    expectOwnText(dialog.FindWindow(wxID_CANCEL), lang.get("platform.cancel"));
    EXPECT_EQ(dialog.GetTitle().utf8_string(), "Create a table");
}

TEST_F(Dialogs, FormGivesItsFieldsBackEdited) {
    FormDialog dialog(nullptr, lang, "Form", everyKind());
    // Untouched: texts and ticks as given; a choice's selection clamped to
    // its options, with that option as the value; no options, nothing chosen.
    std::vector<FormField> expected = everyKind();
    expected[3].selected = 2;
    expected[3].value = "Four";
    expected[4].selected = -1;
    EXPECT_EQ(dialog.result(), expected);

    auto& c = dialog.controls;
    static_cast<wxTextCtrl*>(c[0])->SetValue(wxString::FromUTF8("Zoé"));
    static_cast<wxTextCtrl*>(c[1])->SetValue(wxString::FromUTF8("s3cr€t"));
    static_cast<wxCheckBox*>(c[2])->SetValue(false);
    static_cast<wxChoice*>(c[3])->SetSelection(0);
    static_cast<wxTextCtrl*>(c[5])->SetValue(wxString::FromUTF8("Bonjour à tous"));
    static_cast<wxCheckBox*>(c[6])->SetValue(true);
    expected[0].value = "Zoé";
    expected[1].value = "s3cr€t";
    expected[2].ticked = false;
    expected[3].selected = 0;
    expected[3].value = "Two";
    expected[5].value = "Bonjour à tous";
    expected[6].ticked = true;
    EXPECT_EQ(dialog.result(), expected);
}

// What our own voice says for each kind of control, a password never aloud;
// a changed tick is said, the same focus twice only once.
TEST_F(Dialogs, OwnVoiceSaysEachControlAndNeverAPassword) {
    FormDialog dialog(nullptr, lang, "Create a table", everyKind());
    std::vector<std::string> said;
    dialog.speakWith([&](const std::string& text, bool) { said.push_back(text); });
    auto& voice = *dialog.voice;
    auto& c = dialog.controls;
    static_cast<wxTextCtrl*>(c[1])->SetValue("hunter2");
    EXPECT_EQ(voice.describe(*c[0]), "Player name, edit, Ann");
    EXPECT_EQ(voice.describe(*c[1]), "Password, password edit");
    EXPECT_EQ(voice.describe(*c[2]), "Remember me, check box, checked");
    EXPECT_EQ(voice.describe(*c[3]), "Table size, combo box, Four");
    EXPECT_EQ(voice.describe(*c[4]), "Nothing to choose, combo box");
    EXPECT_EQ(voice.describe(*c[5]), "Message, edit, blank");
    EXPECT_EQ(voice.describe(*dialog.FindWindow(wxID_OK)), "OK, button");
    EXPECT_EQ(voice.valueOf(*c[1]), "");

    voice.focusMoved(c[0]); // the focus finding its place before the title is said
    EXPECT_TRUE(said.empty());
    voice.opened();
    said.clear();
    voice.focusMoved(c[2]);
    voice.focusMoved(c[2]);
    static_cast<wxCheckBox*>(c[2])->SetValue(false);
    voice.valueChanged(*c[2]);
    voice.focusMoved(c[1]);
    EXPECT_EQ(said, (std::vector<std::string>{"Remember me, check box, checked", "not checked",
                                              "Password, password edit"}));
}

// Runs the dialog modally; `ready` is asked from its own event loop until it
// has held for several rounds in a row (the dialog settles its focus in
// posted calls after showing) or the wait runs out, then the dialog ends with
// OK. False on time-out.
bool runModalUntil(wxDialog& dialog, const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rounds = 0;
    std::function<void()> poll = [&] {
        rounds = ready() ? rounds + 1 : 0;
        if (rounds >= 5 || std::chrono::steady_clock::now() > until) {
            dialog.EndModal(wxID_OK);
            return;
        }
        wxMilliSleep(10);
        dialog.CallAfter(poll);
    };
    dialog.CallAfter(poll);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    return rounds >= 5;
}

// Where GTK has the dialog's keyboard focus (a combo box gives it to its
// inner button).
bool focusIn(wxDialog& dialog, wxWindow* control) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog.GetHandle()));
    auto* widget = static_cast<GtkWidget*>(control->GetHandle());
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

TEST_F(Dialogs, FormOpensWhereTheUserTypesFirst) {
    struct Case {
        const char* what;
        std::vector<FormField> fields;
        std::size_t focused;
    };
    const Case cases[] = {
        {"prefilled text, then an empty password", {text("Name", "Ann"), password("Password")}, 1},
        {"check boxes only", {check("One", false), check("Two", true)}, 0},
        {"a choice before an empty text",
         {check("Bots", false), text("Name", "Ann"), choice("Seats", {"2", "4"}, 0), text("Note")},
         2},
        {"nothing qualifies", {text("Name", "Ann"), check("Bots", true)}, 0},
    };
    for (const Case& c : cases) {
        FormDialog dialog(nullptr, lang, c.what, c.fields);
        wxWindow* wanted = dialog.controls.at(c.focused);
        EXPECT_TRUE(runModalUntil(dialog, [&] { return focusIn(dialog, wanted); })) << c.what;
    }
}

TEST_F(Dialogs, SettingsControlsAreNamedAfterTheirLabels) {
    const std::vector<OutputDevice> outputs = {{"Speakers", "aa"}, {"Headset", "bb"}};
    const std::vector<InputDevice> inputs = {{"Microphone", "m1", 2}};
    // With privacy values, as when logged in: the privacy choices exist.
    SettingsDialog dialog(nullptr, lang, Settings{}, outputs, inputs, PrivacyValues{1, 1, 1, 2, 2});
    const struct {
        wxWindow* control;
        const char* label;
    } labelled[] = {
        {dialog.languageChoice, "platform.language"},
        {dialog.volumeSliders[0], "platform.effects_volume"},
        {dialog.outputChoices[0], "platform.output_effects"},
        {dialog.volumeSliders[1], "platform.notifications_volume"},
        {dialog.outputChoices[1], "platform.output_notifications"},
        {dialog.volumeSliders[2], "platform.music_volume"},
        {dialog.outputChoices[2], "platform.output_music"},
        {dialog.volumeSliders[5], "platform.stream_volume"},
        {dialog.outputChoices[4], "platform.output_stream"},
        {dialog.volumeSliders[3], "platform.voice_chat_volume"},
        {dialog.outputChoices[3], "platform.output_voice_chat"},
        {dialog.inputChoice, "platform.input_device"},
        {dialog.channelChoice, "platform.input_channel"},
        {dialog.volumeSliders[4], "platform.mic_volume"},
        {dialog.privacyChoices[0], "platform.privacy_messages"},
        {dialog.privacyChoices[1], "platform.privacy_invites"},
        {dialog.privacyChoices[2], "platform.privacy_joins"},
        {dialog.privacyChoices[3], "platform.privacy_presence"},
        {dialog.privacyChoices[4], "platform.privacy_tables"},
    };
    for (const auto& row : labelled)
        expectLabelled(row.control, lang.get(row.label));
    const struct {
        wxWindow* control;
        const char* text;
    } own[] = {
        {dialog.confirmQuitCheck, "platform.confirm_quit"},
        {dialog.maximizeCheck, "platform.maximize"},
        {dialog.FindWindow(wxID_RESET), "platform.restore_defaults"},
        {dialog.borderSoundCheck, "platform.border_sound"},
        {dialog.streamTitlesCheck, "platform.stream_titles"},
        {dialog.binauralCheck, "platform.binaural"},
    };
    for (const auto& row : own)
        expectOwnText(row.control, lang.get(row.text));
}

TEST_F(Dialogs, StreamDialogNamesItsControlsAndRefusesBadAddresses) {
    StreamHistory history(data->path() / "streams.json");
    history.add("http://b.example.org/live", "");
    history.add("http://a.example.org/live", "Station A");
    std::vector<std::string> said;
    StreamDialog dialog(
        nullptr, lang, history, [&](const std::string& text) { said.push_back(text); }, true);
    dialog.resolve = [](const std::string& host) -> std::vector<std::string> {
        return {host == "public.example.org" ? "93.184.216.34" : "192.168.0.9"};
    };
    EXPECT_EQ(dialog.GetTitle().utf8_string(), lang.get("platform.stream_window"));
    expectLabelled(dialog.list, lang.get("platform.stream_remembered"));
    expectLabelled(dialog.field, lang.get("platform.stream_address"));
    expectLabelled(dialog.target, lang.get("platform.stream_for"));
    expectOwnText(dialog.FindWindow(wxID_OK), lang.get("platform.ok"));
    expectOwnText(dialog.FindWindow(wxID_CANCEL), lang.get("platform.cancel"));
    // A remembered station reads as its name, else as its address.
    ASSERT_EQ(dialog.list->GetCount(), 2u);
    EXPECT_EQ(dialog.list->GetString(0).utf8_string(), "Station A");
    EXPECT_EQ(dialog.list->GetString(1).utf8_string(), "http://b.example.org/live");
    EXPECT_EQ(dialog.list->GetSelection(), 0);
    EXPECT_EQ(dialog.target->GetSelection(), 0);

    // The name is looked up away from the window thread; the dialog's timer
    // runs the rules again once the answer is in.
    auto answered = [&](std::size_t lines) {
        for (int i = 0; i < 5000 && (said.size() < lines || dialog.lookingUp()); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 100; ++i) { // and nothing more comes
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    dialog.field->SetValue("radio.example.org/live");
    dialog.confirm();
    dialog.target->SetSelection(1);
    dialog.field->SetValue("http://192.168.1.20/live");
    dialog.confirm();
    // A public-looking name that leads into the local network.
    dialog.field->SetValue("http://inside.example.org/live");
    dialog.confirm();
    EXPECT_EQ(said.size(), 2u); // the refusal waits for the answer
    answered(3);
    EXPECT_EQ(said, (std::vector<std::string>{lang.get("platform.stream_bad_address"),
                                              lang.get("platform.account_stream_refused"),
                                              lang.get("platform.account_stream_refused")}));
    EXPECT_TRUE(dialog.address.empty());
    // Changed before the answer came: nothing is decided on the old address.
    dialog.field->SetValue("http://inside.example.org/other");
    dialog.confirm();
    dialog.field->SetValue("http://public.example.org/live");
    answered(3);
    EXPECT_EQ(said.size(), 3u);
    EXPECT_FALSE(dialog.lookingUp());
    // A slow name server: the wait is said, then the answer decides.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    dialog.resolve = [answer](const std::string&) -> std::vector<std::string> {
        while (!answer->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {"192.168.0.9"};
    };
    dialog.field->SetValue("http://slow.example.org/live");
    dialog.confirm();
    for (int i = 0; i < 5000 && said.size() < 4u; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answer->store(true);
    answered(5);
    EXPECT_EQ(said, (std::vector<std::string>{lang.get("platform.stream_bad_address"),
                                              lang.get("platform.account_stream_refused"),
                                              lang.get("platform.account_stream_refused"),
                                              lang.get("platform.stream_checking"),
                                              lang.get("platform.account_stream_refused")}));

    // Without the right to share, there is no choice of whom to play for.
    StreamDialog mine(nullptr, lang, history, {}, false);
    EXPECT_EQ(mine.target, nullptr);
}

TEST_F(Dialogs, StreamDialogForgetsAStationOnlyAfterYes) {
    StreamHistory history(data->path() / "streams.json");
    history.add("http://c.example.org/live", "Station C");
    history.add("http://b.example.org/live", "Station B");
    history.add("http://a.example.org/live", "Station A");
    StreamDialog dialog(nullptr, lang, history, {}, false);
    std::vector<std::string> asked;
    bool answer = false;
    dialog.ask = [&](const std::string& question) {
        asked.push_back(question);
        return answer;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (unsigned i = 0; i < dialog.list->GetCount(); ++i)
            out.push_back(dialog.list->GetString(i).utf8_string());
        return out;
    };
    std::vector<std::string> said;
    dialog.speakWith([&](const std::string& text, bool) { said.push_back(text); });
    dialog.voice->opened();
    said.clear();
    dialog.list->SetSelection(1);
    dialog.forgetSelected();
    EXPECT_EQ(asked, std::vector<std::string>{
                         lang.format("platform.stream_delete_confirm", {{"name", "Station B"}})});
    EXPECT_EQ(names(), (std::vector<std::string>{"Station A", "Station B", "Station C"}));
    answer = true;
    dialog.forgetSelected();
    EXPECT_EQ(names(), (std::vector<std::string>{"Station A", "Station C"}));
    EXPECT_EQ(dialog.list->GetSelection(), 1); // on the station after it
    // After either answer the user hears where they are and what the list holds.
    const std::string list =
        lang.get("platform.stream_remembered") + ", " + lang.get("platform.role_list") + ", ";
    EXPECT_EQ(said, (std::vector<std::string>{list + "Station B", list + "Station C"}));
    // Saved at once: a new start no longer lists it.
    StreamHistory again(data->path() / "streams.json");
    again.load();
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.entries()[1].url, "http://c.example.org/live");
}

// The voice view: its list named after its label, the room's state in it,
// Escape back to the game view.
TEST_F(Dialogs, VoiceViewListIsNamedAfterItsLabel) {
    LoopbackTransport transport;
    TestTokenProtection protection;
    net::AccountFile account{data->path() / "voice-account.json", protection};
    net::OnlineClient client(transport, account, net::ServerAddress{"casino.test", 443, "/"});
    AudioEngine engine(std::make_unique<FakeDevices>(std::make_shared<FakeState>()));
    VoiceChat voice(engine, transport);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "voice");
    std::vector<int> switched;
    auto* view = new VoiceWindow(
        frame, lang, client, voice, [&](int digit) { switched.push_back(digit); },
        [](const std::string&) {});
    frame->Show();
    view->Show();
    view->show();
    expectLabelled(view->list(), "People at the table");
    ASSERT_EQ(view->list()->GetCount(), 1u);
    EXPECT_EQ(view->list()->GetString(0).utf8_string(), "You are not connected to the server.");
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    view->GetEventHandler()->ProcessEvent(escape);
    EXPECT_EQ(switched, std::vector<int>{1});
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

// The states the conversation page's accessible has from the moment it joins
// its window are its widget's: a screen reader that reads them then keeps
// them, and the engine's own set is empty ("grayed").
TEST_F(Dialogs, TheConversationPageJoinsItsWindowEnabled) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page");
    struct Seen {
        int joined = 0;
        bool enabled = false;
        bool sensitive = false;
    } seen;
    const guint signal = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
            auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
            if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") != 0 ||
                !gtk_widget_get_parent(widget))
                return TRUE;
            auto* s = static_cast<Seen*>(data);
            AtkStateSet* set = atk_object_ref_state_set(gtk_widget_get_accessible(widget));
            ++s->joined;
            s->enabled = set && atk_state_set_contains_state(set, ATK_STATE_ENABLED);
            s->sensitive = set && atk_state_set_contains_state(set, ATK_STATE_SENSITIVE);
            if (set) g_object_unref(set);
            return TRUE;
        },
        &seen, nullptr);
    new WebPage(frame, data->path() / "page", "qbk");
    g_signal_remove_emission_hook(signal, hook);
    EXPECT_EQ(seen.joined, 1);
    EXPECT_TRUE(seen.enabled);
    EXPECT_TRUE(seen.sensitive);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

} // namespace
} // namespace qbk::test
