#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/PersistDataPair.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/ServerValue.hpp"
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
#include <string_view>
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
using AttendanceTimes = std::pair<std::optional<ServerText>, std::optional<ServerText>>;
struct OLMAccountSettings;
struct OLMProfileInfo;
enum class OLMProfileType : int;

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
                                      OLMCompletion<ServerText> complete);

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
    using GridList = std::pair<std::optional<ServerText>, std::optional<std::vector<ServerValue>>>;

    // Single download operations.
    static void getDatabaseList(const std::string& version, bool forceDownload,
                                std::function<void(platform::Result<DatabaseList>)> complete);
    static void getFilesList(const std::string& type, std::function<void(platform::Result<DatabaseList>)> complete);
    static void downloadFileContent(const std::string& filename, const std::string& type,
                                    std::function<void(platform::Result<ServerText>)> complete);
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
    // The account's settings ("3.0", or "3.1" under a roster login); with no
    // login at all the defaults, answered before the call returns.
    static void downloadSettings(const std::string& appVer, const std::string& tovoVer,
                                 std::function<void(std::expected<OLMAccountSettings, platform::Error>)> complete);
    // Ends with the settings; throws the call's error.
    static platform::Task<OLMAccountSettings> downloadSettings(std::string appVer, std::string tovoVer);
    static void downloadSettings5(std::function<void(std::expected<OLMAccountSettings, platform::Error>)> complete);
    // The names the server lists.
    struct GroupMembers {
        std::vector<ServerText> managers;
        std::vector<ServerText> members;
    };
    static void downloadGroupMembers(const std::string& appVer, const std::string& tovoVer,
                                     std::function<void(std::expected<GroupMembers, platform::Error>)> complete);
    static platform::Task<GroupMembers> downloadGroupMembers(std::string appVer, std::string tovoVer);

    enum class DownloadImageStatus : int { downloaded = 0, updated = 1, skipped = 2 };
    static std::string description(DownloadImageStatus status);
    // Fetches the picture into the folder unless the local copy carries the
    // service's size, date and md5 already; answers on the main queue.
    static void downloadImage(const std::string& name, const std::filesystem::path& folder,
                              std::function<void(std::expected<DownloadImageStatus, platform::Error>)> complete);

    using VoidCompletion = std::function<void(std::expected<void, platform::Error>)>;
    enum class EMAssignedMembers : int { checkedIn = 0, allMembers = 1, selectedRosters = 2 };
    static const std::vector<EMAssignedMembers>& allEMAssignedMembers();
    static std::optional<EMAssignedMembers> emAssignedMembers(int64_t rawValue);
    static std::string shortLabel(EMAssignedMembers members);
    static std::string longLabel(EMAssignedMembers members);
    // Completes with the new event's name, as the server gave it.
    static void createEmergencyEvent(const std::string& reason, EMAssignedMembers assigned,
                                     const std::optional<std::vector<int64_t>>& rosters,
                                     std::function<void(std::expected<ServerText, platform::Error>)> complete);
    // Saves a note on the event through setParameters.
    static void send(const std::string& note, const std::string& eventId, VoidCompletion complete);
    static void setParameters(const std::map<std::string, std::string>& dictionary, VoidCompletion complete);
    static void getAttendeeSessions(
        std::function<void(std::expected<std::vector<ServerTextMap>, platform::Error>)> complete);
    static void startAttendeeSession(const std::string& name, const std::optional<std::string>& databaseName,
                                     VoidCompletion complete);
    static void sendSms(const std::string& message, VoidCompletion complete);
    // Ends when the call does; throws its error.
    static platform::Task<void> sendSms2(std::string eventId, std::string message, std::vector<std::string> badgeIDs);

    static void registerDevice(const std::string& deviceId, VoidCompletion complete);
    // Gives up after 15 seconds.
    static void registerApplicationToken(const std::string& token, VoidCompletion complete);
    static platform::Task<void> registerApplicationToken(std::string token);
    // Completes with the badge's valid uses.
    static void checkValidUses(const std::string& badgeId,
                               std::function<void(std::expected<int64_t, platform::Error>)> complete);
    // Sends the stored roster login's organisation and e-mail, not the
    // arguments.
    static void requestPIN(const std::string& orgId, const std::string& email, VoidCompletion complete);
    static void verifyPIN(const std::string& pin, VoidCompletion complete);

    static void downloadProfileList(
        OLMProfileType type, std::function<void(std::expected<std::vector<OLMProfileInfo>, platform::Error>)> complete);
    // Completes with the profiles' texts in the order of the reply.
    static void downloadProfiles(OLMProfileType type, const std::vector<OLMProfileInfo>& infos,
                                 std::function<void(std::expected<std::vector<ServerText>, platform::Error>)> complete);
    // "2.3.1(45)" gives "02030145": the numbers up to 99, at least four,
    // two digits each.
    static std::string profileVersionNumber(std::string_view appVersion);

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
