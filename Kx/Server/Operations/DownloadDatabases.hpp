/*
 * Declares the server calls that list and fetch database files, read one file's content, report a
 * downloaded entry and obtain grids. Each class supplies its arguments through getParams, and
 * those that keep a reply override parseServerResponse or storeServerResponse. Constructors are
 * private or protected, so instances come from the static create functions, which hand out shared
 * pointers.
 */
#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/OlmDatabaseInfo.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

using OlmDatabaseInfoList = std::vector<std::shared_ptr<OlmDatabaseInfo>>;

// The service's list of database files for one protocol version.
class GetFileListOperation : public OLMServerOperation {
public:
    static std::shared_ptr<GetFileListOperation> create(std::string forceDownload, std::string version,
                                                        std::optional<std::string> deviceId);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    std::string forceDownload;
    std::string version;
    std::optional<std::string> deviceId;
    // An optional, so that a missing list can be told apart from a list with no entries.
    std::optional<OlmDatabaseInfoList> filelist;

private:
    GetFileListOperation(std::string forceDownload, std::string version, std::optional<std::string> deviceId);
};

// The list of the files of one type.
class GetFileListOperation6 : public OLMServerOperation {
public:
    static std::shared_ptr<GetFileListOperation6> create(std::string fileType);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    std::string fileType;
    std::optional<OlmDatabaseInfoList> filelist;

private:
    explicit GetFileListOperation6(std::string fileType);
};

// One database file, written to localFileURL.
class GetDatabaseOperation : public OLMServerOperation {
public:
    // The exact class, which the update check's cancellation goes by: the
    // attendance download derives from this one and must keep running.
    enum class Kind { database, todayAttendance };

    static std::shared_ptr<GetDatabaseOperation> create(std::string version, std::string databaseName,
                                                        bool changesOnly, std::optional<std::string> type,
                                                        std::filesystem::path localFileURL);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    // Overrides storeServerResponse where the list operations override parseServerResponse.
    // GetDatabaseOperation6 inherits this handling and declares only its own arguments.
    void storeServerResponse(const std::optional<ServerValue>& response) override;
    // Lets a holder of a base pointer tell the two classes apart without a dynamic cast.
    Kind kind() const { return kind_; }

    std::string version;
    std::string databaseName;
    bool changesOnly = false;
    std::optional<std::string> type;
    std::filesystem::path localFileURL;

protected:
    // Protected rather than private because GetDatabaseOperation6 has to construct its base
    // through it, stating a kind as it does so.
    GetDatabaseOperation(Kind kind, std::string version, std::string databaseName, bool changesOnly,
                         std::optional<std::string> type, std::filesystem::path localFileURL);

private:
    Kind kind_;
};

// The attendance database of the current day for an event.
class GetDatabaseOperation6 : public GetDatabaseOperation {
public:
    static std::shared_ptr<GetDatabaseOperation6> create(std::string eventId, std::filesystem::path localFileURL);
    // Replaces the inherited argument list, so a change to the base's getParams reaches this class
    // only if this override calls it.
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

    std::string eventId;

private:
    GetDatabaseOperation6(std::string eventId, std::filesystem::path localFileURL);
};

// A file's content as text.
class GetFileContentOperation : public OLMServerOperation {
public:
    static std::shared_ptr<GetFileContentOperation> create(std::string fileName, std::string fileType);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    std::string fileName;
    std::string fileType;
    // Unlike the lists above this is no optional, so the member itself carries no mark for a reply
    // that has not arrived.
    ServerText content;

private:
    GetFileContentOperation(std::string fileName, std::string fileType);
};

// Tells the service that an entry was downloaded.
class DownloadAckOperation : public OLMServerOperation {
public:
    static std::shared_ptr<DownloadAckOperation> create(std::shared_ptr<OlmDatabaseInfo> info);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

    // The pointer is const, which ties the operation to one entry for its lifetime. The entry
    // itself is shared and can still change through other holders.
    const std::shared_ptr<OlmDatabaseInfo> info;

private:
    explicit DownloadAckOperation(std::shared_ptr<OlmDatabaseInfo> info);
};

// Fetches a map address and a list of grids. Each is a separate optional, so one can be absent
// without the other, and the grids stay raw ServerValue elements for the reader of the field to
// interpret.
class GetGridListOperation : public OLMServerOperation {
public:
    static std::shared_ptr<GetGridListOperation> create();
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

    std::optional<ServerText> mapUrl;
    std::optional<std::vector<ServerValue>> grids;

private:
    GetGridListOperation();
};

} // namespace kx
