/*
 * Flattens a scan or a device into an ordered list of name and value pairs, all of them strings. A
 * missing optional value becomes an empty string, so a scan record has its fixed names whatever
 * the tag held, with one further entry for each NDEF record.
 */
#include "Brindle/ScriptManager/ScanRecords.hpp"

#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <cmath>
#include <ctime>
#include <optional>

namespace brindle {

std::string ScanRecords::timestampText(double secondsSinceReferenceDate) {
    // Shifts the value to the Unix epoch. Rounding down instead of truncating keeps earlier times
    // in their own second: -0.5 becomes -1, not 0.
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSinceReferenceDate + tovo::Scan::referenceDateOffset));
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

RecordFields ScanRecords::scanRecord(const tovo::Scan& scan) {
    RecordFields fields;
    fields.emplace_back("scan_data", scan.data().value_or(""));
    fields.emplace_back("scan_label", tovo::description(scan.dataLabel()));
    fields.emplace_back("scan_type", std::string(tovo::description(scan.tagType())));
    fields.emplace_back("timestamp", timestampText(scan.timestamp()));
    fields.emplace_back("tid_data", scan.tid().value_or(""));
    fields.emplace_back("user_data", scan.userdata().value_or(""));
    fields.emplace_back("any_value", scan.getText());
    std::optional<std::string> url;
    std::optional<std::string> text;
    // Held back so that ndef_url and ndef_text, known only after the loop, still come first. Two
    // records give ndef_url, ndef_text, ndef_0, ndef_1 and an ndef_count of "2".
    RecordFields perRecord;
    size_t count = 0;
    if (const auto& message = scan.ndef()) {
        count = message->records.size();
        for (size_t index = 0; index < count; ++index) {
            const auto& record = message->records[index];
            auto recordText = record.textFromPayload();
            auto recordUrl = record.urlFromPayload();
            // The first record with a link wins; later ones appear only under their index.
            if (!url && recordUrl) {
                url = recordUrl;
            }
            if (!text && recordText) {
                text = recordText;
            }
            // Text is preferred to a link, and a record with neither is given as the hex of its
            // payload.
            std::string value = recordText ? *recordText : recordUrl ? *recordUrl : record.payload.hexString();
            perRecord.emplace_back("ndef_" + std::to_string(index), std::move(value));
        }
    }
    fields.emplace_back("ndef_url", url.value_or(""));
    fields.emplace_back("ndef_text", text.value_or(""));
    fields.insert(fields.end(), perRecord.begin(), perRecord.end());
    fields.emplace_back("ndef_count", std::to_string(count));
    return fields;
}

RecordFields ScanRecords::deviceRecord(const tovo::Device& device) {
    return {{"device_name", device.name()}, {"device_type", std::string(tovo::description(device.deviceType()))}};
}

}  // namespace brindle
