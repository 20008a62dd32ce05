/*
 * Finds out which of three modes a card reader module works in, keeps its settings and turns the
 * lines it sends into scans. Setting up asks for the firmware version in smart mode, then in
 * direct mode, and settles on hid when neither is answered and no device error is kept. The mode
 * decides the rest: only smart mode is sent the credential types and the constant reading switch,
 * and only outside it does an unasked line count as a card. Settings are saved and read back under
 * the same keys. Callbacks hold the device weakly, so a chain of steps stops silently once it is
 * gone.
 */
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tovo {

using platform::Data;
using platform::DispatchQueue;
using platform::Value;

namespace karvo_kn2_device_detail {
namespace {

// Queues the completion instead of calling it, so a caller on the main queue gets its own call
// back first and the completion afterwards. An empty completion is allowed.
void completeOnMain(const Device::Completion& complete, platform::Result<void> result = {}) {
    DispatchQueue::main()->async([complete, result = std::move(result)] {
        if (complete) {
            complete(result);
        }
    });
}

// A list element as a set member: whole, not negative, within the integer
// range; anything else refuses the whole list.
std::optional<int64_t> listInteger(const Value& element) {
    switch (element.type()) {
    case Value::Type::boolean:
        return element.asBool().value_or(false) ? 1 : 0;
    case Value::Type::integer: {
        // A value that cannot be read becomes -1 and is refused by the same test as a negative
        // one.
        const auto value = element.asInt().value_or(-1);
        return value >= 0 ? std::optional(value) : std::nullopt;
    }
    case Value::Type::real: {
        const auto value = element.asDouble().value_or(NAN);
        // The upper bound is 2^63, the first double above the int64_t range, so it is excluded;
        // converting a value outside the range would be undefined behaviour. 3.0 passes as 3,
        // while 3.5 is refused because cutting it off changes it.
        if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2233720368547758e18 ||
            value >= 9.2233720368547758e18) {
            return std::nullopt;
        }
        return static_cast<int64_t>(value);
    }
    default:
        return std::nullopt;
    }
}

// An empty optional tells setOptions() to leave its field alone: the key is missing, is not a
// list, or has an element that listInteger() refuses. An empty list is a valid value and gives an
// empty set. The list 3, 1, 3 becomes the set 1, 3.
std::optional<std::set<int64_t>> numberSet(const Value::Dictionary& options, std::string_view key) {
    const auto found = options.find(key);
    if (found == options.end() || !found->second.array()) {
        return std::nullopt;
    }
    std::set<int64_t> numbers;
    for (const auto& element : *found->second.array()) {
        const auto number = listInteger(element);
        if (!number) {
            return std::nullopt;
        }
        numbers.insert(*number);
    }
    return numbers;
}

// A set is walked in ascending order, so the saved list is sorted and free of duplicates whatever
// order the numbers were given in.
Value numberArray(const std::set<int64_t>& numbers) {
    Value::Array array;
    for (const auto number : numbers) {
        array.emplace_back(number);
    }
    return Value(std::move(array));
}

// Only a string counts; a number under the key is not turned into text.
std::optional<std::string> text(const Value::Dictionary& options, std::string_view key) {
    const auto found = options.find(key);
    return found != options.end() && found->second.type() == Value::Type::string ? found->second.asString()
                                                                                 : std::nullopt;
}

// An nfcDataFormats element for a tag type without an entry of its own: it
// follows nfcDataFormat.
constexpr int64_t followsNfcDataFormat = -1;

}  // namespace
}  // namespace karvo_kn2_device_detail

// The return after the switch covers a value outside the enumeration, which is described as smart.
std::string_view KarvoKN2Device::description(Mode mode) {
    switch (mode) {
    case Mode::smart:
        return "smart";
    case Mode::direct:
        return "direct";
    case Mode::hid:
        return "hid";
    }
    return "smart";
}

// The order is part of the saved settings. options() writes preferedPacsData and nfcDataFormats as
// plain lists in this order, and setOptions() gives the entries back by position, so moving a type
// would hand saved values to the wrong tags. A list whose length differs from this one is not
// taken.
const std::vector<TagType>& KarvoKN2Device::pacsTagTypes() {
    static const std::vector<TagType> types{TagType::hidIClass, TagType::hidProx, TagType::ioProx, TagType::awid};
    return types;
}

const Data& KarvoKN2Device::defaultMifareClassicKey() {
    static const Data key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return key;
}

KarvoKN2Device::KarvoKN2Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvoKN2);
    // The cast gives null for another kind of transport, and for none at all, so only Bluetooth LE
    // gets the special timeout.
    if (std::dynamic_pointer_cast<BLETransport>(this->transport())) {
        this->transport()->setReadWriteTimeout(bleReadWriteTimeout);
    }
}

// 0 stands for a count that is not set, and options() then leaves the key out. A count of -5
// becomes 0, and one above the maximum is cut down to it.
void KarvoKN2Device::setCsnBitCount(int64_t count) {
    csnBitCount_ = count < 1 ? 0 : std::min(count, maximumCsnBitCount);
}

// Options

Value::Dictionary KarvoKN2Device::options() const {
    namespace detail = karvo_kn2_device_detail;
    // The base class fills in its settings first; the keys below are added to them and replace any
    // of the same name.
    auto dictionary = Device::options();
    dictionary["constantReadMode"] = Value(constantReadMode);
    dictionary["beepOnScan"] = Value(beepOnScan);
    dictionary["csnOutputFormat"] = Value(static_cast<int64_t>(csnOutputFormat));
    dictionary["nfcDataFormat"] = Value(static_cast<int64_t>(nfcDataFormat));
    dictionary["userdataOutputFormat"] = Value(static_cast<int64_t>(userdataOutputFormat));
    dictionary["userdataLength"] = Value(userdataLength);
    // Profiles and credential types are saved as JSON text inside a string value, not as lists,
    // and setOptions() parses that text again.
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto& profile : pacsProfiles) {
        profiles.push_back(profile.encode().toJson());
    }
    dictionary["pacsProfiles"] = Value(profiles.dump());
    nlohmann::json codes = nlohmann::json::array();
    for (const auto type : credentialTypes) {
        codes.push_back(static_cast<int64_t>(type));
    }
    dictionary["credentialTypes"] = Value(codes.dump());
    if (csnBitCount_ >= 1) {
        dictionary["csnBitCount"] = Value(csnBitCount_);
    }
    Value::Array preferred;
    Value::Array formats;
    // Every list entry is written, so the list reads back; a type without a
    // byte order of its own is marked as following nfcDataFormat.
    for (const auto type : pacsTagTypes()) {
        if (const auto found = preferedPacsData.find(type); found != preferedPacsData.end()) {
            preferred.emplace_back(found->second);
        }
        // With an entry of raw value 1 for hidProx alone, the list becomes -1, 1, -1, -1.
        const auto format = nfcDataFormats.find(type);
        formats.emplace_back(format == nfcDataFormats.end() ? detail::followsNfcDataFormat
                                                            : static_cast<int64_t>(format->second));
    }
    dictionary["preferedPacsData"] = Value(std::move(preferred));
    dictionary["nfcDataFormats"] = Value(std::move(formats));
    dictionary["appendFacilityCode"] = Value(appendFacilityCode);
    dictionary["facilityCodeFormat"] = Value(static_cast<int64_t>(facilityCodeFormat));
    dictionary["facilityCodeDelimiter"] = Value(facilityCodeDelimiter);
    dictionary["facilityCodeStartBit"] = Value(facilityCodeStartBit);
    dictionary["facilityCodeBitsCount"] = Value(facilityCodeBitsCount);
    dictionary["fixedPacLengthEnabled"] = Value(fixedPacLengthEnabled);
    dictionary["fixedPacLengthDigits"] = Value(fixedPacLengthDigits);
    dictionary["isNexWatchEnabled"] = Value(isNexWatchEnabled);
    dictionary["tagSearchInterval"] = Value(tagSearchInterval);
    dictionary["mifareClassicKeyA"] = Value(mifareClassicKeyA.hexString());
    dictionary["mifareClassicKeyB"] = Value(mifareClassicKeyB.hexString());
    dictionary["mifareClassicSectorNumbers"] = detail::numberArray(
        std::set<int64_t>(mifareClassicSectorNumbers.begin(), mifareClassicSectorNumbers.end()));
    dictionary["mifareClassicBlockNumbers"] = detail::numberArray(mifareClassicBlockNumbers);
    return dictionary;
}

void KarvoKN2Device::setOptions(const Value::Dictionary& options) {
    namespace detail = karvo_kn2_device_detail;
    // Each key is taken on its own: one that is missing or has the wrong type leaves its field as
    // it was and does not keep the others from being read. The new values reach the module through
    // applyUserOptions().
    Device::setOptions(options);
    if (const auto value = OptionValue::boolean(options, "constantReadMode")) {
        constantReadMode = *value;
    }
    if (const auto value = OptionValue::boolean(options, "beepOnScan")) {
        beepOnScan = *value;
    }
    if (const auto value = OptionValue::integer(options, "csnOutputFormat")) {
        // A number that names no format does not keep the old setting but falls back to a fixed
        // one: hex here, off for the user data and dec for the facility code.
        csnOutputFormat = scanDataFormat(*value).value_or(ScanDataFormat::hex);
    }
    if (const auto value = OptionValue::integer(options, "nfcDataFormat")) {
        // 1 selects little endian; any other number selects the other format.
        nfcDataFormat = *value == 1 ? NFCDataFormat::littleEndian : NFCDataFormat::pexorNfcFormat;
    }
    if (const auto value = OptionValue::integer(options, "userdataOutputFormat")) {
        userdataOutputFormat = scanDataFormat(*value).value_or(ScanDataFormat::off);
    }
    if (const auto value = OptionValue::integer(options, "userdataLength")) {
        userdataLength = *value;
    }
    if (const auto json = detail::text(options, "pacsProfiles")) {
        const auto parsed = platform::parseJson(*json, false);
        if (parsed.is_array()) {
            // The profiles are gathered aside and moved in only when each of them could be
            // decoded, so one bad element leaves the old list whole. An empty array is valid and
            // clears the list.
            std::vector<PacsProfile> profiles;
            bool decoded = true;
            for (const auto& element : parsed) {
                auto profile = PacsProfile::decode(Value::fromJson(element));
                if (!profile) {
                    decoded = false;
                    break;
                }
                profiles.push_back(*profile);
            }
            if (decoded) {
                pacsProfiles = std::move(profiles);
            }
        }
    }
    if (const auto json = detail::text(options, "credentialTypes")) {
        const auto parsed = platform::parseJson(*json, false);
        if (parsed.is_array()) {
            std::set<CredentialType> types;
            bool decoded = true;
            for (const auto& element : parsed) {
                // The type is tested first because get() would throw on text and cut off a
                // fraction. A code that names no credential type refuses the whole list, as with
                // the profiles.
                const auto type = element.is_number_integer() ? kn2::credentialType(element.get<int64_t>())
                                                              : std::nullopt;
                if (!type) {
                    decoded = false;
                    break;
                }
                types.insert(*type);
            }
            if (decoded) {
                credentialTypes = std::move(types);
            }
        }
    }
    if (const auto value = OptionValue::integer(options, "csnBitCount")) {
        // Goes through the setter so that a saved count is held to the same limits.
        setCsnBitCount(*value);
    }
    if (const auto found = options.find("preferedPacsData"); found != options.end() && found->second.array()) {
        std::vector<bool> flags;
        for (const auto& element : *found->second.array()) {
            if (element.isNumber()) {
                flags.push_back(element.asBool().value_or(false));
            }
        }
        // Elements that are not numbers were passed over, which leaves such a list short: three
        // flags for four types change nothing. A complete list sets the flag of each type by its
        // position.
        if (flags.size() == pacsTagTypes().size()) {
            for (size_t index = 0; index < flags.size(); ++index) {
                preferedPacsData[pacsTagTypes()[index]] = flags[index];
            }
        }
    }
    if (const auto found = options.find("nfcDataFormats"); found != options.end() && found->second.array()) {
        std::vector<int64_t> formats;
        for (const auto& element : *found->second.array()) {
            const auto raw = element.isNumber() ? element.asInt() : std::nullopt;
            if (raw && (*raw == 0 || *raw == 1 || *raw == detail::followsNfcDataFormat)) {
                formats.push_back(*raw);
            }
        }
        if (formats.size() == pacsTagTypes().size()) {
            for (size_t index = 0; index < formats.size(); ++index) {
                const auto type = pacsTagTypes()[index];
                // Removing the entry makes the type follow nfcDataFormat again. The marker must be
                // handled before the cast, which is meant for 0 and 1, the only other values let
                // into the list.
                if (formats[index] == detail::followsNfcDataFormat) {
                    nfcDataFormats.erase(type);
                } else {
                    nfcDataFormats[type] = static_cast<NFCDataFormat>(formats[index]);
                }
            }
        }
    }
    if (const auto value = OptionValue::boolean(options, "appendFacilityCode")) {
        appendFacilityCode = *value;
    }
    if (const auto value = OptionValue::integer(options, "facilityCodeFormat")) {
        facilityCodeFormat = scanDataFormat(*value).value_or(ScanDataFormat::dec);
    }
    if (const auto value = detail::text(options, "facilityCodeDelimiter")) {
        facilityCodeDelimiter = *value;
    }
    if (const auto value = OptionValue::integer(options, "facilityCodeStartBit")) {
        facilityCodeStartBit = *value;
    }
    if (const auto value = OptionValue::integer(options, "facilityCodeBitsCount")) {
        facilityCodeBitsCount = *value;
    }
    if (const auto value = OptionValue::boolean(options, "fixedPacLengthEnabled")) {
        fixedPacLengthEnabled = *value;
    }
    if (const auto value = OptionValue::integer(options, "fixedPacLengthDigits")) {
        fixedPacLengthDigits = *value;
    }
    if (const auto value = OptionValue::boolean(options, "isNexWatchEnabled")) {
        isNexWatchEnabled = *value;
    }
    if (const auto found = options.find("tagSearchInterval"); found != options.end() && found->second.isNumber()) {
        tagSearchInterval = found->second.asDouble().value_or(tagSearchInterval);
    }
    // Both keys share one body through a pointer to the field. Text that hexKeyData() refuses
    // leaves the key in use unchanged.
    for (const auto& [key, field] : {std::pair{"mifareClassicKeyA", &mifareClassicKeyA},
                                     std::pair{"mifareClassicKeyB", &mifareClassicKeyB}}) {
        if (const auto value = detail::text(options, key)) {
            if (auto key = hexKeyData(*value)) {
                *field = std::move(*key);
            }
        }
    }
    if (auto numbers = detail::numberSet(options, "mifareClassicSectorNumbers")) {
        mifareClassicSectorNumbers = std::move(*numbers);
    }
    if (auto numbers = detail::numberSet(options, "mifareClassicBlockNumbers")) {
        mifareClassicBlockNumbers = std::move(*numbers);
    }
}

// Checks the text before it is converted, so that a typing error is reported as no value and does
// not end up as a different key. Two digits make one byte: A0B1 gives two bytes, while A0B and
// A0BG are refused.
std::optional<Data> KarvoKN2Device::hexKeyData(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    for (const char character : text) {
        // The cast is needed because isxdigit() is undefined for a negative char, which a byte
        // above 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(character))) {
            return std::nullopt;
        }
    }
    return Data::fromHex(text);
}

// Class-level interface

void KarvoKN2Device::setPreferredDataForTagType(TagType tagType, bool preferredPacs) {
    const auto& types = pacsTagTypes();
    // Other tag types are passed over: the saved list has places only for the types in
    // pacsTagTypes().
    if (std::find(types.begin(), types.end(), tagType) != types.end()) {
        preferedPacsData[tagType] = preferredPacs;
    }
}

bool KarvoKN2Device::getPreferredPacsDataForTagType(TagType tagType) const {
    // A type without an entry counts as not preferred, and asking does not create one.
    const auto found = preferedPacsData.find(tagType);
    return found != preferedPacsData.end() && found->second;
}

// Adds the listed types to those already set and removes none; setOptions() is the one that
// replaces the whole set. Going through the known types instead of the list means that unknown
// codes and elements that are not numbers drop out without an error, and the result is true either
// way.
bool KarvoKN2Device::setScanningCredentialsTypes(const Value::Array& rawValues) {
    for (const auto type : kn2::allCredentialTypes()) {
        const bool listed = std::any_of(rawValues.begin(), rawValues.end(), [type](const Value& value) {
            return value.isNumber() && value.asInt() == static_cast<int64_t>(type);
        });
        if (listed) {
            credentialTypes.insert(type);
        }
    }
    return true;
}

Value::Array KarvoKN2Device::getScanningCredentialsTypes() const {
    Value::Array codes;
    // The codes come out in the order of allCredentialTypes(), not in the order in which they were
    // set.
    for (const auto type : kn2::allCredentialTypes()) {
        if (credentialTypes.contains(type)) {
            codes.emplace_back(static_cast<int64_t>(type));
        }
    }
    return codes;
}

// Set-up

void KarvoKN2Device::setup(Completion complete) {
    // A new connection: nothing the old one left unanswered can arrive.
    lateAnswer_->answered();
    lastCommand_.reset();
    quietAfterAnswer_ = false;
    outOfStepCardWork_.reset();
    if (skipSetup) {
        log("[tovo] [KN2] setup skipped by options");
        // The module is not asked, so its mode is simply taken to be direct, and firmwareVersion
        // keeps what it had.
        currentMode = Mode::direct;
        if (complete) {
            complete({});
        }
        return;
    }
    // The answer can come after the device has been released. The handler then returns without
    // calling the completion.
    auto weak = weakSelf();
    send(Command(Command::Kind::firmwareSmartMode), [weak, complete](platform::Result<Answer> answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (answer) {
            // The smart firmware sends its version as hex digits of the text: 312E30 is 1.0. In
            // direct mode the answer is the text itself and is stored as it comes.
            self->firmwareVersion = Data::fromHex(answer->data).string(platform::StringEncoding::utf8);
            self->currentMode = Mode::smart;
            log("[tovo] [KN2] (smart) FW version: " + self->firmwareVersion.value_or("nil"));
            if (complete) {
                complete({});
            }
            return;
        }
        log("[tovo] [KN2] firmwareSmartMode failed: " + answer.error().localizedDescription());
        // Two kinds of failure are told apart. An error kept by the device ends the setup with
        // that error; without one, the failed question only shows that the module does not answer
        // in smart mode, and direct mode is tried.
        if (const auto last = self->lastError()) {
            log("[tovo] [KN2] setup failed with last error: " + last->localizedDescription());
            if (complete) {
                complete(std::unexpected(*last));
            }
            return;
        }
        self->currentMode = Mode::direct;
        self->setupDirectMode(complete);
    });
}

void KarvoKN2Device::setupDirectMode(Completion complete) {
    auto weak = weakSelf();
    send(Command(Command::Kind::firmwareDirectMode), [weak, complete](platform::Result<Answer> answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (answer) {
            self->firmwareVersion = answer->data;
            log("[tovo] [KN2] (direct) FW version: " + self->firmwareVersion.value_or("nil"));
            if (complete) {
                complete({});
            }
            return;
        }
        if (const auto last = self->lastError()) {
            log("[tovo] [KN2] setup failed with last error: " + last->localizedDescription());
            if (complete) {
                complete(std::unexpected(*last));
            }
            return;
        }
        log("[tovo] [KN2] set hid (error: " + answer.error().localizedDescription() + ")");
        // Neither question was answered and the device keeps no error, so hid is what remains.
        // This is a successful setup, with firmwareVersion left unchanged.
        self->currentMode = Mode::hid;
        if (complete) {
            complete({});
        }
    });
}

void KarvoKN2Device::applyUserOptions(Completion complete) {
    namespace detail = karvo_kn2_device_detail;
    // When the transport options could not be applied for want of a connection, nothing is sent or
    // saved here, and the completion still gets a success.
    if (!applyTransportOptionsIfConnected()) {
        detail::completeOnMain(complete);
        return;
    }
    // Outside smart mode there is nothing to tell the module, so the options are only saved.
    if (currentMode != Mode::smart) {
        DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
        detail::completeOnMain(complete);
        return;
    }
    auto weak = weakSelf();
    // A device that went away meanwhile ends no step with an error.
    enableConstantMode(false, [weak, complete](platform::Result<void>) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->sendCredentialTypes([weak, complete] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            DeviceManagerDelegate::shared()->saveOptions(self);
            // This last handler needs no device, so it reports the end even if the device has been
            // released by then.
            self->enableConstantMode(self->constantReadMode, [complete](platform::Result<void>) {
                detail::completeOnMain(complete);
            });
        });
    });
}

void KarvoKN2Device::disconnect(Completion complete) {
    // Stopped before the base class takes the connection down, so that the loop does not go on
    // over a connection that is closing.
    stopLoop();
    Device::disconnect(std::move(complete));
}

// Receive path

void KarvoKN2Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected || !transport()) {
        return;
    }
    logLazily([this] { return "[tovo] [KN2] buffer: " + transport()->quotedReceivedData(); });
    // A bare prompt is the module waiting for input, not a card.
    const auto isPrompt = [](const Data& buffer) {
        // Both prompts are compared whole, including the space at the end of the second, so a
        // prompt with anything after it does not match.
        return buffer == Data::fromString("RF IDeas>") || buffer == Data::fromString("> ");
    };
    auto cut = takeReceivedFrames(std::nullopt, 0x0D, {0x0D, 0x0A}, isPrompt);
    // Asked again in case the state changed while the frames were taken: lines of a connection
    // that has ended must not be posted as cards.
    if (state() != ConnectionState::connected) {
        return;
    }
    for (auto& line : cut.frames) {
        // The smart firmware sends nothing unasked: a line here answers a
        // command that has already timed out, or is out of step, and is no
        // card.
        if (currentMode == Mode::smart && !line.empty()) {
            idleLineArrived(line);
            continue;
        }
        // These lines carry no card number. The comparison is with the characters of the line, not
        // with zero bytes, and only these two lengths are left out.
        if (line.empty() || line == Data::fromString("00") || line == Data::fromString("0000")) {
            continue;
        }
        auto scan = std::make_shared<Scan>();
        scan->setTagType(TagType::unknown);
        scan->setDataLabel(ScanDataType::csn);
        const auto text = line.string(platform::StringEncoding::utf8);
        // The line is hex text and is converted to the output format chosen for card numbers. A
        // line that is not valid UTF-8 gives a scan without data, which still carries the raw line
        // as its tag ID.
        scan->setData(text ? std::optional(convertedHexTo(*text, csnOutputFormat)) : std::nullopt);
        // Has to come after the text was made, because moving the line away leaves nothing
        // dependable in it.
        scan->setTagID(std::move(line));
        postPlayingOnScanNotify(scan);
    }
}

}  // namespace tovo
