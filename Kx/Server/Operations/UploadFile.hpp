/*
 * Declares two operations that upload bytes as the raw request body and describe them in header
 * fields. Both keep the content in memory from create until the operation is destroyed. They
 * differ in field prefix and in what may be added: the database form takes a list of caller
 * fields, the file form a type and an optional version and event id.
 */
#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Platform/Core/Data.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kx {

// A database file as the raw body; its arguments travel in "Qbx-" fields.
class UploadDatabaseOperation : public OLMServerOperation {
public:
    static std::shared_ptr<UploadDatabaseOperation> create(std::string filename, platform::Data content,
                                                           HeaderFields headers);
    // Throws if no login is available and hidePasswordValue is false.
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    std::optional<platform::Data> body(bool hidePasswordValue) override;

private:
    UploadDatabaseOperation(std::string filename, platform::Data content, HeaderFields headers);
    std::string filename_;
    platform::Data content_;
    // Merged last into the built fields, replacing those of the same name, login fields included.
    HeaderFields headers_;
};

// Any file as the raw body; its arguments travel in "Olm-" fields.
class UploadFileOperation : public OLMServerOperation {
public:
    static std::shared_ptr<UploadFileOperation> create(std::string filename, platform::Data content,
                                                       std::string filetype, std::optional<std::string> version,
                                                       std::optional<std::string> eventId);
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    std::optional<platform::Data> body(bool hidePasswordValue) override;
    std::string description() override;

private:
    UploadFileOperation(std::string filename, platform::Data content, std::string filetype,
                        std::optional<std::string> version, std::optional<std::string> eventId);
    std::string filename_;
    platform::Data content_;
    std::string filetype_;
    std::optional<std::string> version_;
    std::optional<std::string> eventId_;
};

} // namespace kx
