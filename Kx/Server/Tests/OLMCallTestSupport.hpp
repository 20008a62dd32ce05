#pragma once

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/Tests/OLMServerTestSupport.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerDecoding.hpp"
#include "Kx/Server/Tests/Peer/ServicePeerReplies.hpp"

#include <functional>
#include <optional>
#include <string>

namespace kx::testing {

// The peer as the server and an account login ("lena@example.com", "pw"),
// taken away again at the end.
class OLMCallPeerFixture : public KxServerPeerFixture {
public:
    OLMCallPeerFixture() {
        OLMServerManager::defaultManager().setLoginInfo(
            OLMServerManager::LoginInfo::olmAccount("lena@example.com", "pw"));
    }
    ~OLMCallPeerFixture() { OLMServerManager::defaultManager().setLoginInfo(std::nullopt); }

    // Runs one call with a completion and waits for its single outcome.
    template <class T>
    std::optional<platform::Result<T>> outcomeOf(const std::function<void(OLMCompletion<T>)>& call) {
        std::optional<platform::Result<T>> outcome;
        int calls = 0;
        call([&](platform::Result<T> result) {
            ++calls;
            outcome = std::move(result);
        });
        waitFor([&] { return outcome.has_value(); });
        platform::testing::settle();
        return calls == 1 ? outcome : std::nullopt;
    }

    // The parameters of the only request, with the login fields checked and
    // taken out of the list at `loginAt`.
    std::vector<platform::Value> paramsWithoutLogin(size_t loginAt = 1) {
        const auto requests = peer.requests();
        if (requests.size() != 1) return {};
        auto params = requests.front().methodCallParams();
        if (params.size() < loginAt + 2) return {};
        EXPECT_EQ(servicePeerPlain(params[loginAt]), "lena@example.com");
        EXPECT_EQ(servicePeerPlain(params[loginAt + 1]), "pw");
        params.erase(params.begin() + static_cast<std::ptrdiff_t>(loginAt),
                     params.begin() + static_cast<std::ptrdiff_t>(loginAt + 2));
        return params;
    }
};

inline std::string olmCallB64(std::string_view text) { return carrowin::base64(text); }

} // namespace kx::testing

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
