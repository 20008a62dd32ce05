#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovo {
class Device;
class Scan;
}  // namespace tovo

namespace brindle {

using RecordFields = std::vector<std::pair<std::string, std::string>>;

// The two records a script's scan_received handler receives.
class ScanRecords {
public:
    static RecordFields scanRecord(const tovo::Scan& scan);
    static RecordFields deviceRecord(const tovo::Device& device);
    // "yyyy-MM-dd HH:mm:ss" in the machine's time zone at the time of the call.
    static std::string timestampText(double secondsSinceReferenceDate);
};

}  // namespace brindle
