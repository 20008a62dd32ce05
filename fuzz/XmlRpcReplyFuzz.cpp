// Replies of the cloud service: any bytes read as a value, an error or
// nothing, and the log form of the reply never shows a masked setting.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/Server/SecretMask.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCResponse.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

BRINDLE_FUZZ_TARGET(xmlrpc_reply)(const uint8_t* bytes, size_t size) {
    const platform::Data data(bytes, size);
    const kx::KxXMLRPCResponse response(data);
    (void)response.faultCode();
    (void)response.faultString();
    const auto masked = kx::SecretMask::masked(response.description());
    if (masked.find("<name>PIN</name><value>1234</value>") != std::string::npos) std::abort();
    return 0;
}
