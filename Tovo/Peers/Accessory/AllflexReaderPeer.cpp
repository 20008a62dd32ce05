/*
 * Simulates a reader that picks out identification requests from the host's byte stream and,
 * depending on its model, answers them through the base class.
 */
#include "Tovo/Peers/Accessory/AllflexReaderPeer.hpp"

namespace tovo::peers {

std::string_view AllflexReaderPeer::protocol(Model model) {
    return model == Model::gprPlus ? "com.allflex-europe.gprplus_110" : "com.allflex-europe.lpr";
}

AllflexReaderPeer::AllflexReaderPeer(std::shared_ptr<platform::SimulatedAccessoryStack> stack, uint32_t connectionId,
                                     Model model, std::string serialNumber)
    : AccessoryPeer(std::move(stack), platform::Accessory{.connectionId = connectionId,
                                                          .name = model == Model::gprPlus ? "GPR+" : "LPR",
                                                          .manufacturer = "Allflex",
                                                          .modelNumber = model == Model::gprPlus ? "GPR+" : "LPR",
                                                          .serialNumber = std::move(serialNumber),
                                                          .protocolStrings = {std::string(protocol(model))}}),
      model_(model) {}

void AllflexReaderPeer::receivedBytes(const platform::Data& bytes) {
    pending_.append(bytes);
    const auto request = platform::Data::fromString("id\r\n");
    // A request may arrive in pieces: "i" stays in pending_ until "d", CR, LF completes it. One
    // delivery may also hold several requests, each answered in turn.
    while (auto found = pending_.range(request)) {
        const auto end = static_cast<int64_t>(found->upperBound);
        // Drops the request and anything before it. This happens even when no answer is due, or
        // the loop would find the same request again.
        pending_ = pending_.subdata(end, static_cast<int64_t>(pending_.size()) - end);
        if (model_ == Model::gprPlus && answersIdentification) {
            send(platform::Data::fromString("id\r\r\n" + identification + "\r\n"));
        }
    }
}

}  // namespace tovo::peers
