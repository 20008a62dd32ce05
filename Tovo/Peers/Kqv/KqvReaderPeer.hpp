#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Tovo/Peers/Scripted/PeerSends.hpp"
#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// The maker's KQV UHF reader as a simulated RFCOMM device, or without a link
// through receive(): it answers every command of its attribute-value-pair
// protocol, reports its tags while a continuous inventory runs, and keeps
// its tags' memory. Main queue.
class KqvReaderPeer {
public:
    struct Tag {
        std::string epc;
        platform::Data tid;
        platform::Data user;
    };

    explicit KqvReaderPeer(std::vector<Tag> tags, std::string name = "KQV-0042",
                           std::string address = "00:11:22:33:44:55");
    ~KqvReaderPeer();
    KqvReaderPeer(const KqvReaderPeer&) = delete;
    KqvReaderPeer& operator=(const KqvReaderPeer&) = delete;

    // A tag report as the reader sends it unasked: a bare run of pairs that
    // ends with a result, without a header.
    static platform::Data report(const std::string& epc);

    const std::shared_ptr<platform::SimulatedRfcommDevice>& device() const { return device_; }
    // The reader's side without a link: the host's bytes in, what the reader
    // sends back out, one entry per send.
    std::vector<platform::Data> receive(const platform::Data& bytes);
    // Where the reader's unasked sends go while it plays without a link.
    std::function<void(const platform::Data&)> output;
    std::vector<Tag>& tags() { return tags_; }
    // What the host asked, in order: "abort" or the command's name.
    const std::vector<std::string>& received() const { return received_; }
    const std::vector<std::shared_ptr<WexMessage>>& commands() const { return commands_; }
    bool isInventoryRunning() const { return inventoryRunning_; }
    uint32_t power() const { return power_; }
    // Reports every tag once while a continuous inventory runs (the tests
    // say when).
    void reportTags();
    // Sends bytes as they are, as a reader with a fault on its line would.
    void sendRaw(const platform::Data& bytes) { answer(bytes); }

    std::string release = "2.1.7";
    std::string readerInfo = "KQV UHF";
    std::map<int64_t, bool> antennaStates{{0, true}};

    // Fault switches, each for the next command: an error result, no answer
    // at all, or a tag report ahead of the response in the same chunk.
    void failNext(AVPPacket::AVPResult result);
    void silenceNext();
    void notifyBeforeNextResponse();
    // A tag that passes the antenna while a continuous inventory runs: the
    // reader reports each passing tag once, one with each answer it sends
    // while the inventory runs: behind the answer that starts it, ahead of
    // any other (the abort's too). A framed report comes as a notification.
    void pass(std::string epc, bool framed);
    // A tag whose report was on its way as the next answer went out: it
    // comes right behind that answer, whichever it is (the abort's too).
    void reportBehindNextAnswer(std::string epc, bool framed);
    // The next send goes out in reads cut at these offsets into it (those
    // past its end are ignored); sends after it as chunkSize says.
    void cutNextSend(std::vector<size_t> offsets);
    // The next send stops after this many bytes: its rest is still on its
    // way when the host's next command comes, and goes out ahead of what
    // the reader sends then.
    void holdNextSendAfter(size_t count);
    // Answers go out in pieces of this many bytes (0: whole).
    size_t chunkSize = 0;

private:
    void written(const platform::Data& bytes);
    void process();
    void handle(const std::shared_ptr<WexMessage>& command);
    void answer(const platform::Data& bytes);
    platform::Data nextPassingReport();
    // The reports waiting behind the next answer, taken.
    platform::Data trailingReports();
    Tag* tagWith(const platform::Data& id);

    std::vector<Tag> tags_;
    std::shared_ptr<platform::SimulatedRfcommDevice> device_;
    struct Inbox {
        std::mutex mutex;
        platform::Data bytes;
    };
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    std::vector<std::string> received_;
    std::vector<std::shared_ptr<WexMessage>> commands_;
    bool inventoryRunning_ = false;
    uint32_t power_ = 0;
    std::optional<AVPPacket::AVPResult> nextFailure_;
    bool silenceNext_ = false;
    bool notifyNext_ = false;
    struct Passing {
        std::string epc;
        bool framed;
    };
    std::deque<Passing> passing_;
    std::vector<Passing> trailing_;
    std::vector<size_t> nextCuts_;
    std::optional<size_t> holdAfter_;
    platform::Data onItsWay_;
    PeerSends sends_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tovo::peers
