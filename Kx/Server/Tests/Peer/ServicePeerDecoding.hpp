#pragma once

#include "Kx/Server/Operations/PersistDataPair.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::testing {

// The service's side of the base64 layers, so that tests compare plain
// texts. Each reading is absent when the layer is not what the client must
// send (not a string, not standard base64, a struct of other members).

// The UTF-8 text whose base64 form `encoded` is.
std::optional<std::string> servicePeerPlain(std::string_view encoded);
std::optional<std::string> servicePeerPlain(const std::string& encoded);
std::optional<std::string> servicePeerPlain(const char* encoded);
std::optional<std::string> servicePeerPlain(const platform::Value& encoded);

// An array of {"header", "value"} structs, both members base64.
std::optional<PersistDataRecord> servicePeerRecord(const platform::Value& array);

struct ServicePeerAttachment {
    std::string fileName;
    std::string type;
    platform::Data data;
    friend bool operator==(const ServicePeerAttachment&, const ServicePeerAttachment&) = default;
};

// One table of a multimapping, every layer undone: [name, columns, rows]
// or, for the products, [name, columns, rows, attachments]. The joined
// texts are kept too, once decoded, to check the separators.
struct ServicePeerTable {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // Per product; an empty attachment text reads as an empty file name.
    std::vector<std::vector<ServicePeerAttachment>> attachments;
    std::string columnText;
    std::string rowText;
    std::optional<std::string> attachmentText;
};
std::optional<ServicePeerTable> servicePeerTable(const platform::Value& table);

} // namespace kx::testing
