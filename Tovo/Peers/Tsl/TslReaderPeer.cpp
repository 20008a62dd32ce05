/*
 * Plays a line-based reader: host bytes gather in pending_, are cut at CR LF, recorded, and
 * answered with text that echoes the command. The bytes come either from an attached descriptor or
 * through receive(), and both paths meet in takeLines(). Queued scripted answers and failures take
 * the place of the normal answer, one per command. Nothing here locks, so all calls and the read
 * events belong on the main queue.
 */
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Tovo/Peers/Scripted/WriteToHost.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <utility>

namespace tovo::peers {

namespace tsl_reader_peer_detail {
namespace {

// The value after an option ("-db" gives "tid"), or empty.
std::string option(const std::string& line, const std::string& name) {
    std::istringstream words(line);
    std::string word;
    // Words are checked one by one and the first match wins; a name that ends the line has no
    // value and gives the empty result.
    while (words >> word) {
        if (word == name && words >> word) {
            return word;
        }
    }
    return {};
}

// An absent option counts as 0, while text that does not start with a hex number makes stoll
// throw.
int64_t hexNumber(const std::string& text) {
    return text.empty() ? 0 : std::stoll(text, nullptr, 16);
}

}  // namespace
}  // namespace tsl_reader_peer_detail

TslReaderPeer::TslReaderPeer(std::vector<Tag> tags) : tags_(std::move(tags)) {}

TslReaderPeer::~TslReaderPeer() {
    detach();
}

// Attaching again replaces the earlier session. The descriptor must be non-blocking, because
// readable() reads until nothing is left and would otherwise stall the main queue.
void TslReaderPeer::attach(int farEnd) {
    detach();
    fd_ = farEnd;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    source_ = platform::ReadSource::create(fd_, platform::DispatchQueue::main());
    source_->setEventHandler([this] { readable(); });
    source_->resume();
}

// Cancels the read events but leaves the descriptor open, since the session's owner closes it.
// With fd_ at -1, later writes go to output.
void TslReaderPeer::detach() {
    if (source_) {
        source_->cancel();
        source_.reset();
    }
    fd_ = -1;
}

void TslReaderPeer::failNextCommand(std::string code, std::string message) {
    failures_.emplace_back(std::move(code), std::move(message));
}

void TslReaderPeer::failNextRead(std::string memoryCode) {
    readFailures_.push_back(std::move(memoryCode));
}

void TslReaderPeer::answerNextCommandWith(std::string lines) {
    scriptedAnswers_.push_back(std::move(lines));
}

void TslReaderPeer::sendRaw(const std::string& text) {
    write(text);
}

// Runs the same line handling as an attached session, with sends_ collecting what write() produces
// during the call.
std::vector<platform::Data> TslReaderPeer::receive(const platform::Data& bytes) {
    pending_.append(bytes.begin(), bytes.end());
    return sends_.collect([this] { takeLines(); });
}

void TslReaderPeer::write(const std::string& text) {
    // An attached session carries what the reader writes, not `output`.
    if (sends_.divert(platform::Data::fromString(text), fd_ < 0 ? &output : nullptr)) {
        return;
    }
    writeToHost(fd_, platform::Data::fromString(text));
}

void TslReaderPeer::readable() {
    char buffer[4096];
    ssize_t count;
    while (fd_ >= 0 && (count = ::read(fd_, buffer, sizeof buffer)) > 0) {
        pending_.append(buffer, static_cast<size_t>(count));
    }
    takeLines();
}

void TslReaderPeer::takeLines() {
    // A single read may hold several commands or only part of one; an unfinished tail waits for
    // more bytes. The line is removed before it is handled, so nothing that handling sets off can
    // meet it again.
    for (size_t end = pending_.find("\r\n"); end != std::string::npos; end = pending_.find("\r\n")) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        if (!line.empty()) {
            handle(line);
        }
    }
}

void TslReaderPeer::handle(const std::string& line) {
    commands_.push_back(line);
    std::string text = answer(line);
    if (!splitAnswers || text.size() < 2) {
        write(text);
        return;
    }
    // The second piece comes in a later turn of the main queue.
    const size_t half = text.size() / 2;
    write(text.substr(0, half));
    // The queued block may outlive this object, so it holds only a weak pointer to alive_ and
    // drops the second piece once the peer is gone.
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main()->async([this, alive, rest = text.substr(half)] {
        if (alive.lock()) {
            write(rest);
        }
    });
}

// The pointer leads into tags_ and holds only until that vector changes. Null means that no tag
// has the EPC given with "-sd".
TslReaderPeer::Tag* TslReaderPeer::tagFor(const std::string& line) {
    const auto epc = tsl_reader_peer_detail::option(line, "-sd");
    for (auto& tag : tags_) {
        if (tag.epc == epc) {
            return &tag;
        }
    }
    return nullptr;
}

std::string TslReaderPeer::answer(const std::string& line) {
    namespace detail = tsl_reader_peer_detail;
    std::string text = "CS:" + line + "\r\n";
    // Scripted answers come before failures, and using one leaves the queued failures for later
    // commands. The extra CR LF adds the blank line that closes an answer.
    if (!scriptedAnswers_.empty()) {
        text += scriptedAnswers_.front() + "\r\n";
        scriptedAnswers_.pop_front();
        return text;
    }
    if (!failures_.empty()) {
        auto [code, message] = failures_.front();
        failures_.pop_front();
        if (!message.empty()) {
            text += "ME:" + message + "\r\n";
        }
        return text + "ER:" + code + "\r\n\r\n";
    }
    if (line.starts_with(".vr")) {
        text += "MF:TSL\r\nUF:" + unitFirmware + "\r\nRF:" + radioFirmware + "\r\n";
    } else if (line.starts_with(".iv")) {
        if (tags_.empty()) {
            return text + "ER:005\r\n\r\n";
        }
        for (const auto& tag : tags_) {
            text += "EP:" + tag.epc + "\r\nRI:" + tag.rssi + "\r\n";
        }
    } else if (line.starts_with(".bc")) {
        if (!barcode) {
            return text + "ER:006\r\n\r\n";
        }
        text += "BC:" + *barcode + "\r\n";
    } else if (line.starts_with(".rd")) {
        Tag* tag = tagFor(line);
        if (!tag) {
            return text + "ER:005\r\n\r\n";
        }
        // The tag is looked up first, so a read of an unknown tag does not use up a queued read
        // failure.
        if (!readFailures_.empty()) {
            const auto code = readFailures_.front();
            readFailures_.pop_front();
            return text + "EB:" + code + "\r\nER:004\r\n\r\n";
        }
        const bool user = detail::option(line, "-db") == "usr";
        const std::string& memory = user ? tag->user : tag->tid;
        // Offsets and lengths arrive as hex word counts and each word is four digits: "-do 0002"
        // starts at digit 8. An offset past the end reads as empty, and a read reaching past it is
        // cut short.
        const auto offset = static_cast<size_t>(detail::hexNumber(detail::option(line, "-do")) * 4);
        const auto length = static_cast<size_t>(detail::hexNumber(detail::option(line, "-dl")) * 4);
        text += "EP:" + tag->epc + "\r\nRD:" + (offset < memory.size() ? memory.substr(offset, length) : "") + "\r\n";
    } else if (line.starts_with(".wr")) {
        Tag* tag = tagFor(line);
        if (!tag) {
            return text + "ER:005\r\n\r\n";
        }
        const auto offset = static_cast<size_t>(detail::hexNumber(detail::option(line, "-do")) * 4);
        const auto data = detail::option(line, "-da");
        // Memory grows with zeros to fit the write. With user memory "1111", "-do 2" and "-da
        // ABCD", the offset is 8 and the size becomes 12, giving "11110000ABCD".
        if (tag->user.size() < offset + data.size()) {
            tag->user.resize(offset + data.size(), '0');
        }
        // Writes go to user memory whatever bank the command names.
        tag->user.replace(offset, data.size(), data);
    } else if (!line.starts_with(".sa") && !line.starts_with(".sp")) {
        return text + "ER:001\r\n\r\n";
    }
    return text + "OK:\r\n\r\n";
}

}  // namespace tovo::peers
