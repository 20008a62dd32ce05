#pragma once

#include "Kx/Server/Tests/OLMServerTestSupport.hpp"

#include <expected>
#include <optional>
#include <vector>

namespace kx::testing {

// The peer fixture under an account login ("a@b.c", "pw") for the test; the
// login from before comes back afterwards.
class KxServerCallFixture : public KxServerPeerFixture {
public:
    KxServerCallFixture() : saved_(OLMServerManager::defaultManager().loginInfo()) { account(); }
    ~KxServerCallFixture() { OLMServerManager::defaultManager().setLoginInfo(saved_); }

    void account() {
        OLMServerManager::defaultManager().setLoginInfo(OLMServerManager::LoginInfo::olmAccount("a@b.c", "pw"));
    }
    // Base64 of the fields: "Nw==", "YUBiLmM=", "ZA==".
    void roster() {
        OLMServerManager::defaultManager().setLoginInfo(OLMServerManager::LoginInfo::rosterMember("7", "a@b.c", "d"));
    }

    // Runs a call that takes a completion and waits for its result.
    template <class R, class Call>
    R completion(Call call) {
        std::optional<R> outcome;
        call([&](R result) { outcome = std::move(result); });
        waitFor([&] { return outcome.has_value(); });
        return outcome ? std::move(*outcome) : R(std::unexpected(platform::Error("no completion", 0)));
    }

    // The parameters of the last request, none before the first.
    std::vector<platform::Value> lastParams() {
        const auto requests = peer.requests();
        return requests.empty() ? std::vector<platform::Value>{} : requests.back().methodCallParams();
    }

private:
    std::optional<OLMServerManager::LoginInfo> saved_;
};

} // namespace kx::testing
