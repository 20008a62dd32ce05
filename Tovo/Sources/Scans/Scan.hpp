#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/ScanDataType.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// The one record of a reading: time, technology, raw identifier, main text
// with its label, TID and user memory, NDEF message and extra values. Shared
// by the device, the post-scan queue, the manager and observers.
class Scan : public std::enable_shared_from_this<Scan> {
public:
    // Seconds between 1970 and the reference date 2001-01-01 of timestamps.
    static constexpr double referenceDateOffset = 978'307'200.0;

    // A barcode scan with empty data, stamped now.
    Scan();
    virtual ~Scan() = default;
    Scan(const Scan&) = default;
    Scan& operator=(const Scan&) = default;

    static std::shared_ptr<Scan> withBarcode(std::string barcode);
    static std::shared_ptr<Scan> withMeasure(std::string text);
    static std::shared_ptr<Scan> withCsn(std::string csn, TagType tagType);
    static std::shared_ptr<Scan> withPac(std::string pac, TagType tagType);
    static std::shared_ptr<Scan> withEpc(std::string epc);
    static std::shared_ptr<Scan> withMagStripe(std::string text);
    static std::shared_ptr<Scan> withRecords(std::vector<NDEFRecord> records);
    // A CSN scan of unknown technology with a message and user data.
    static std::shared_ptr<Scan> withCsn(std::string csn, std::shared_ptr<NDEFMessage> ndef,
                                         std::optional<std::string> userdata);

    // The current time as a timestamp (seconds since 2001-01-01 UTC).
    static double now();

    virtual double timestamp() const { return timestamp_; }
    virtual void setTimestamp(double value) { timestamp_ = value; }
    virtual TagType tagType() const { return tagType_; }
    virtual void setTagType(TagType value) { tagType_ = value; }
    virtual const std::optional<platform::Data>& tagID() const { return tagID_; }
    virtual void setTagID(std::optional<platform::Data> value) { tagID_ = std::move(value); }
    virtual const std::optional<std::string>& data() const { return data_; }
    virtual void setData(std::optional<std::string> value) { data_ = std::move(value); }
    virtual ScanDataType dataLabel() const { return dataLabel_; }
    virtual void setDataLabel(ScanDataType value) { dataLabel_ = value; }
    virtual const std::optional<std::string>& tid() const { return tid_; }
    virtual void setTid(std::optional<std::string> value) { tid_ = std::move(value); }
    virtual const std::optional<std::string>& userdata() const { return userdata_; }
    virtual void setUserdata(std::optional<std::string> value) { userdata_ = std::move(value); }
    virtual const std::shared_ptr<NDEFMessage>& ndef() const { return ndef_; }
    virtual void setNdef(std::shared_ptr<NDEFMessage> value) { ndef_ = std::move(value); }
    virtual const platform::Value::Dictionary& info() const { return info_; }
    virtual void setInfo(platform::Value::Dictionary value) { info_ = std::move(value); }

    // info[key]; writing no value removes the key.
    std::optional<platform::Value> operator[](std::string_view key) const;
    void set(std::string_view key, std::optional<platform::Value> value);

    // The best single text: data, else tid, else user data, else the first
    // text the NDEF records give.
    virtual std::string getText() const;

    // Keyed-archive form, as a property-list dictionary. Reading it back never
    // fails: missing or mistyped entries fall back to defaults.
    virtual platform::Value archived() const;
    static std::shared_ptr<Scan> unarchived(const platform::Value& archive);
    // Structured form, as JSON with the same nine keys. Only "timestamp",
    // "tagType" and "dataLabel" are required when decoding.
    virtual nlohmann::json json() const;
    static platform::Result<std::shared_ptr<Scan>> fromJson(const nlohmann::json& json);

    // Equal technology, texts and (the same) message; time, identifier,
    // label and extra values play no part.
    virtual bool isEqual(const Scan& other) const;
    virtual size_t hash() const;
    virtual std::string description() const;

private:
    double timestamp_;
    TagType tagType_ = TagType::barcode;
    std::optional<platform::Data> tagID_;
    std::optional<std::string> data_;
    ScanDataType dataLabel_ = ScanDataType::barcode;
    std::optional<std::string> tid_;
    std::optional<std::string> userdata_;
    std::shared_ptr<NDEFMessage> ndef_;
    platform::Value::Dictionary info_;
};

}  // namespace tovo
