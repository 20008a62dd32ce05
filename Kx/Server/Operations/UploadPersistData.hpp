/*
 * Describes the uploads of persist-data records as operations that turn stored fields into XML-RPC
 * parameters. A caller gets an operation from a static create(), which takes its data by value; no
 * setter is declared, so the data is settled at that point. getParams() then builds the parameter
 * list from those fields, and parseServerResponse() takes the reply. The two check-in uploads
 * share a base class that keeps the reply as an UploadCheckinResponse, so response() is worth
 * reading only after the reply has been parsed.
 */
#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/ServerText.hpp"
#include "Kx/Server/Operations/PersistDataPair.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// One record under a scan header, "2.2" when a session is named, else "2.0".
class UploadPersistDataOperation20 : public OLMServerOperation {
public:
    static std::shared_ptr<UploadPersistDataOperation20> create(std::string scanHeaderName,
                                                                std::optional<std::string> sessionName,
                                                                PersistDataRecord content);
    // Const and returned by value: building the list leaves the record untouched, and the flag is
    // given per call, not stored, so one operation can be asked for both forms.
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    void parseServerResponse(const std::optional<ServerValue>& response) override;

private:
    // Private, so an operation exists only through create(). A plain std::make_shared cannot reach
    // this constructor.
    UploadPersistDataOperation20(std::string scanHeaderName, std::optional<std::string> sessionName,
                                 PersistDataRecord content);
    std::vector<KxXMLRPCValue> buildParams(bool hidePasswordValue) const;
    std::string scanHeaderName_;
    std::optional<std::string> sessionName_;
    PersistDataRecord content_;
};

// An employee record to add or edit ("2.1").
class PersistData21Operation : public OLMServerOperation {
public:
    static std::shared_ptr<PersistData21Operation> create(PersistDataRecord content, std::string action);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

private:
    PersistData21Operation(PersistDataRecord content, std::string action);
    PersistDataRecord content_;
    // Kept beside the record, not in it, so the same record type serves both adding and editing.
    std::string action_;
};

// Several records under one scan header ("2.3").
class UploadPersistDataOperation23 : public OLMServerOperation {
public:
    static std::shared_ptr<UploadPersistDataOperation23> create(std::string scanHeaderName,
                                                                std::vector<PersistDataRecord> content);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

private:
    UploadPersistDataOperation23(std::string scanHeaderName, std::vector<PersistDataRecord> content);
    // One header covers the whole list; records under different headers need separate operations.
    std::string scanHeaderName_;
    std::vector<PersistDataRecord> content_;
};

// The badge's state after a check-in upload, as the service reports it.
class UploadCheckinResponse {
public:
    class Status {
    public:
        enum class Kind { other, unknown, checkedIn, checkedOut, success, saved };
        static Status other(ServerText text) { return Status(Kind::other, std::move(text)); }
        static Status unknown() { return Status(Kind::unknown); }
        static Status checkedIn() { return Status(Kind::checkedIn); }
        static Status checkedOut() { return Status(Kind::checkedOut); }
        static Status success() { return Status(Kind::success); }
        static Status saved() { return Status(Kind::saved); }

        Kind kind() const { return kind_; }
        // A status the service named itself is its text, cut and masked:
        // as log lines show it here, as a window shows it in label().
        std::string description() const;
        std::string label() const;
        friend bool operator==(const Status&, const Status&) = default;

    private:
        // Private, so the factories above are the only way to pair a kind with a text: other()
        // passes one, the rest leave it empty. The defaulted comparison looks at both fields, so
        // two other() statuses with different texts are unequal.
        explicit Status(Kind kind, ServerText text = {}) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        ServerText text_;
    };

    // The members of the reply's JSON object, all texts.
    using Members = ServerTextMap;
    explicit UploadCheckinResponse(const Members& dict);
    static UploadCheckinResponse fromString(const ServerText& text);
    // Explicit, so a bare Status never turns into a response unnoticed, for instance in a
    // comparison.
    explicit UploadCheckinResponse(const std::optional<Status>& status);

    // Refers into the response: bound from a temporary, as in fromString(text).status(), it
    // dangles once that statement ends.
    const Status& status() const { return status_; }
    const std::optional<int64_t>& count() const { return count_; }
    const std::optional<ServerText>& remains() const { return remains_; }
    friend bool operator==(const UploadCheckinResponse&, const UploadCheckinResponse&) = default;

private:
    // Static, so a constructor can call it in its initializer list, before any member exists.
    static Status statusOf(const std::optional<ServerText>& text);
    Status status_ = Status::unknown();
    // An empty optional means no count, which stays distinct from a count of 0.
    std::optional<int64_t> count_;
    // Stays text, unlike the count, so a reader must not expect a number.
    std::optional<ServerText> remains_;
};

// Reads a check-in reply into `response`.
class BaseUploadAttendeeOperation : public OLMServerOperation {
public:
    void parseServerResponse(const std::optional<ServerValue>& response) override;
    // The reference lives as long as the operation and shows what a later parse writes; copy it to
    // keep one result.
    const UploadCheckinResponse& response() const { return response_; }

protected:
    // Protected, as only derived operations are to be built; each supplies its own method and
    // accept type, and its own getParams().
    BaseUploadAttendeeOperation(std::string method, AcceptType accept);

private:
    UploadCheckinResponse response_;
};

class UploadPersistDataOperation24 : public BaseUploadAttendeeOperation {
public:
    static std::shared_ptr<UploadPersistDataOperation24> create(std::string sessionId, std::string header,
                                                                PersistDataRecord content);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

private:
    UploadPersistDataOperation24(std::string sessionId, std::string header, PersistDataRecord content);
    std::string sessionId_;
    std::string header_;
    PersistDataRecord content_;
};

// Unlike the operation above, it requires a session name, may go without a session ID, and takes
// no header from the caller.
class UploadPersistDataOperation25 : public BaseUploadAttendeeOperation {
public:
    static std::shared_ptr<UploadPersistDataOperation25> create(std::string sessionName,
                                                                std::optional<std::string> sessionID,
                                                                PersistDataRecord content);
    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;

private:
    UploadPersistDataOperation25(std::string sessionName, std::optional<std::string> sessionID,
                                 PersistDataRecord content);
    // Not a constructor parameter, so it starts with this same value in each operation.
    std::string scanHeaderName_ = "CardID";
    std::string sessionName_;
    std::optional<std::string> sessionID_;
    PersistDataRecord content_;
};

} // namespace kx
