#include "speech/SpeechDispatcherOutput.h"

#include "res/Paths.h"
#include "speech/OrcaVoice.h"
#include "speech/SpeechText.h"

#include <libspeechd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qbk {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

const char* kindName(int kind) {
    switch (kind) {
    case 2:
        return "speech-dispatcher, Orca";
    case 1:
        return "speech-dispatcher";
    default:
        return "none";
    }
}

// The time a line takes when nobody can tell: 18 bytes per second plus 0.2 s,
// as the speech queue estimates it.
Clock::duration estimate(const std::string& text) {
    return seconds(static_cast<double>(text.size()) / 18.0 + 0.2);
}

// The phrases sent to one connection, shared with libspeechd's event thread.
// Message ids grow over a server's life, so an event for an id above the last
// one spd_say returned belongs to a phrase whose spd_say has not returned yet:
// the event thread reads the reply and the phrase's events one after the other.
struct Phrases {
    struct Phrase {
        std::function<void()> done; // empty once a stop forgot it
        Clock::time_point sentAt;
    };

    std::mutex phraseLock;
    std::map<int, Phrase> phrases;
    int lastSent = 0;
    std::map<int, bool> early; // id → cancelled, for events ahead of spd_say's return

    static constexpr std::size_t kMaxKept = 256;

    static void report(int id, bool cancelled, Clock::time_point sentAt) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt);
        log("speech-dispatcher: phrase " + std::to_string(id) + (cancelled ? " cancel" : " end") +
            " after " + std::to_string(ms.count()) + " ms");
    }

    // libspeechd's event thread: END or CANCEL of message `id`.
    void onEvent(int id, bool cancelled) {
        std::function<void()> done;
        Clock::time_point sentAt;
        {
            std::lock_guard guard(phraseLock);
            auto it = phrases.find(id);
            if (it == phrases.end()) {
                if (id > lastSent) {
                    early[id] = cancelled;
                    if (early.size() > 32) early.erase(early.begin());
                }
                return;
            }
            done = std::move(it->second.done);
            sentAt = it->second.sentAt;
            phrases.erase(it);
        }
        report(id, cancelled, sentAt);
        if (done) done();
    }

    // Screen-reader thread: spd_say returned `id` for a phrase sent at `sentAt`.
    void sent(int id, std::function<void()> done, Clock::time_point sentAt) {
        bool cancelled = false;
        {
            std::lock_guard guard(phraseLock);
            if (id > lastSent) lastSent = id;
            auto it = early.find(id);
            bool reported = it != early.end();
            if (reported) cancelled = it->second;
            early.erase(early.begin(), early.upper_bound(id));
            if (!reported) {
                phrases[id] = {std::move(done), sentAt};
                // Phrases whose end never came must not pile up forever.
                while (phrases.size() > kMaxKept)
                    phrases.erase(phrases.begin());
                return;
            }
        }
        report(id, cancelled, sentAt);
        if (done) done();
    }

    // Any thread: a stop forgets the phrases; their ends still get logged.
    void forget() {
        std::lock_guard guard(phraseLock);
        for (auto& [id, phrase] : phrases)
            phrase.done = nullptr;
    }

    // The connection is gone: nothing more will be said of these phrases.
    std::vector<std::function<void()>> cut() {
        std::vector<std::function<void()>> dones;
        std::lock_guard guard(phraseLock);
        for (auto& [id, phrase] : phrases)
            if (phrase.done) dones.push_back(std::move(phrase.done));
        phrases.clear();
        early.clear();
        lastSent = 0; // a restarted server counts from 1 again
        return dones;
    }
};

// libspeechd's callbacks carry no user data, only the client id the server
// gave the connection; this maps it back to the connection's phrases.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}

constexpr int kAnyClient = -1;

// Never destroyed: a screen-reader thread left behind by a hung server may
// still reach it while the process exits.
std::multimap<int, std::weak_ptr<Phrases>>& registry() {
    static auto* r = new std::multimap<int, std::weak_ptr<Phrases>>;
    return *r;
}

void unregister(int clientId, const std::shared_ptr<Phrases>& phrases) {
    std::lock_guard guard(registryLock());
    auto [from, to] = registry().equal_range(clientId);
    for (auto it = from; it != to;) {
        auto p = it->second.lock();
        it = (!p || p == phrases) ? registry().erase(it) : std::next(it);
    }
}

// libspeechd's event thread. spd_close() cancels that thread with
// pthread_cancel; cancellation is held off here so that it never unwinds
// through our locks or a done function.
void onSpeechEvent(size_t msgId, size_t clientId, SPDNotificationType type) {
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    std::vector<std::shared_ptr<Phrases>> targets;
    {
        std::lock_guard guard(registryLock());
        for (int key : {static_cast<int>(clientId), kAnyClient}) {
            auto [from, to] = registry().equal_range(key);
            for (auto it = from; it != to; ++it)
                if (auto p = it->second.lock()) targets.push_back(std::move(p));
        }
    }
    for (auto& p : targets)
        p->onEvent(static_cast<int>(msgId), type == SPD_EVENT_CANCEL);
    targets.clear();
    pthread_setcancelstate(old, nullptr);
}

// "unix_socket:/path" or "inet_socket:host[:port]", as SPEECHD_ADDRESS.
SPDConnectionAddress* parseAddress(const std::string& text, std::string& error) {
    char* err = nullptr;
    if (text.empty()) {
        SPDConnectionAddress* address = spd_get_default_address(&err);
        if (!address) {
            error = err ? err : "no address";
            std::free(err);
        }
        return address;
    }
    auto* address =
        static_cast<SPDConnectionAddress*>(std::calloc(1, sizeof(SPDConnectionAddress)));
    auto colon = text.find(':');
    std::string method = text.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (method == "unix_socket" && !rest.empty()) {
        address->method = SPD_METHOD_UNIX_SOCKET;
        address->unix_socket_name = strdup(rest.c_str());
    } else if (method == "inet_socket" && !rest.empty()) {
        address->method = SPD_METHOD_INET_SOCKET;
        auto portAt = rest.find(':');
        address->inet_socket_host = strdup(rest.substr(0, portAt).c_str());
        address->inet_socket_port = portAt == std::string::npos
                                        ? SPEECHD_DEFAULT_PORT
                                        : std::atoi(rest.c_str() + portAt + 1);
    } else {
        error = "bad address \"" + text + "\"";
        std::free(address);
        return nullptr;
    }
    return address;
}

// Whether something accepts connections on the Unix socket `path`.
bool socketAnswers(const char* path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (!path || std::strlen(path) >= sizeof addr.sun_path) {
        error = "bad socket path";
        return false;
    }
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) error = std::string("cannot connect to ") + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

enum CommandType : int { Speak, Cancel, Braille, SayFirst, Language };

struct Command {
    int type = Speak;
    std::string text;
    std::function<void()> done;
    bool cancelFirst = false;
    std::uint64_t epoch = 0;
    Clock::time_point postedAt;
};

} // namespace

// A done function that runs at most once, whoever calls it first.
struct SpeechDispatcherOutput::Once {
    explicit Once(std::function<void()> f) : fn(std::move(f)) {}
    void operator()() {
        if (!fired.exchange(true) && fn) fn();
    }
    std::atomic<bool> fired{false};
    std::function<void()> fn;
};

// Between the window thread and the screen-reader thread; kept alive by both,
// so a screen-reader thread left behind by the destructor stays safe.
struct SpeechDispatcherOutput::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Command> commands;
    bool quit = false;
    bool detectRequested = true;
    bool finished = false;
    std::condition_variable finishedCv;
    // Lines the server could not take; poll() gives them to the fallback voice.
    std::vector<std::pair<std::string, std::function<void()>>> bounced;
    // Lines the fallback voice could not time; done at the estimated end.
    std::vector<std::pair<Clock::time_point, std::function<void()>>> estimated;
    // Lines the fallback voice is saying, so that sayFirst can end them.
    std::vector<std::shared_ptr<Once>> voiced;

    std::atomic<int> kind{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> screenReader{false};
    // The rate of the voice a running screen reader speaks with (Orca's, as
    // its settings give it); speech-dispatcher's scale.
    std::atomic<int> readerRate{0};
    std::atomic<bool> stopPending{false};
    // Bumped by every stop: commands posted before it are dropped unsent.
    std::atomic<std::uint64_t> epoch{0};
    // Steady milliseconds when the running server call began; 0 when none runs.
    std::atomic<std::int64_t> busySince{0};
    std::shared_ptr<Phrases> phrases = std::make_shared<Phrases>();

    void bounce(std::string text, std::function<void()> done) {
        std::lock_guard guard(lock);
        bounced.emplace_back(std::move(text), std::move(done));
    }
};

namespace {

// Everything the screen-reader thread owns: the connection, the probe, the
// braille display. Lives on that thread only.
class ReaderThread {
public:
    ReaderThread(std::shared_ptr<SpeechDispatcherOutput::Shared> shared,
                 SpeechDispatcherOutput::Options options, std::unique_ptr<BrailleDisplay> braille)
        : shared(std::move(shared)), options(std::move(options)), probe(this->options.probe),
          brailleDisplay(std::move(braille)) {}

    void run() {
        // A write to a server that just died raises SIGPIPE, which would end
        // the process. Blocked here, it stays pending on this thread (and on
        // libspeechd's event threads, which inherit the mask) and the write
        // fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        auto& s = *shared;
        auto nextDetect = Clock::now();
        for (;;) {
            std::deque<Command> batch;
            bool detect = false;
            bool quitting = false;
            {
                std::unique_lock lk(s.lock);
                auto until = std::min(nextDetect, Clock::now() + std::chrono::seconds(1));
                s.wake.wait_until(
                    lk, until, [&] { return s.quit || s.detectRequested || !s.commands.empty(); });
                batch.swap(s.commands);
                quitting = s.quit;
                detect = !quitting && (s.detectRequested || Clock::now() >= nextDetect);
                s.detectRequested = false;
            }
            if (detect) {
                this->detect();
                nextDetect = Clock::now() + seconds(options.detectSeconds);
            }
            for (auto& command : batch)
                if (!quitting || command.type == Cancel) handle(command);
            if (quitting) break;
            if (brailleDisplay) brailleDisplay->idle();
        }
        disconnect();
        brailleDisplay.reset();
        std::lock_guard guard(s.lock);
        s.finished = true;
        s.finishedCv.notify_all();
    }

private:
    // Marks a server call as running, so the window thread can tell a hung
    // server from a slow one.
    struct Busy {
        std::atomic<std::int64_t>& since;
        explicit Busy(std::atomic<std::int64_t>& since) : since(since) { since = nowMs(); }
        ~Busy() { since = 0; }
    };

    void detect() {
        if (conn && !alive()) lose("the server went away");
        if (!conn) connect();
        bool reader = probe.screenReaderRunning();
        shared->screenReader = reader;
        matchReaderVoice(reader);
        int kind = conn ? (reader ? 2 : 1) : 0;
        shared->kind = kind;
        if (kind != loggedKind) log(std::string("screen reader: ") + kindName(kind));
        loggedKind = kind;
    }

    // While Orca runs, the lines we speak ourselves take its voice, rate and
    // pitch, so that two voices do not alternate at two speeds; without it,
    // the server's defaults again. Read again at every detection: the user
    // may change Orca's settings while we run.
    void matchReaderVoice(bool reader) {
        std::optional<OrcaVoice> wanted;
        if (reader) wanted = readOrcaVoice(options.orcaSettings).value_or(orcaDefaultVoice());
        shared->readerRate = wanted ? wanted->rate : 0;
        if (!conn || wanted == applied) return;
        const OrcaVoice target = wanted.value_or(OrcaVoice{});
        bool ok = call([&] { return spd_set_voice_rate(conn, target.rate); }) &&
                  call([&] { return spd_set_voice_pitch(conn, target.pitch); });
        if (ok && !target.synthesisVoice.empty())
            ok = call([&] { return spd_set_synthesis_voice(conn, target.synthesisVoice.c_str()); });
        else if (ok && applied && !applied->synthesisVoice.empty())
            ok = call([&] { return spd_set_voice_type(conn, SPD_MALE1); });
        if (!ok) {
            log("speech-dispatcher: the voice settings were refused");
            return;
        }
        applied = wanted;
        log(wanted ? "speech-dispatcher: the screen reader's voice, rate " +
                         std::to_string(target.rate) + ", pitch " + std::to_string(target.pitch)
                   : std::string("speech-dispatcher: the server's own voice"));
    }

    void connect() {
        std::string error;
        SPDConnectionAddress* address = parseAddress(options.address, error);
        if (!address) {
            absent(error);
            return;
        }
        // Starting the user's server is tried only when none answers, and
        // seldom. Looking first also spares a libspeechd leak: it loses its
        // error text when it cannot connect, tried every few seconds here.
        auto now = Clock::now();
        bool spawnAllowed = options.autospawn &&
                            (!spawnTried || now - lastSpawn >= seconds(options.autospawnSeconds));
        bool spawn = false;
        if (address->method != SPD_METHOD_UNIX_SOCKET) {
            spawn = spawnAllowed;
        } else if (!socketAnswers(address->unix_socket_name, error)) {
            if (!spawnAllowed) {
                SPDConnectionAddress__free(address);
                absent(error);
                return;
            }
            spawn = true;
        }
        if (spawn) {
            spawnTried = true;
            lastSpawn = now;
        }
        char* err = nullptr;
        conn = spd_open2(options.clientName.c_str(), "main", nullptr, SPD_MODE_THREADED, address,
                         spawn ? 1 : 0, &err);
        SPDConnectionAddress__free(address);
        if (!conn) {
            absent(err ? err : "cannot connect");
            std::free(err);
            return;
        }
        // Our own handle on the socket, to see the server hang up without
        // touching libspeechd's, which its event thread closes on its own.
        watch = ::fcntl(conn->socket, F_DUPFD_CLOEXEC, 0);
        conn->callback_end = &onSpeechEvent;
        conn->callback_cancel = &onSpeechEvent;
        bool ok;
        {
            Busy busy(shared->busySince);
            clientId = spd_get_client_id(conn);
            // A server that cannot tell the id gets every event we receive.
            if (clientId <= 0) clientId = kAnyClient;
            {
                std::lock_guard guard(registryLock());
                registry().emplace(clientId, shared->phrases);
            }
            // Plain text, never SSML: "<", "&" and quotes are words to say,
            // and the server escapes them for its synthesiser itself.
            ok = spd_set_notification_on(conn, SPD_END) == 0 &&
                 spd_set_notification_on(conn, SPD_CANCEL) == 0 &&
                 spd_set_data_mode(conn, SPD_DATA_TEXT) == 0;
        }
        if (!ok) {
            lose("the server refused the set-up");
            return;
        }
        // A new connection starts in the server's default language.
        if (!language.empty()) applyLanguage();
        absenceLogged = false;
        shared->connected = true;
    }

    void absent(const std::string& why) {
        if (!absenceLogged) log("speech-dispatcher: not reachable (" + why + ")");
        absenceLogged = true;
    }

    bool alive() const {
        pollfd p{watch, POLLRDHUP, 0};
        if (watch < 0 || ::poll(&p, 1, 0) < 0) return false;
        return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
    }

    void disconnect() {
        if (!conn) return;
        applied.reset(); // a new connection starts with the server's voice
        shared->connected = false;
        unregister(clientId, shared->phrases);
        spd_close(conn);
        conn = nullptr;
        if (watch >= 0) ::close(watch);
        watch = -1;
    }

    void lose(const std::string& why) {
        disconnect();
        auto dones = shared->phrases->cut();
        log("speech-dispatcher: connection lost (" + why + "), " + std::to_string(dones.size()) +
            " phrases cut");
        for (auto& done : dones)
            done();
        shared->kind = 0;
        // Detect again at once: the server may already be back.
        std::lock_guard guard(shared->lock);
        shared->detectRequested = true;
    }

    void handle(Command& c) {
        switch (c.type) {
        case Speak:
            return speak(c);
        case SayFirst:
            return sayFirst(c);
        case Cancel:
            if (conn && !call([&] { return spd_cancel(conn); })) lose("a cancel failed");
            return;
        case Braille:
            if (brailleDisplay) brailleDisplay->write(c.text);
            return;
        case Language:
            language = c.text;
            if (conn) applyLanguage();
            return;
        }
    }

    void applyLanguage() {
        if (call([&] { return spd_set_language(conn, language.c_str()); }))
            log("speech-dispatcher: language " + language);
        else
            log("speech-dispatcher: the server refused the language " + language);
    }

    // Runs a server call that returns 0 on success.
    template <typename F> bool call(F f) {
        Busy busy(shared->busySince);
        return f() == 0;
    }

    void speak(Command& c) {
        if (c.epoch != shared->epoch) return; // a stop came after it was posted
        if (Clock::now() - c.postedAt > seconds(options.answerSeconds)) {
            // Posted while the server hung: the moment for it has passed.
            log("speech-dispatcher: line dropped after waiting for the server: " + c.text);
            return;
        }
        send(c, c.cancelFirst);
    }

    // Our line being said gets its CANCEL, so the queue goes on at once.
    void sayFirst(Command& c) {
        c.done = nullptr;
        send(c, true);
    }

    // Sends one line, or hands it to the fallback voice when the server is
    // gone or refuses it, so that no line is lost.
    void send(Command& c, bool cancelFirst) {
        if (conn && !alive()) lose("the server went away");
        if (!conn) {
            shared->bounce(std::move(c.text), std::move(c.done));
            return;
        }
        // How the program's speech maps onto speech-dispatcher's priorities:
        //  - every queue line is a "message": other clients' "text" does not
        //    cut it, and ours never cuts anything; we send one line at a time,
        //    as the queue waits for each line's END before the next;
        //  - an interruption (a stop folded into the next line, or carried out
        //    by poll, or a line said first) is CANCEL SELF (spd_cancel): only
        //    this connection's speech stops, never the screen reader's own;
        //  - END and CANCEL are tracked per message id; a newer message never
        //    stands in for an older one's end.
        if (cancelFirst && !call([&] { return spd_cancel(conn); })) {
            lose("a cancel failed");
            shared->bounce(std::move(c.text), std::move(c.done));
            return;
        }
        auto sentAt = Clock::now();
        int id;
        {
            Busy busy(shared->busySince);
            id = spd_say(conn, SPD_MESSAGE, c.text.c_str());
        }
        if (id < 0) {
            lose("a line was refused");
            shared->bounce(std::move(c.text), std::move(c.done));
            return;
        }
        if (c.epoch != shared->epoch) c.done = nullptr; // stopped while being sent
        shared->phrases->sent(id, std::move(c.done), sentAt);
    }

    std::shared_ptr<SpeechDispatcherOutput::Shared> shared;
    SpeechDispatcherOutput::Options options;
    ScreenReaderProbe probe;
    std::unique_ptr<BrailleDisplay> brailleDisplay;
    SPDConnection* conn = nullptr;
    int watch = -1;
    int clientId = 0;
    bool absenceLogged = false;
    int loggedKind = -1;
    std::string language; // the program's, set on every connection
    std::optional<OrcaVoice> applied; // none: the server's own voice
    bool spawnTried = false;
    Clock::time_point lastSpawn{};
};

} // namespace

std::filesystem::path defaultOrcaSettings() {
    return orcaSettingsPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

SpeechDispatcherOutput::SpeechDispatcherOutput(Options options,
                                               std::unique_ptr<SpeechOutput> fallback,
                                               std::unique_ptr<BrailleDisplay> braille)
    : shared(std::make_shared<Shared>()), fallback(std::move(fallback)) {
    answerMs = static_cast<std::int64_t>(options.answerSeconds * 1000.0);
    auto reader = std::make_shared<ReaderThread>(shared, std::move(options), std::move(braille));
    std::thread([reader] { reader->run(); }).detach();
}

SpeechDispatcherOutput::~SpeechDispatcherOutput() {
    std::unique_lock lk(shared->lock);
    shared->quit = true;
    shared->wake.notify_all();
    // The thread is detached: when a hung server keeps it, it finishes on its
    // own later, holding everything it touches.
    shared->finishedCv.wait_for(lk, std::chrono::seconds(1), [&] { return shared->finished; });
}

bool SpeechDispatcherOutput::usable() {
    if (!shared->connected) return false;
    auto since = shared->busySince.load();
    bool stuck = since != 0 && nowMs() - since > answerMs;
    if (stuck && !stuckLogged)
        log("speech-dispatcher: no answer for a while, lines go to the fallback voice");
    stuckLogged = stuck;
    return !stuck;
}

void SpeechDispatcherOutput::post(int type, std::string text, std::function<void()> done,
                                  bool cancelFirst) {
    Command c;
    c.type = type;
    c.text = std::move(text);
    c.done = std::move(done);
    c.cancelFirst = cancelFirst;
    c.epoch = shared->epoch;
    c.postedAt = Clock::now();
    std::lock_guard guard(shared->lock);
    shared->commands.push_back(std::move(c));
    shared->wake.notify_all();
}

bool SpeechDispatcherOutput::speakFallback(const std::string& text, std::shared_ptr<Once> done) {
    if (!fallback || !fallback->speak(text, [done] { (*done)(); })) return false;
    std::lock_guard guard(shared->lock);
    std::erase_if(shared->voiced, [](auto& once) { return once->fired.load(); });
    shared->voiced.push_back(std::move(done));
    return true;
}

bool SpeechDispatcherOutput::speak(const std::string& text, std::function<void()> done) {
    std::string clean = ssipText(text);
    if (blankText(clean)) return false;
    bool interrupt = shared->stopPending.exchange(false);
    if (usable()) {
        post(Speak, std::move(clean), std::move(done), interrupt);
        return true;
    }
    // The fallback voice was stopped by stop() itself; the server, if it is
    // back meanwhile, still gets its cancel.
    if (interrupt) post(Cancel, {}, nullptr, false);
    return speakFallback(text, std::make_shared<Once>(std::move(done)));
}

void SpeechDispatcherOutput::stop() {
    shared->epoch.fetch_add(1);
    shared->phrases->forget();
    {
        std::lock_guard guard(shared->lock);
        // Lines begun before the stop: not to be said, nor waited for.
        shared->bounced.clear();
        shared->estimated.clear();
        // Disarmed, not only forgotten: a voice may still report them later.
        for (auto& once : shared->voiced)
            once->fired = true;
        shared->voiced.clear();
    }
    if (fallback) fallback->stop();
    shared->stopPending = true;
}

void SpeechDispatcherOutput::poll() {
    if (shared->stopPending.exchange(false)) post(Cancel, {}, nullptr, false);
    std::vector<std::pair<std::string, std::function<void()>>> lines;
    std::vector<std::function<void()>> ended;
    {
        std::lock_guard guard(shared->lock);
        lines.swap(shared->bounced);
        auto now = Clock::now();
        std::erase_if(shared->estimated, [&](auto& e) {
            if (e.first > now) return false;
            ended.push_back(std::move(e.second));
            return true;
        });
    }
    // The line was promised to be said: the fallback voice says it, and when
    // it cannot tell when it is done, the usual estimate ends it.
    for (auto& [text, done] : lines) {
        auto once = std::make_shared<Once>(std::move(done));
        if (!speakFallback(text, once)) {
            std::lock_guard guard(shared->lock);
            shared->estimated.emplace_back(Clock::now() + estimate(text), [once] { (*once)(); });
        }
    }
    for (auto& done : ended)
        if (done) done();
    if (fallback) fallback->poll();
}

void SpeechDispatcherOutput::braille(const std::string& text) {
    if (text.empty()) return;
    post(Braille, text, nullptr, false);
}

double SpeechDispatcherOutput::shownLineSeconds(const std::string& text) {
    return static_cast<double>(text.size()) / bytesPerSecondAt(shared->readerRate) + 0.2;
}

int SpeechDispatcherOutput::showLine(const std::string& text) {
    if (!accessibleText) return 0;
    if (shared->stopPending.exchange(false)) {
        post(Cancel, {}, nullptr, false);
    }
    if (text == screenText) return 1;
    screenText = text;
    accessibleText(text, true);
    return shared->screenReader ? 2 : 1;
}

void SpeechDispatcherOutput::setScreenText(const std::string& text) {
    if (!accessibleText) return;
    screenText = text;
    accessibleText(text, false);
}

void SpeechDispatcherOutput::sayFirst(const std::string& text) {
    std::string clean = ssipText(text);
    if (blankText(clean)) return;
    shared->stopPending = false;
    if (usable()) {
        post(SayFirst, std::move(clean), nullptr, false);
        return;
    }
    if (!fallback) return;
    std::vector<std::shared_ptr<Once>> cut;
    {
        std::lock_guard guard(shared->lock);
        cut.swap(shared->voiced);
    }
    fallback->stop();
    // As the server reports a cut line's CANCEL: the queue goes on at once.
    for (auto& once : cut)
        (*once)();
    fallback->speak(text, nullptr);
}

void SpeechDispatcherOutput::setLanguage(const std::string& code) {
    if (code.empty()) return;
    post(Language, code, nullptr, false);
}

SpeechDispatcherOutput::Kind SpeechDispatcherOutput::kind() const {
    return static_cast<Kind>(shared->kind.load());
}

void SpeechDispatcherOutput::detectNow() {
    std::lock_guard guard(shared->lock);
    shared->detectRequested = true;
    shared->wake.notify_all();
}

} // namespace qbk
