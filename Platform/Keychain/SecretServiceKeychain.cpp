/*
 * Reads, stores and removes secrets through libsecret's blocking calls. connect() is the way in:
 * it checks that a session bus is configured, reaches it, and asks whether the Secret Service is
 * running or can be started, before it hands out an instance. The operations then share one
 * schema, and each holds the mutex during its libsecret call. GLib errors become Error values
 * through makeError().
 */
#include "Platform/Keychain/SecretServiceKeychain.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

namespace {

// The attribute names here must match the names passed in the lookup, store and clear calls below.
// The null entry ends the attribute list, and the static lifetime keeps the returned pointer
// valid.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.brindle.GenericPassword",
        // Items are found by their service and account alone, so that one
        // placed with secret-tool (another schema name) is found too.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Takes ownership of error and frees it, so callers must not use it afterwards. A null error is
// accepted and leaves the message as just what.
Error makeError(Keychain::ErrorCode code, const std::string& what, GError* error) {
    std::string message = what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    return Error(std::string(Keychain::errorDomain), code, message);
}

// GLib would otherwise try to start a bus of its own (dbus-launch), which on
// a headless machine can hang or leave a stray daemon behind.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as not set, here and for the runtime directory.
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || *runtimeDir == '\0') {
        return false;
    }
    // With the error_code overload, a path that cannot be examined gives false instead of an
    // exception. For a runtime directory of /run/user/1000 the socket looked for is
    // /run/user/1000/bus.
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(runtimeDir) / "bus", ignored);
}

} // namespace

Result<std::shared_ptr<SecretServiceKeychain>> SecretServiceKeychain::connect() {
    if (!sessionBusConfigured()) {
        return std::unexpected(
            Error(std::string(errorDomain), unavailable, "No secret service: there is no session bus"));
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return std::unexpected(makeError(unavailable, "No secret service: the session bus cannot be reached", error));
    }
    // A service that is not running but can be started on demand counts as
    // offered; one that is neither is not.
    bool offered = false;
    // Asks first whether the name has an owner, and lists the activatable names only if it has
    // none. A running service thus costs one call. Each call waits at most 5000 milliseconds, so a
    // silent bus cannot block connect() for good.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool hasOwner = std::string(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            hasOwner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (reply == nullptr) {
            // Each way out after the bus was obtained must drop this reference; the connection
            // itself is shared within the process.
            g_object_unref(bus);
            return std::unexpected(makeError(unavailable, "No secret service: the session bus did not answer", error));
        }
        if (hasOwner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            offered = owned;
        } else {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* name = nullptr;
            // With "&s" the name is borrowed from the reply, so it needs no freeing but must not
            // be used after the reply is released.
            while (g_variant_iter_loop(names, "&s", &name)) {
                if (std::string(name) == "org.freedesktop.secrets") {
                    offered = true;
                }
            }
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (offered) {
            break;
        }
    }
    g_object_unref(bus);
    if (!offered) {
        return std::unexpected(Error(std::string(errorDomain), unavailable,
                                     "No secret service: nothing on the session bus provides org.freedesktop.secrets"));
    }
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain());
}

Result<std::optional<Data>> SecretServiceKeychain::read(std::string_view service, std::string_view account) {
    // A string_view need not end in a zero byte, but libsecret takes C strings, hence the copies.
    const std::string serviceText(service);
    const std::string accountText(account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", serviceText.c_str(),
                                                            "account", accountText.c_str(), nullptr);
    if (error != nullptr) {
        return std::unexpected(makeError(operationFailed, "The secret service could not read the secret", error));
    }
    // Null without an error means that no item matched, which is a success with no value. The
    // error must therefore be tested first.
    if (value == nullptr) {
        return std::optional<Data>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so the Data is built from them before the reference is dropped.
    Data secret(bytes, length);
    secret_value_unref(value);
    return std::optional<Data>(std::move(secret));
}

Result<void> SecretServiceKeychain::store(std::string_view service, std::string_view account, const Data& secret) {
    const std::string serviceText(service);
    const std::string accountText(account);
    const std::string label = serviceText + " " + accountText;
    static const char empty[] = "";
    // The length is passed explicitly, so zero bytes inside a secret are kept. An empty secret
    // gets a pointer to static storage, as its own data() may be null.
    SecretValue* value = secret_value_new(secret.empty() ? empty : reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", serviceText.c_str(),
                                                              "account", accountText.c_str(), nullptr);
    secret_value_unref(value);
    // A refusal without a GError is reported too; makeError() then uses the fixed text alone.
    if (!stored || error != nullptr) {
        return std::unexpected(makeError(operationFailed, "The secret service could not store the secret", error));
    }
    return {};
}

Result<void> SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    const std::string serviceText(service);
    const std::string accountText(account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // The returned flag only tells whether something was removed. It is ignored so that a missing
    // item counts as success, and error alone decides failure.
    secret_password_clear_sync(schema(), nullptr, &error, "service", serviceText.c_str(), "account",
                               accountText.c_str(), nullptr);
    if (error != nullptr) {
        return std::unexpected(makeError(operationFailed, "The secret service could not delete the secret", error));
    }
    return {};
}

} // namespace platform
