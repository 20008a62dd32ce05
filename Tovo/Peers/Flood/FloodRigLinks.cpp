/*
 * Helpers the rigs share: large floods go to a link in bounded pieces, with the main queue settled
 * between them.
 */
#include "Tovo/Peers/Flood/FloodRigLinks.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"

#include <algorithm>

namespace tovo::peers::flood_rig_detail {

using platform::Data;
using platform::Result;
namespace dt = platform::testing;

Result<void> failure(std::string text) {
    return std::unexpected(platform::Error("flood rig", 0, std::move(text)));
}

// The last piece is whatever remains: 150000 bytes go as 65536, 65536 and 18928. With no bytes,
// neither sendPiece nor watch runs.
void sendInPieces(const Data& bytes, const std::function<void(const Data&)>& sendPiece,
                  const std::function<void()>& watch) {
    constexpr size_t piece = 64 * 1024;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        sendPiece(bytes.subdata(static_cast<int64_t>(at), static_cast<int64_t>(std::min(piece, bytes.size() - at))));
        dt::settle();
        if (watch) {
            watch();
        }
    }
}

Data text(std::string_view bytes) {
    return Data::fromString(bytes);
}

}  // namespace tovo::peers::flood_rig_detail
