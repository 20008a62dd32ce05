/*
 * Declares two server operations that send a caller's pair of tables, plus the interface through
 * which those tables are read. Each operation comes from its create factory and shares ownership
 * of the data source, so the source stays alive for as long as the operation may read it. The
 * first form also carries a scanner serial, a sequence number and optional contact and note texts.
 * The second takes just a source and a name, and exposes a transaction id.
 */
#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One file attached to a product row.
struct SendMultimappingAttachment {
    std::string fileName;  // a name or a path; only its last component is sent
    std::string type;
    platform::Data data;
};

// The caller's two tables. Read on the manager's request queue when the body
// is built, and again for every description of the operation.
class SendMultimappingDataSource {
public:
    virtual ~SendMultimappingDataSource() = default;
    virtual std::optional<HeaderFields> headerFields() const = 0;
    virtual std::vector<std::string> columnNames() const = 0;
    // Counts and rows are fetched by separate calls, so a source that changes in between can give
    // a row set that no longer fits its count. Keep the contents fixed while an operation holds
    // the source.
    virtual int64_t rowCount() const = 0;
    virtual std::vector<std::string> row(int64_t index) const = 0;
    virtual std::vector<std::string> productColumnNames() const = 0;
    virtual int64_t productCount() const = 0;
    virtual std::vector<std::string> productRow(int64_t index) const = 0;
    virtual std::vector<SendMultimappingAttachment> productAttachments(int64_t index) const = 0;

protected:
    SendMultimappingDataSource() = default;
};

class SendMultimappingOperation : public OLMServerOperation {
public:
    // The constructor is private, so callers get the operation in a shared_ptr from the start.
    static std::shared_ptr<SendMultimappingOperation> create(std::shared_ptr<SendMultimappingDataSource> dataSource,
                                                             std::string name,
                                                             std::optional<std::string> scannerSerial,
                                                             int64_t seqNum, std::optional<std::string> email,
                                                             std::optional<std::string> notes,
                                                             std::optional<std::string> deviceName);
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

private:
    SendMultimappingOperation(std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name,
                              std::optional<std::string> scannerSerial, int64_t seqNum,
                              std::optional<std::string> email, std::optional<std::string> notes,
                              std::optional<std::string> deviceName);
    std::shared_ptr<SendMultimappingDataSource> dataSource_;
    std::string name_;
    std::optional<std::string> scannerSerial_;
    int64_t seqNum_;
    // Not a constructor parameter, unlike its neighbours: with no setter either, only the
    // operation's own code can fill it.
    std::string clientHash_;
    std::optional<std::string> email_;
    std::optional<std::string> notes_;
    std::optional<std::string> deviceName_;
};

class SendMultimappingHalvexOperation : public OLMServerOperation {
public:
    static std::shared_ptr<SendMultimappingHalvexOperation> create(
        std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name);
    std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue) override;
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    // Returns a reference into the operation, so copy the value if it has to outlive the
    // operation. Before anything is stored it is a default ServerText.
    const ServerText& transactionID() const { return transactionID_; }

private:
    SendMultimappingHalvexOperation(std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name);
    std::shared_ptr<SendMultimappingDataSource> dataSource_;
    std::string name_;
    ServerText transactionID_;
};

} // namespace kx
