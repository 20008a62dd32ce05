#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/PersistDataPair.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace kx {

class OLMServerRequest;
class OlmDatabaseInfo;
struct AttendeeStatus;
class UploadCheckinResponse;
class SendMultimappingDataSource;
struct OlmDeviceStatus;

// (last check-in, last check-out) of one attendance session.
using AttendanceTimes = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The process-wide client of the cloud service: checks the login, runs each
// operation's request and keeps it until it completes.
class OLMServerManager {
public:
    struct OlmAccount {
        std::string email;
        std::string password;
    };
    struct RosterMember {
        std::string orgId;
        std::string email;
        std::string deviceId;
    };
    class LoginInfo {
    public:
        static LoginInfo olmAccount(std::string email, std::string password) {
            return LoginInfo(OlmAccount{std::move(email), std::move(password)});
        }
        static LoginInfo rosterMember(std::string orgId, std::string email, std::string deviceId) {
            return LoginInfo(RosterMember{std::move(orgId), std::move(email), std::move(deviceId)});
        }
        const std::string& email() const;
        const std::variant<OlmAccount, RosterMember>& form() const { return form_; }

    private:
        explicit LoginInfo(std::variant<OlmAccount, RosterMember> form) : form_(std::move(form)) {}
        std::variant<OlmAccount, RosterMember> form_;
    };
    enum class ActionProfile { mobileGrid, mobileOrder, fernview };

    static OLMServerManager& defaultManager();
    virtual ~OLMServerManager() = default;

    // Deployment settings; tests point them at a local peer.
    static std::string liveURL();
    static std::string devURL();
    static std::string serviceDomain();
    static void setLiveURL(std::string url);
    static void setDevURL(std::string url);
    static void setServiceDomain(std::string domain);

    virtual std::optional<LoginInfo> loginInfo() const;
    virtual void setLoginInfo(std::optional<LoginInfo> info);
    virtual bool useRosterMemberLogin() const;
    virtual std::vector<std::string> getBase64LoginInfo(bool hidePasswordValue) const;
    virtual std::string baseServerURL() const;
    virtual void setBaseServerURL(std::string url);
    virtual std::string baseServerLabel() const;
    virtual bool downloadZippedDatabases() const;
    virtual void setDownloadZippedDatabases(bool value);
    virtual bool useOnlyMd5toCheckDB() const;
    virtual void setUseOnlyMd5toCheckDB(bool value);
    virtual void execute(std::shared_ptr<OLMServerOperation> operation);
    // The login check's failure, absent when the login will do.
    virtual std::optional<platform::Error> checkLoginInfo() const;

    // Attendance, persisted data and check-ins.
    static void getAttendeeStatus(const std::string& badgeId, OLMCompletion<std::vector<AttendeeStatus>> complete);
    static void getAttendeeStatus(const std::string& badgeId, const std::string& sessionId,
                                  OLMCompletion<AttendanceTimes> complete);
    // An empty session name means none.
    static void uploadPersistData(const std::string& scanHeader, const PersistDataRecord& content,
                                  const std::string& sessionName, OLMCompletion<void> complete);
    static platform::Task<void> uploadPersistData(const std::string& scanHeader, const PersistDataRecord& content,
                                                  const std::string& sessionName);
    static void uploadPersistData(const std::string& scanHeader, const std::vector<PersistDataRecord>& content,
                                  OLMCompletion<void> complete);
    static platform::Task<void> uploadPersistData(const std::string& scanHeader,
                                                  const std::vector<PersistDataRecord>& content);
    static void uploadNewEmployee(const PersistDataRecord& content, OLMCompletion<void> complete);
    static platform::Task<void> uploadNewEmployee(const PersistDataRecord& content);
    static platform::Task<void> updateEmployee(const PersistDataRecord& content);
    static void uploadCheckin(const PersistDataRecord& content, const std::string& sessionId,
                              const std::string& header, OLMCompletion<UploadCheckinResponse> complete);
    static platform::Task<UploadCheckinResponse> uploadCheckin(const PersistDataRecord& content,
                                                               const std::string& sessionId,
                                                               const std::string& header);
    // Named apart from the form above: a text literal would fit both.
    static void uploadCheckinBySessionName(const PersistDataRecord& content, const std::string& sessionName,
                                           const std::optional<std::string>& sessionID,
                                           OLMCompletion<UploadCheckinResponse> complete);
    static platform::Task<UploadCheckinResponse> uploadCheckinBySessionName(
        const PersistDataRecord& content, const std::string& sessionName,
        const std::optional<std::string>& sessionID);

    // Multimapping tables.
    static void sendMultimapping(const std::string& name, int64_t seqNum,
                                 const std::optional<std::string>& scannerSerial,
                                 const std::optional<std::string>& email, const std::optional<std::string>& notes,
                                 const std::optional<std::string>& deviceName,
                                 std::shared_ptr<SendMultimappingDataSource> dataSource,
                                 OLMCompletion<void> complete);
    static void sendHalvexTransaction(const std::string& name, std::shared_ptr<SendMultimappingDataSource> dataSource,
                                      OLMCompletion<std::string> complete);

    // Whole files as the request body.
    static void upload(const std::string& database, const std::filesystem::path& url,
                       const std::optional<HeaderFields>& headers, OLMCompletion<void> complete);
    static void uploadFile(const std::string& name, const std::optional<std::string>& version,
                           const std::optional<std::string>& filetype, const std::optional<std::string>& eventId,
                           const platform::Data& content, OLMCompletion<void> complete);
    static platform::Task<void> uploadFile(const std::string& name, const std::optional<std::string>& version,
                                           const std::optional<std::string>& filetype,
                                           const std::optional<std::string>& eventId, const platform::Data& content);

    // Which scanners this device has; without a completion the outcome goes
    // to nobody.
    static void sendDeviceStatus(const std::string& deviceId, const std::vector<OlmDeviceStatus>& scanners,
                                 OLMCompletion<void> complete = nullptr);

    // Sends the zipped log archive to the live server.
    static void uploadLog(const std::string& username, const std::string& password, const platform::Data& data,
                          std::function<void(std::expected<void, platform::Error>)> complete);

    using DatabaseList = std::vector<std::shared_ptr<OlmDatabaseInfo>>;
    // Bytes received so far and the announced length (-1 when none).
    using DownloadProgress = std::function<void(int64_t received, int64_t expected)>;
    using GridList = std::pair<std::optional<std::string>, std::optional<platform::Value::Array>>;

    // Single download operations.
    static void getDatabaseList(const std::string& version, bool forceDownload,
                                std::function<void(platform::Result<DatabaseList>)> complete);
    static void getFilesList(const std::string& type, std::function<void(platform::Result<DatabaseList>)> complete);
    static void downloadFileContent(const std::string& filename, const std::string& type,
                                    std::function<void(platform::Result<std::string>)> complete);
    static void download(const std::string& database, const std::string& version, bool changesOnly,
                         const std::optional<std::string>& type, const std::filesystem::path& localFileURL,
                         DownloadProgress progress, std::function<void(platform::Result<void>)> complete);
    static platform::Task<void> download(std::string database, std::string version, bool changesOnly,
                                         std::optional<std::string> type, std::filesystem::path localFileURL,
                                         DownloadProgress progress);
    static void downloadTodayAttendence(const std::string& eventId, const std::filesystem::path& localFileURL,
                                        DownloadProgress progress,
                                        std::function<void(platform::Result<void>)> complete);
    static platform::Task<void> downloadTodayAttendence(std::string eventId, std::filesystem::path localFileURL,
                                                        DownloadProgress progress);
    static void getGridList(std::function<void(platform::Result<GridList>)> complete);

    // The update check: the service's lists merged and sorted by file name,
    // and the entries that have a local copy judged against it.
    static void getDatabaseInfo(const std::vector<std::string>& versions, const std::optional<std::string>& deviceId,
                                std::function<void(platform::Result<DatabaseList>)> complete);
    static platform::Task<DatabaseList> getDatabaseInfo(std::vector<std::string> versions,
                                                        std::optional<std::string> deviceId);
    static void checkForServerUpdates(const std::vector<std::filesystem::path>& localFiles,
                                      const std::vector<std::string>& versions,
                                      const std::optional<std::string>& deviceId,
                                      std::function<void(platform::Result<DatabaseList>)> complete);
    // Three attempts, one second apart on the dispatch clock.
    static platform::Task<DatabaseList> checkForServerUpdates(std::vector<std::filesystem::path> localFiles,
                                                              std::vector<std::string> versions,
                                                              std::optional<std::string> deviceId);
    static void checkForServerCustomDBUpdates(const std::vector<std::filesystem::path>& localFiles,
                                              std::function<void(platform::Result<DatabaseList>)> complete);
    static platform::Task<DatabaseList> checkForServerCustomDBUpdates(std::vector<std::filesystem::path> localFiles);
    // Ends the running file-list and database requests (only those exact
    // kinds) with requestCancelled.
    static void cancelCheckForServerUpdates();

    // The batch download: one entry after another into each entry's tempUrl,
    // extracted when zipped, stamped; failures stay in the entries.
    static platform::Task<void> download(DatabaseList databases, std::string version, bool ack,
                                         std::function<void(double)> progress);
    static void download(const DatabaseList& databases, const std::string& version,
                         std::function<void(double)> progress, std::function<void()> complete);

    // The request of a running operation (the update check cancels them).
    std::shared_ptr<OLMServerRequest> request(int64_t uid);
    size_t runningRequestCount();
    // Cancels, on the requests queue, every running request whose operation
    // matches.
    void cancelRequests(std::function<bool(const OLMServerOperation&)> matching);

protected:
    OLMServerManager();

private:
    mutable std::mutex mutex_;
    std::optional<LoginInfo> loginInfo_;
    std::string baseServerURL_;
    bool downloadZippedDatabases_ = true;
    bool useOnlyMd5toCheckDB_ = false;
    std::shared_ptr<platform::DispatchQueue> requestsDispatchQueue_;
    std::map<int64_t, std::shared_ptr<OLMServerRequest>> requests_;
};

} // namespace kx
