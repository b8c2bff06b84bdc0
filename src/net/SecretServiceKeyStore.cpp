#include "net/SecretServiceKeyStore.h"

#include "net/Base64.h"
#include "res/Paths.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qbk::net {

namespace {

constexpr const char* schemaName = "net.quellbeck.AccountKey";
constexpr const char* itemLabel = "Quellbeck account key";

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct SchemaUnref {
    void operator()(SecretSchema* s) const { secret_schema_unref(s); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Cancels the libsecret calls of one operation once `seconds` have passed.
// The sync calls run their own main loop, so a GLib timeout cannot do it; a
// watchdog thread can, g_cancellable_cancel being thread-safe.
class Deadline {
public:
    explicit Deadline(double seconds)
        : watchdog_([this, seconds] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [this] { return done_; }))
                  g_cancellable_cancel(cancellable_.get());
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
    }
    GCancellable* get() const { return cancellable_.get(); }

private:
    GPtr<GCancellable> cancellable_{g_cancellable_new()};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watchdog_;
};

std::string describe(const ErrorPtr& error) {
    if (!error) return "no answer";
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "no answer in time";
    return error->message;
}

// One operation's connection to the service, or null (logged).
struct Connection {
    GPtr<GDBusConnection> bus;
    GPtr<SecretService> service;
};

bool connect(Connection& c, GCancellable* cancellable) {
    GError* raw = nullptr;
    // GLib ends the process when the shared session bus connection closes,
    // unless told otherwise; a keyring lookup must not sign the program up
    // for that. Holding the reference keeps the setting on the shared
    // connection that libsecret uses below.
    c.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
    ErrorPtr error(raw);
    if (!c.bus) {
        log("online: no session bus for the secret service (" + describe(error) + ")");
        return false;
    }
    // GLib keeps handing out the shared connection after the bus has gone
    // (GLib 2.74); libsecret can only use that one.
    if (g_dbus_connection_is_closed(c.bus.get())) {
        log("online: the session bus has closed, no secret service");
        return false;
    }
    g_dbus_connection_set_exit_on_close(c.bus.get(), FALSE);
    raw = nullptr;
    // A service object of our own rather than libsecret's shared one, which
    // would keep a session that dies with a restarted keyring daemon.
    c.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                             SECRET_SERVICE_OPEN_SESSION, cancellable, &raw));
    error.reset(raw);
    if (!c.service) {
        log("online: no secret service (" + describe(error) + ")");
        return false;
    }
    return true;
}

std::unique_ptr<SecretSchema, SchemaUnref> makeSchema() {
    return std::unique_ptr<SecretSchema, SchemaUnref>(secret_schema_new(
        schemaName, SECRET_SCHEMA_NONE, "id", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

} // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string id, double timeoutSeconds)
    : id_(std::move(id)), timeout_(timeoutSeconds) {}

namespace {

// The key stored under `id`, through an open connection.
KeyStore::Outcome searchKey(Connection& c, const std::string& id, GCancellable* cancellable,
                            std::string& key) {
    using Outcome = KeyStore::Outcome;
    key.clear();
    auto schema = makeSchema();
    std::unique_ptr<GHashTable, TableUnref> attributes(
        secret_attributes_build(schema.get(), "id", id.c_str(), nullptr));
    GError* raw = nullptr;
    // No SECRET_SEARCH_UNLOCK: unlocking shows a prompt.
    GList* found = secret_service_search_sync(c.service.get(), schema.get(), attributes.get(),
                                              SECRET_SEARCH_LOAD_SECRETS, cancellable, &raw);
    ErrorPtr error(raw);
    if (error) {
        log("online: the secret service could not be searched (" + describe(error) + ")");
        return Outcome::Unavailable;
    }
    if (!found) return Outcome::Missing;
    // The search puts unlocked items first.
    auto* item = static_cast<SecretItem*>(found->data);
    Outcome outcome = Outcome::Unavailable;
    if (secret_item_get_locked(item)) {
        log("online: the keyring holding the account key is locked");
    } else if (std::unique_ptr<SecretValue, ValueUnref> value{secret_item_get_secret(item)}) {
        gsize size = 0;
        const gchar* text = secret_value_get(value.get(), &size);
        auto decoded = base64Decode(std::string_view(text, size));
        if (decoded && decoded->size() == keySize) {
            key = std::move(*decoded);
            outcome = Outcome::Found;
        } else {
            // Nothing can be opened with it; a new key replaces it.
            log("online: the account key in the secret service is damaged");
            outcome = Outcome::Missing;
        }
        if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
    } else {
        log("online: the account key could not be read from the secret service");
    }
    g_list_free_full(found, g_object_unref);
    return outcome;
}

} // namespace

KeyStore::Outcome SecretServiceKeyStore::load(std::string& key) {
    key.clear();
    Deadline deadline(timeout_);
    Connection c;
    if (!connect(c, deadline.get())) return Outcome::Unavailable;
    return searchKey(c, id_, deadline.get(), key);
}

bool SecretServiceKeyStore::save(std::string_view key) {
    Deadline deadline(timeout_);
    Connection c;
    if (!connect(c, deadline.get())) return false;
    GError* raw = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        c.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &raw));
    ErrorPtr error(raw);
    if (!collection) {
        // Creating the default keyring asks the user for its password.
        log("online: the secret service has no default keyring (" +
            (error ? describe(error) : std::string("none set")) + ")");
        return false;
    }
    if (secret_collection_get_locked(collection.get())) {
        log("online: the default keyring is locked");
        return false;
    }
    // Storing replaces an item with the same attributes: a key another copy
    // stored first, and every token sealed with it, would be lost.
    std::string existing;
    Outcome before = searchKey(c, id_, deadline.get(), existing);
    OPENSSL_cleanse(existing.data(), existing.size());
    if (before == Outcome::Found) {
        log("online: another copy kept an account key first, that one is used");
        return false;
    }
    if (before == Outcome::Unavailable) return false;
    auto schema = makeSchema();
    std::unique_ptr<GHashTable, TableUnref> attributes(
        secret_attributes_build(schema.get(), "id", id_.c_str(), nullptr));
    std::string text = base64Encode(key);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
    OPENSSL_cleanse(text.data(), text.size());
    raw = nullptr;
    const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
    bool stored = secret_service_store_sync(c.service.get(), schema.get(), attributes.get(), path,
                                            itemLabel, value.get(), deadline.get(), &raw);
    error.reset(raw);
    if (!stored) log("online: the account key could not be stored (" + describe(error) + ")");
    return stored;
}

} // namespace qbk::net
