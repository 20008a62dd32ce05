#pragma once

#include "Kx/Server/Tests/Peer/TestCertificates.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kx::testing {

// The cloud service on loopback HTTPS, scripted by the test: it records each
// request (fields in order, body) and answers with a fixed reply, or leaves
// the answer to the test piece by piece, silence and hang-up included.
class ServicePeer {
public:
    enum class Identity { trusted, untrustedCa, wrongHost };
    struct Request {
        std::string requestLine;
        std::vector<std::pair<std::string, std::string>> fields;
        platform::Data body;

        // Every value of the named field (case-insensitive), in order.
        std::vector<std::string> values(std::string_view name) const;
        std::optional<std::string> value(std::string_view name) const;
        // The parameters of a methodCall body, an absent one as null.
        std::vector<platform::Value> methodCallParams() const;
        // The text of the methodName element; empty for a raw body.
        std::string methodName() const;
        // A parameter's text, base64-decoded.
        std::optional<std::string> decodedParam(size_t index) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        // Further header fields, "Location" of a redirect for one.
        std::vector<std::pair<std::string, std::string>> fields = {};
    };
    // How XML-RPC replies are laid out on the wire: as the tests write them,
    // on one line, or as standard servers write them.
    enum class ReplyLayout { oneLine, standard };
    // Chooses each request's reply; no reply leaves the answer to the
    // test's pieces, as replyManually() does.
    using Responder = std::function<std::optional<Reply>(const Request&)>;

    explicit ServicePeer(Identity identity = Identity::trusted);
    ~ServicePeer();
    ServicePeer(const ServicePeer&) = delete;
    ServicePeer& operator=(const ServicePeer&) = delete;

    uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>/api/"
    std::string baseURL() const;

    // Every later request gets this reply and the connection closes.
    void replyWith(int status, std::string body, bool chunked = false);
    // Later requests of this XML-RPC method get this reply instead of the
    // one of replyWith (ServicePeerMethodReplies.cpp).
    void replyToMethod(std::string method, int status, std::string body);
    // Every later request waits for the test's pieces below.
    void replyManually();
    // Every later request is answered by the responder.
    void respondWith(Responder responder);
    // Applies to every later reply the peer sends by itself (not to the
    // pieces sent by hand).
    void setReplyLayout(ReplyLayout layout);
    // A methodResponse as standard servers write it: an XML declaration
    // with its encoding, every element on a line of its own and indented,
    // members on their own lines, a value without content as <nil/>. Other
    // bodies come back unchanged.
    static std::string standardLayout(const std::string& body);
    void sendHead(int status, std::optional<size_t> contentLength);
    // A body piece; framed as a chunk when the head announced no length.
    void sendPiece(std::string bytes);
    void endChunks();
    void hangUp();

    size_t requestCount() const;
    size_t requestCount(std::string_view method) const;
    std::vector<Request> requests() const;
    // Connections that failed their handshake.
    size_t refusedHandshakes() const;

    // An XML-RPC reply holding one string value.
    static std::string stringReply(const std::string& text);
    // An XML-RPC reply holding the value; one without any value.
    static std::string valueReply(const platform::Value& value);
    static std::string emptyReply();
    // A file-list reply: one struct per entry.
    static std::string fileListReply(const std::vector<platform::Value::Dictionary>& entries);

private:
    struct Command {
        enum class Kind { write, close } kind;
        std::string bytes;
    };
    void serve();
    void handle(int socket);
    void enqueue(Command command);
    // The status and body for a recorded request; the mutex is held.
    std::pair<int, std::string> replyForLocked(const Request& request) const;

    uint16_t port_ = 0;
    int listenSocket_ = -1;
    int stopFd_ = -1;
    void* context_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    size_t refusedHandshakes_ = 0;
    bool manual_ = false;
    ReplyLayout layout_ = ReplyLayout::oneLine;
    Responder responder_;
    int status_ = 200;
    std::string body_;
    bool chunked_ = false;
    bool headChunked_ = false;
    std::deque<Command> commands_;
    std::map<std::string, std::pair<int, std::string>> methodReplies_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kx::testing
