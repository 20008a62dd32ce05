// What one large cloud reply costs the application, through the whole
// request path: the reply comes from the loopback service peer, the client
// reads it, logs it and hands the result to an operation on the main queue.
// Per reply it reports:
//   peak_x       growth of the resident memory at its peak, over the reply's
//                size (target: at most 3);
//   longest_ms   the longest run of the main queue while the reply was under
//                way, an upper bound of its longest single block (target:
//                at most 100 ms);
//   log_KB       what the log folder grew by.
// The peer runs in a process of its own (this executable started with
// --serve), so that only the client's memory is measured, and so does each
// row (started with --one-row and a filter of its name), so that none
// finds the heap as an earlier one left it.
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/OLMServerRequest.hpp"
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "bench/QuietStdout.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace reply_footprint_bench {
namespace {

enum class Kind {
    manyValues,
    oneBase64,
    notXml,
    fault,
    errorText,
    treeShapes,
    byteOrderMark,
    processingInstructions,
    unknownElements,
    longEncodingName
};

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::manyValues: return "many_values";
    case Kind::oneBase64: return "one_base64";
    case Kind::notXml: return "not_xml";
    case Kind::fault: return "fault";
    case Kind::errorText: return "error_text";
    case Kind::treeShapes: return "tree_shapes";
    case Kind::byteOrderMark: return "byte_order_mark";
    case Kind::processingInstructions: return "processing_instructions";
    case Kind::unknownElements: return "unknown_elements";
    case Kind::longEncodingName: return "long_encoding_name";
    }
    return "";
}

// A server's long error text: lines of a trace, a setting with a secret
// first.
void appendTrace(std::string& out, size_t bytes) {
    out += "{&quot;PIN&quot;:&quot;975312&quot;} ";
    for (size_t line = 0; out.size() < bytes; ++line) {
        out += "Traceback line " + std::to_string(line) + ": in handler, reading the roster of site 42\n";
    }
}

// The file list of many_values, its entry number `index`.
std::string fileEntry(size_t index) {
    const auto number = std::to_string(index);
    return "<value><struct><member><name>fileName</name><value><string>Roster-" + number +
           ".zip</string></value></member><member><name>fileSize</name><value><int>" + number +
           "</int></value></member><member><name>modificationDate</name><value><string>2026-01-02 "
           "03:04:05</string></value></member><member><name>md5</name><value><string>"
           "0cc175b9c0f1b6a8831399e269772661</string></value></member></struct></value>";
}

// A reply of about `bytes` bytes of the kind.
std::string makeReply(Kind kind, size_t bytes) {
    std::string out;
    out.reserve(bytes + 4096);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param><value>";
    const std::string tail = "</value></param></params></methodResponse>";
    switch (kind) {
    case Kind::manyValues:
        // A file list: a struct of four small members per file.
        out = head + "<array><data>";
        for (size_t index = 0; out.size() < bytes; ++index) out += fileEntry(index);
        out += "</data></array>" + tail;
        break;
    case Kind::oneBase64: {
        // A zipped database in a batch download: a struct with its name
        // and its bytes in base64.
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        out = head + "<array><data><value><struct><member><name>fileName</name><value><string>Roster.zip"
                     "</string></value></member><member><name>data</name><value><base64>";
        const auto end = "</base64></value></member></struct></value></data></array>" + tail;
        const size_t groups = (bytes - std::min(bytes, out.size() + end.size())) / 4;
        for (size_t group = 0; group < groups * 4; ++group) out += kAlphabet[(group * 7 + group / 64) % 64];
        out += end;
        break;
    }
    case Kind::fault:
        // A fault whose text is a long trace of the service.
        out = "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name>"
              "<value><int>4</int></value></member><member><name>faultString</name><value><string>";
        appendTrace(out, bytes);
        out += "</string></value></member></struct></value></fault></methodResponse>";
        break;
    case Kind::errorText:
        out = head + "<string>Error: ";
        appendTrace(out, bytes);
        out += "</string>" + tail;
        break;
    case Kind::treeShapes:
        // A valid file list in the shapes that a reader without a document
        // tree must know as well: attributes, CDATA, comments, and values
        // nested past 64 deep.
        out = "<?xml version=\"1.0\"?>\n<methodResponse><params><param "
              "index=\"1\"><value><array><data>";
        for (int level = 0; level < 70; ++level) out += "<value><array><data>";
        for (int level = 0; level < 70; ++level) out += "</data></array></value>";
        for (size_t index = 0; out.size() < bytes; ++index) {
            out += index % 100 == 0 ? "<value><string><![CDATA[Roster <" + std::to_string(index) + ">.zip]]></string></value>"
                                    : fileEntry(index);
            if (index % 1000 == 0) out += "<!-- page " + std::to_string(index / 1000) + " -->";
        }
        out += "</data></array></value></param></params></methodResponse>\n<!-- served by the test peer -->\n";
        break;
    case Kind::byteOrderMark:
        // The file list after a UTF-8 byte-order mark, as some servers
        // write every text.
        out = "\xEF\xBB\xBF" + makeReply(Kind::manyValues, bytes - 3);
        break;
    case Kind::processingInstructions:
        // The file list with processing instructions before it and in it.
        out = "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"reply.css\"?><methodResponse><params><param>"
              "<value><array><data>";
        for (size_t index = 0; out.size() < bytes; ++index) {
            out += fileEntry(index);
            if (index % 1000 == 0) out += "<?page " + std::to_string(index / 1000) + "?>";
        }
        out += "</data></array>" + tail + "<?served by=\"test peer\"?>";
        break;
    case Kind::unknownElements:
        // The file list with elements that XML-RPC does not name in the
        // array and in its structs, values grouped inside some of them.
        out = head + "<array><data>";
        for (size_t index = 0; out.size() < bytes; ++index) {
            if (index % 100 == 0) {
                out += "<page n=\"" + std::to_string(index / 100) + "\"/><group>" + fileEntry(index) + "</group>";
            } else {
                auto entry = fileEntry(index);
                entry.insert(entry.find("<struct>") + 8, "<note>listed</note>");
                out += entry;
            }
        }
        out += "</data></array>" + tail;
        break;
    case Kind::longEncodingName: {
        // A declaration whose encoding's name is 20 MB (or most of a
        // shorter reply), before a file list.
        const size_t nameLength = std::min<size_t>(20'000'000, bytes - bytes / 10);
        out = "<?xml version=\"1.0\" encoding=\"" + std::string(nameLength, 'E') + "\"?>";
        out += makeReply(Kind::manyValues, bytes - std::min(bytes, out.size())).substr(std::strlen(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        break;
    }
    case Kind::notXml:
        // An error page of a proxy in front of the service.
        out = "<html><head><title>502 Bad Gateway</title></head><body>\n";
        while (out.size() < bytes) out += "<p>upstream sent an invalid header while reading the response</p>\n";
        break;
    }
    return out;
}

// --serve <kind> <bytes>: the peer's side. Prints the CA file and the base
// URL, then serves until its standard input closes.
int serve(Kind kind, size_t bytes) {
    kx::testing::ServicePeer peer;
    peer.replyWith(200, makeReply(kind, bytes));
    std::printf("%s\n%s\n", kx::testing::TestCertificates::shared().caFile().c_str(), peer.baseURL().c_str());
    std::fflush(stdout);
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return 0;
}

struct Peer {
    pid_t pid = -1;
    int input = -1;
    std::string caFile;
    std::string baseURL;
};

Peer startPeer(Kind kind, size_t bytes) {
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toPeer[0], STDIN_FILENO);
        ::dup2(fromPeer[1], STDOUT_FILENO);
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        const auto kindText = std::to_string(static_cast<int>(kind));
        const auto bytesText = std::to_string(bytes);
        ::execl("/proc/self/exe", "reply_footprint_peer", "--serve", kindText.c_str(), bytesText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    Peer peer{pid, toPeer[1], {}, {}};
    std::string text;
    char buffer[512];
    while (std::count(text.begin(), text.end(), '\n') < 2) {
        const auto count = ::read(fromPeer[0], buffer, sizeof(buffer));
        if (count <= 0) std::abort();
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fromPeer[0]);
    const auto newline = text.find('\n');
    peer.caFile = text.substr(0, newline);
    peer.baseURL = text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1);
    return peer;
}

void stopPeer(Peer& peer) {
    ::close(peer.input);
    int status = 0;
    ::waitpid(peer.pid, &status, 0);
}

// Reads the reply as an operation that takes a list of files or a file
// would: it looks at the value and keeps nothing.
class ReplyOperation : public kx::OLMServerOperation {
public:
    static std::shared_ptr<ReplyOperation> create() {
        return std::shared_ptr<ReplyOperation>(new ReplyOperation());
    }
    bool requiresLoginInfo() const override { return false; }
    void parseServerResponse(const std::optional<kx::ServerValue>& response) override {
        const auto list = response ? response->elements() : kx::ServerValue::Elements();
        if (list.empty()) return;
        entries = list.size();
        // The file of a batch download, looked at without copying its
        // bytes: what an operation does with them is its own cost.
        if (const auto file = list[0].member("data"); file && file->data() != nullptr) {
            entries = file->data()->size();
        }
    }
    size_t entries = 0;
    bool succeeded = false;
    bool done = false;

private:
    ReplyOperation() : OLMServerOperation("quillbox.fileList", kx::AcceptType::xml) {
        setSuccessHandler([this] { succeeded = done = true; });
        setFailureHandler([this](const platform::Error&) { done = true; });
    }
};

size_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

uint64_t folderBytes(const std::filesystem::path& folder) {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

std::filesystem::path logFolder() {
    static const auto folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("reply-footprint-logs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        kx::setSharedLogger(std::make_shared<kx::SimpleLogger>(made));
        return made;
    }();
    return folder;
}

void BM_reply(benchmark::State& state, Kind kind, size_t megabytes) {
    const size_t bytes = megabytes * 1000 * 1000;
    const auto folder = logFolder();
    auto main = platform::DispatchQueue::main();
    // The process's first requests also start the client (the TLS library,
    // the queues' threads and their heaps, the log file), which the first
    // row would count as its reply's: the first takes some 8 MB beyond its
    // reply, the second still a little. Two go first, unmeasured, with a
    // reply of 1 MB of the kind: one of the row's size would leave the
    // memory that the row then needs already in the process.
    static bool started = false;
    if (!started) {
        started = true;
        auto warming = startPeer(kind, 1000 * 1000);
        kx::OLMServerRequest::setCertificateAuthorityFile(warming.caFile);
        kx::OLMServerManager::defaultManager().setBaseServerURL(warming.baseURL);
        const QuietStdout quiet;
        for (int request = 0; request < 2; ++request) {
            auto operation = ReplyOperation::create();
            kx::OLMServerManager::defaultManager().execute(operation);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!operation->done && std::chrono::steady_clock::now() < deadline) {
                pollfd watched{main->wakeupFd(), POLLIN, 0};
                ::poll(&watched, 1, 10);
                main->drain();
            }
        }
        stopPeer(warming);
    }
    auto peer = startPeer(kind, bytes);
    kx::OLMServerRequest::setCertificateAuthorityFile(peer.caFile);
    kx::OLMServerManager::defaultManager().setBaseServerURL(peer.baseURL);
    for (auto _ : state) {
        std::optional<QuietStdout> quiet(std::in_place);
        kx::sharedLogger()->flushCurrentFile();
        const auto logBefore = folderBytes(folder);
        ::malloc_trim(0);
        const auto residentBefore = statusKilobytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";

        auto operation = ReplyOperation::create();
        kx::OLMServerManager::defaultManager().execute(operation);
        double longest = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!operation->done && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{main->wakeupFd(), POLLIN, 0};
            ::poll(&watched, 1, 10);
            const auto started = std::chrono::steady_clock::now();
            main->drain();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        // What the request leaves to the queues after the handler ran.
        for (int round = 0; round < 100; ++round) {
            const auto started = std::chrono::steady_clock::now();
            main->drain();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            ::usleep(1000);
        }
        const bool done = operation->done;
        const bool succeeded = operation->succeeded;
        const size_t entries = operation->entries;
        operation.reset();
        const auto peak = statusKilobytes("VmHWM");
        kx::sharedLogger()->flushCurrentFile();
        const auto logAfter = folderBytes(folder);
        quiet.reset();

        if (!done) state.SkipWithError("no answer within five minutes");
        const bool refused =
            kind == Kind::notXml || kind == Kind::fault || kind == Kind::errorText || kind == Kind::longEncodingName;
        const bool expectedOutcome = refused ? !succeeded : succeeded && entries > 1000;
        if (!expectedOutcome) state.SkipWithError("the reply was not handled as expected");
        state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
        state.counters["peak_x"] =
            static_cast<double>(peak > residentBefore ? peak - residentBefore : 0) * 1024.0 / static_cast<double>(bytes);
        state.counters["longest_ms"] = longest * 1000.0;
        state.counters["log_KB"] = static_cast<double>(logAfter - logBefore) / 1024.0;
    }
    stopPeer(peer);
}

} // namespace
} // namespace reply_footprint_bench

namespace reply_footprint_bench {
namespace {

// Runs every row whose name the --benchmark_filter argument (if any)
// matches in a process of its own: this executable again, with the other
// arguments, --one-row and a filter of that row alone.
int runEachRowAlone(int argc, char** argv, const std::vector<std::string>& rows) {
    std::optional<std::regex> filter;
    std::vector<std::string> passed;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument.starts_with("--benchmark_filter=")) {
            filter.emplace(argument.substr(std::strlen("--benchmark_filter=")));
        } else {
            passed.push_back(argument);
        }
    }
    int status = 0;
    for (const auto& row : rows) {
        if (filter && !std::regex_search(row, *filter)) continue;
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<std::string> arguments = {"server_reply_footprint_bench", "--one-row",
                                                  "--benchmark_filter=^" + row + "/"};
            arguments.insert(arguments.end(), passed.begin(), passed.end());
            std::vector<char*> pointers;
            for (auto& argument : arguments) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            ::execv("/proc/self/exe", pointers.data());
            ::_exit(127);
        }
        int childStatus = 0;
        ::waitpid(pid, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
    }
    return status;
}

} // namespace
} // namespace reply_footprint_bench

int main(int argc, char** argv) {
    using namespace reply_footprint_bench;
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
        return serve(static_cast<Kind>(std::atoi(argv[2])), std::strtoull(argv[3], nullptr, 10));
    }
    bool oneRow = false;
    std::vector<char*> arguments;
    for (int index = 0; index < argc; ++index) {
        if (std::strcmp(argv[index], "--one-row") == 0) {
            oneRow = true;
        } else {
            arguments.push_back(argv[index]);
        }
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    std::vector<std::string> rows;
    for (const auto kind :
         {Kind::manyValues, Kind::oneBase64, Kind::notXml, Kind::fault, Kind::errorText, Kind::treeShapes,
          Kind::byteOrderMark, Kind::processingInstructions, Kind::unknownElements, Kind::longEncodingName}) {
        for (const size_t megabytes : {1, 23, 100}) {
            rows.push_back(std::string("BM_reply/") + kindName(kind) + "/" + std::to_string(megabytes) + "MB");
            if (!oneRow) continue;
            benchmark::RegisterBenchmark(
                rows.back().c_str(),
                [kind, megabytes](benchmark::State& state) { BM_reply(state, kind, megabytes); })
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (!oneRow) return runEachRowAlone(argc, argv, rows);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(logFolder());
    return 0;
}
