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
    // A comment after the last tag changes nothing, but sends the reply
    // through the document tree instead of the one-pass reader: both must
    // read it alike.
    if (size > 0 && bytes[size - 1] == '>') {
        auto commented = data;
        commented.append(std::string_view("<!---->"));
        const kx::KxXMLRPCResponse again(commented);
        if (again.isFault() != response.isFault() || again.parsed().has_value() != response.parsed().has_value() ||
            (response.parsed() && *again.parsed() != *response.parsed())) {
            std::abort();
        }
    }
    return 0;
}
