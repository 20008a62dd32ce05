/*
 * Runs an HTTPS server on one background thread and lets the test thread script it through state
 * shared under a mutex. The thread accepts a connection, finishes the TLS handshake, reads one
 * request, records it, answers it and closes, then takes the next connection. The answer comes
 * from a responder if one is set, otherwise from the stored reply, or from a queue of write and
 * close commands that the test fills. A condition variable wakes the thread while it waits for
 * commands, and an event descriptor wakes it while it polls a socket.
 */
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCParser.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kx::testing {

namespace kx_service_peer_detail {
namespace {

std::string hex(size_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%zx", value);
    return buffer;
}

std::string statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Waits until the socket is readable or the peer stops.
bool readable(int socket, int stopFd) {
    // Polling the stop descriptor beside the socket lets shutdown interrupt a wait that has no
    // timeout. If both are ready, stopping wins. An error or hang-up on the socket also ends the
    // wait with true, and the following accept or read then reports it.
    pollfd fds[2] = {{socket, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return (fds[1].revents & POLLIN) == 0;
}

} // namespace
} // namespace kx_service_peer_detail

std::vector<std::string> ServicePeer::Request::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : fields) {
        if (kx::sameFieldName(key, name)) out.push_back(value);
    }
    return out;
}

std::optional<std::string> ServicePeer::Request::value(std::string_view name) const {
    auto all = values(name);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// The search for "<param>" cannot match "<params>", since the character after "param" differs.
// Each element is parsed by itself, so one that yields no value becomes null and later parameters
// keep their index. An element without its end tag stops the scan, keeping what was found so far.
std::vector<platform::Value> ServicePeer::Request::methodCallParams() const {
    std::vector<platform::Value> params;
    const std::string text = body.utf8String();
    size_t at = 0;
    while ((at = text.find("<param>", at)) != std::string::npos) {
        const auto end = text.find("</param>", at);
        if (end == std::string::npos) break;
        // The opening tag has 7 characters and the closing one 8, hence the offsets here and in
        // the step past the element.
        const auto inner = text.substr(at + 7, end - at - 7);
        KxXMLRPCParser parser(platform::Data::fromString("<param>" + inner + "</param>"));
        auto parsed = parser.parse();
        params.push_back(parsed && *parsed ? (*parsed)->wholeUnmasked() : platform::Value());
        at = end + 8;
    }
    return params;
}

std::string ServicePeer::Request::methodName() const {
    const std::string text = body.utf8String();
    const auto start = text.find("<methodName>");
    if (start == std::string::npos) return {};
    const auto end = text.find("</methodName>", start);
    if (end == std::string::npos) return {};
    return text.substr(start + 12, end - start - 12);
}

// The index counts from zero. The result is absent when the index is out of range, the parameter
// is not a string or its text does not decode.
std::optional<std::string> ServicePeer::Request::decodedParam(size_t index) const {
    const auto params = methodCallParams();
    if (index >= params.size()) return std::nullopt;
    const auto text = params[index].asString();
    if (!text) return std::nullopt;
    const auto bytes = carrowin::base64Decoded(*text);
    if (!bytes) return std::nullopt;
    return bytes->utf8String();
}

std::string ServicePeer::valueReply(const platform::Value& value) {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param>" +
           KxXMLRPCDefaultEncoder().encodeValue(KxXMLRPCValue::fromValue(value)) + "</param></params></methodResponse>";
}

std::string ServicePeer::emptyReply() {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params></params></methodResponse>";
}

std::string ServicePeer::fileListReply(const std::vector<platform::Value::Dictionary>& entries) {
    platform::Value::Array list;
    for (const auto& entry : entries) list.emplace_back(entry);
    return valueReply(platform::Value(list));
}

// The text goes between the tags as given, so a caller has to pass it already escaped for XML.
std::string ServicePeer::stringReply(const std::string& text) {
    return "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><string>" + text +
           "</string></value></param></params></methodResponse>";
}

ServicePeer::ServicePeer(Identity identity) {
    const auto& certificates = TestCertificates::shared();
    const auto& pair = identity == Identity::trusted       ? certificates.trusted()
                       : identity == Identity::untrustedCa ? certificates.untrustedCa()
                                                           : certificates.wrongHost();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(context, pair.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, pair.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so the context is released here.
        // The socket, event descriptor and thread do not exist yet.
        SSL_CTX_free(context);
        throw std::runtime_error("the peer's certificate does not load");
    }
    context_ = context;

    listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one, and getsockname reads it back below.
    // Peers can therefore run side by side without agreeing on ports.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listenSocket_, 8);
    socklen_t length = sizeof(address);
    ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts last because serve() uses the socket, the event descriptor and the context
    // at once. A client may connect as soon as the constructor returns, since the socket is
    // already listening.
    thread_ = std::thread([this] { serve(); });
}

ServicePeer::~ServicePeer() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under the mutex keeps handle() from missing the wake-up between testing
        // its wait condition and going to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    // Nothing reads the event descriptor, so it stays readable after this write and every later
    // poll sees the stop as well.
    [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof(one));
    // The join has to come before the descriptors are closed and the context is freed, because the
    // thread uses them until it ends.
    thread_.join();
    ::close(listenSocket_);
    ::close(stopFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string ServicePeer::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/"; }

// Clears the manual mode and the responder, since handle() would prefer either to the stored
// reply. The layout and the replies set by method stay as they are.
void ServicePeer::replyWith(int status, std::string body, bool chunked) {
    std::lock_guard lock(mutex_);
    manual_ = false;
    responder_ = nullptr;
    status_ = status;
    body_ = std::move(body);
    chunked_ = chunked;
}

void ServicePeer::setReplyLayout(ReplyLayout layout) {
    std::lock_guard lock(mutex_);
    layout_ = layout;
}

void ServicePeer::replyManually() {
    std::lock_guard lock(mutex_);
    manual_ = true;
    responder_ = nullptr;
}

void ServicePeer::respondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    manual_ = false;
    responder_ = std::move(responder);
}

// Commands wait in order even when no connection is being answered by hand. The next request in
// manual mode then takes them.
void ServicePeer::enqueue(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    changed_.notify_all();
}

// An absent length selects chunked framing, while a length of 0 is still announced as a length.
// The choice is remembered before the head is queued, so that sendPiece() frames the pieces after
// it to match.
void ServicePeer::sendHead(int status, std::optional<size_t> contentLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + kx_service_peer_detail::statusText(status) +
                       "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
    head += contentLength ? "Content-Length: " + std::to_string(*contentLength) + "\r\n"
                          : std::string("Transfer-Encoding: chunked\r\n");
    head += "\r\n";
    {
        std::lock_guard lock(mutex_);
        headChunked_ = !contentLength;
    }
    enqueue({Command::Kind::write, std::move(head)});
}

void ServicePeer::sendPiece(std::string bytes) {
    bool chunked = false;
    {
        std::lock_guard lock(mutex_);
        chunked = headChunked_;
    }
    // A chunk is its size in hex, a line break, the bytes and a line break: 26 bytes are announced
    // as "1a". An empty piece becomes "0\r\n\r\n", which is the chunk that ends the body.
    if (chunked) bytes = kx_service_peer_detail::hex(bytes.size()) + "\r\n" + bytes + "\r\n";
    enqueue({Command::Kind::write, std::move(bytes)});
}

void ServicePeer::endChunks() { enqueue({Command::Kind::write, "0\r\n\r\n"}); }

// The close takes its place behind the pieces already queued, so those are written first.
void ServicePeer::hangUp() { enqueue({Command::Kind::close, {}}); }

size_t ServicePeer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

size_t ServicePeer::requestCount(std::string_view method) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const Request& request) { return request.methodName() == method; }));
}

// Returns a copy, so the caller can read it while the thread goes on recording.
std::vector<ServicePeer::Request> ServicePeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t ServicePeer::refusedHandshakes() const {
    std::lock_guard lock(mutex_);
    return refusedHandshakes_;
}

void ServicePeer::serve() {
    // A client that drops the connection mid-handshake must not end the
    // test process: writes then fail with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Connections are served one after another: a request answered by hand holds up the next
    // connection until hangUp() or the destructor ends it.
    while (kx_service_peer_detail::readable(listenSocket_, stopFd_)) {
        const int socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        handle(socket);
        ::close(socket);
    }
}

void ServicePeer::handle(int socket) {
    namespace detail = kx_service_peer_detail;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, socket);
    if (SSL_accept(ssl) != 1) {
        // OpenSSL keeps its error queue per thread, so errors left from this handshake could be
        // mistaken for those of a later connection.
        ERR_clear_error();
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        ++refusedHandshakes_;
        return;
    }
    std::string received;
    char buffer[16384];
    auto readMore = [&]() -> bool {
        // Bytes that OpenSSL has already decrypted no longer make the socket readable. Polling
        // without this check could wait for data that is already here.
        if (SSL_pending(ssl) == 0 && !detail::readable(socket, stopFd_)) return false;
        const int count = SSL_read(ssl, buffer, sizeof(buffer));
        if (count <= 0) return false;
        received.append(buffer, static_cast<size_t>(count));
        return true;
    };
    size_t headEnd;
    // A connection that ends before the blank line after the head is dropped without being
    // recorded. The last read may also bring the start of the body.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) {
            SSL_free(ssl);
            return;
        }
    }
    Request request;
    const std::string head = received.substr(0, headEnd);
    size_t lineStart = 0;
    size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    while (lineEnd != std::string::npos) {
        lineStart = lineEnd + 2;
        lineEnd = head.find("\r\n", lineStart);
        // The head was cut before its final line break, so the last field has no terminator and
        // takes the rest of the text.
        const auto line = head.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 1);
        // For a value of spaces alone the search returns npos, and the erase then clears it
        // entirely.
        value.erase(0, value.find_first_not_of(' '));
        request.fields.emplace_back(line.substr(0, colon), value);
    }
    // Without a Content-Length the length is 0, and the request is recorded with an empty body.
    const size_t length = std::stoul(request.value("Content-Length").value_or("0"));
    // The body starts 4 bytes after headEnd, past the blank line. With headEnd 100 and length 20,
    // reading goes on until 124 bytes are here. If the client stops early, the shorter body is
    // recorded.
    while (received.size() < headEnd + 4 + length) {
        if (!readMore()) break;
    }
    request.body = platform::Data::fromString(std::string_view(received).substr(headEnd + 4, length));

    std::unique_lock lock(mutex_);
    std::optional<Reply> scripted;
    const bool responded = static_cast<bool>(responder_);
    if (responded) {
        // The responder runs unlocked: it may look at the peer itself.
        auto responder = responder_;
        lock.unlock();
        scripted = responder(request);
        lock.lock();
    }
    // Recording follows the responder, so a responder that asks for the request count does not
    // find its own request in it. It precedes the answer, so a client that has its reply finds the
    // request recorded.
    requests_.push_back(std::move(request));
    // When a responder ran, its result alone decides: no reply means the test sends pieces,
    // whatever manual_ says.
    const bool manual = responded ? !scripted : manual_;
    if (!manual) {
        auto [status, body] =
            scripted ? std::pair<int, std::string>(scripted->status, scripted->body) : replyForLocked(requests_.back());
        // The layout changes the body's size, so it has to be applied before the length or chunk
        // size is computed.
        if (layout_ == ReplyLayout::standard) body = standardLayout(body);
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + detail::statusText(status) +
                            "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
        if (scripted) {
            for (const auto& [name, value] : scripted->fields) reply += name + ": " + value + "\r\n";
        }
        if (chunked_ && !scripted) {
            reply += "Transfer-Encoding: chunked\r\n\r\n";
            // An empty body gets no chunk of its own, because a chunk of size 0 would already end
            // the body.
            if (!body.empty()) reply += detail::hex(body.size()) + "\r\n" + body + "\r\n";
            reply += "0\r\n\r\n";
        } else {
            reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        // The reply is complete in a local string, so the write can run unlocked and a slow client
        // does not block the test's calls.
        lock.unlock();
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
        return;
    }
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
        // Stopping comes before the queue, so commands still waiting are dropped.
        if (stopping_) break;
        auto command = std::move(commands_.front());
        commands_.pop_front();
        // The close command has left the queue by now and cannot affect a later connection. This
        // path sends no TLS close notice, unlike the automatic reply, so the client sees the
        // connection break off.
        if (command.kind == Command::Kind::close) break;
        lock.unlock();
        SSL_write(ssl, command.bytes.data(), static_cast<int>(command.bytes.size()));
        lock.lock();
    }
    lock.unlock();
    SSL_free(ssl);
}

} // namespace kx::testing
