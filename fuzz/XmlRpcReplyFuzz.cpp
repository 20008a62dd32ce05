// Replies of the cloud service: any bytes read as a value, an error or
// nothing, and the log form of the reply never shows a masked setting.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

BRINDLE_FUZZ_TARGET(xmlrpc_reply)(const uint8_t* bytes, size_t size) {
    const platform::Data data(bytes, size);
    const kx::KxXMLRPCResponse response(data);
    (void)response.faultCode();
    (void)response.faultString();
    const auto masked = kx::SecretMask::masked(response.description());
    if (masked.find("<name>PIN</name><value>1234</value>") != std::string::npos) std::abort();
    // Whatever quicker way the reader takes, it must tell what the document
    // tree alone tells, to the text of an error.
    {
        kx::KxXMLRPCParser quick(std::span<const uint8_t>(bytes, size));
        const auto quickResult = quick.parse();
        kx::KxXMLRPCParser tree(std::span<const uint8_t>(bytes, size));
        const auto treeResult = tree.parseThroughTree();
        if (quick.isFault() != tree.isFault() || quickResult.has_value() != treeResult.has_value() ||
            (quickResult ? *quickResult != *treeResult
                         : quickResult.error().description() != treeResult.error().description())) {
            std::abort();
        }
    }
    // A comment after the last tag changes nothing: the one-pass reader
    // reads it with the rest, and the reply's value and fault stay as they
    // were. One that holds a "--" is no XML, and a reply that was read is
    // refused with it as not well-formed, whichever way its rest was read.
    if (size > 0 && bytes[size - 1] == '>') {
        auto commented = data;
        commented.append(std::string_view("<!---->"));
        const kx::KxXMLRPCResponse again(commented);
        if (again.isFault() != response.isFault() || again.parsed().has_value() != response.parsed().has_value() ||
            (response.parsed() && *again.parsed() != *response.parsed())) {
            std::abort();
        }
        if (response.parsed()) {
            auto broken = data;
            broken.append(std::string_view("<!-- a--b -->"));
            kx::KxXMLRPCParser parser(std::span<const uint8_t>(broken.data(), broken.size()));
            const auto result = parser.parse();
            if (result || result.error().code() != kx::KxXMLRPCParser::notWellFormed) std::abort();
        }
    }
    return 0;
}
