/*
 * Times a download of the same 4 MiB reply in two ways, through the server manager's operation
 * pipeline and through bare libcurl, and sets one figure against the other. Both benchmarks use
 * the one test peer that peer() builds on its first call; that call also points the pipeline at
 * the peer, so it has to come before the first request. A round whose byte count is not the full
 * reply is reported as an error.
 */
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/OLMServerRequest.hpp"
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace server_bench {
namespace {

constexpr size_t kReplyBytes = 4 * 1024 * 1024;

// One object serves one round. Either handler sets done, so a failed request ends the wait in
// BM_pipeline as well; received is then still 0 if no data came, and the size check there catches
// it.
class DownloadOperation : public kx::OLMServerOperation {
public:
    // The constructor is private, which std::make_shared could not reach.
    static std::shared_ptr<DownloadOperation> create() {
        return std::shared_ptr<DownloadOperation>(new DownloadOperation());
    }
    bool requiresLoginInfo() const override { return false; }
    void parseServerResponse(const std::optional<kx::ServerValue>& response) override {
        const auto* bytes = response ? response->data() : nullptr;
        received = bytes ? bytes->size() : 0;
    }
    size_t received = 0;
    bool done = false;

private:
    DownloadOperation() : OLMServerOperation("quillbox.download", kx::AcceptType::binary) {
        setSuccessHandler([this] { done = true; });
        setFailureHandler([this](const platform::Error&) { done = true; });
    }
};

kx::testing::ServicePeer& peer() {
    // The pointer is never deleted, so the peer lasts until the process ends.
    static auto* shared = [] {
        auto* made = new kx::testing::ServicePeer();
        // Bytes that are not text, as a downloaded file is.
        std::string body(kReplyBytes, '\0');
        // The top bit is set in every byte: index 0 gives 0x80, index 1 gives 0x87. None is ASCII,
        // and a text that starts with 0x80 is not valid UTF-8.
        for (size_t index = 0; index < body.size(); ++index) body[index] = static_cast<char>(0x80 | (index * 7));
        made->replyWith(200, body);
        kx::OLMServerRequest::setCertificateAuthorityFile(kx::testing::TestCertificates::shared().caFile().string());
        kx::OLMServerManager::defaultManager().setBaseServerURL(made->baseURL());
        return made;
    }();
    return *shared;
}

void BM_pipeline(benchmark::State& state) {
    // Called before the loop for its side effects, so that building the peer is not timed.
    peer();
    for (auto _ : state) {
        auto operation = DownloadOperation::create();
        kx::OLMServerManager::defaultManager().execute(operation);
        platform::testing::runMainQueueUntil([&] { return operation->done; }, 30.0);
        if (operation->received != kReplyBytes) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReplyBytes));
}

// libcurl takes any other return value than the full chunk size as a failed write and ends the
// transfer.
size_t appendTo(char* bytes, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(bytes, size * count);
    return size * count;
}

void BM_bareCurl(benchmark::State& state) {
    const auto url = peer().baseURL() + "upload_quillsheet.php";
    const auto ca = kx::testing::TestCertificates::shared().caFile().string();
    for (auto _ : state) {
        std::string body;
        // A new handle has no open connection to reuse, so each round pays for its own.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
        // The empty body still makes this a POST; without the option libcurl would send a GET.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendTo);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (body.size() != kReplyBytes) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReplyBytes));
}

BENCHMARK(BM_pipeline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bareCurl)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace server_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    // UseRealTime adds "/real_time" to the reported names, so it belongs in these too.
    reporter.compare("BM_pipeline/real_time", "BM_bareCurl/real_time", 1.5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
