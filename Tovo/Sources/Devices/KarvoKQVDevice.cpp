/*
 * Runs the readers through chains of commands: set-up, power and antennas, continuous and
 * triggered inventories, and the close of the link. A step that depends on an answer starts inside
 * the completion of the command before it, and these completions hold the device weakly, so a
 * chain stops once the device is gone. Power and antennas live in members that options load,
 * applying sends out and the reader's answers update. Incoming reports pass from
 * transportReceiveNewData() to the parser, except while a reading pass or an unfinished command
 * holds them back; completed() releases those held by a command.
 */
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tovo {

namespace karvo_kqv_device_detail {
namespace {

using platform::Value;
using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;

// Gives nothing for a missing key and for a value of another type alike, so the caller keeps its
// setting instead of falling to zero.
std::optional<int64_t> numberAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asInt() : std::nullopt;
}

// The command code goes in front of the given pairs, so it is the first pair of every request
// built here: addReadPointToSource with the source and "Ant2" makes three pairs.
std::shared_ptr<WexMessage> command(C code, WexMessage::Avps pairs = {}) {
    pairs.insert(pairs.begin(), AVPPacket::withWord(A::commandName, static_cast<uint16_t>(code)));
    return WexMessage::create(WexMessage::MessageType::command, 0, std::move(pairs));
}

std::shared_ptr<AVPPacket> source() {
    return AVPPacket::withText(A::sourceName, KarvoKQVDevice::sourceName);
}

std::shared_ptr<AVPPacket> readPoint(int64_t antenna) {
    return AVPPacket::withText(A::readPointName, "Ant" + std::to_string(antenna));
}

// Goes out after an abort and before an inventory. The places that send it carry on whatever the
// answer is.
std::shared_ptr<WexMessage> readCycleOff() {
    return command(C::setSourceConfig,
                   {source(), AVPPacket::withDword(A::configParameter, 0), AVPPacket::withDword(A::configValue, 0)});
}

// The pairs after the source set this apart from the inventory in triggerReading(), which sends
// the same command code with the source alone.
std::shared_ptr<WexMessage> continuousInventory() {
    return command(C::inventoryTag, {source(), AVPPacket::withWord(A::length, 0), AVPPacket::withText(A::tagID, ""),
                                     AVPPacket::withWord(A::tagAddress, 0), AVPPacket::withWord(A::bitmaks, 6)});
}

std::string printed(const platform::Result<void>& result) {
    return result ? "success(())" : "failure(" + result.error().description() + ")";
}

// A success is dereferenced twice, the result and then the message pointer, so it must carry a
// message and not null.
template <class T>
std::string printedMessage(const platform::Result<T>& result) {
    return result ? "success(" + (*result)->debugDescription() + ")" : "failure(" + result.error().description() + ")";
}

// Drops the answer and keeps the error, for callers that only need to know whether the exchange
// worked.
platform::Result<void> voided(const platform::Result<std::shared_ptr<WexMessage>>& result) {
    return result ? platform::Result<void>() : platform::Result<void>(std::unexpected(result.error()));
}

// The content of an answer is taken from its second pair; a shorter message gives an empty text
// instead of an access out of range.
std::string secondText(const WexMessage& message) {
    return message.avps.size() >= 2 ? message.avps[1]->str() : std::string();
}

}  // namespace
}  // namespace karvo_kqv_device_detail

// Compares the first four characters without regard to case, so "Kqv-12" is a KQV. A shorter name
// is compared whole, matches neither prefix and falls to Wex like an unknown one.
DeviceType KarvoKQVDevice::model(std::string_view deviceName) {
    std::string prefix(deviceName.substr(0, 4));
    // tolower is undefined for negative characters, which bytes above 127 are where char is
    // signed, hence the unsigned parameter.
    std::ranges::transform(prefix, prefix.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (prefix == "kqv-") {
        return DeviceType::karvoKQV;
    }
    return prefix == "kqb-" ? DeviceType::karvoKQB : DeviceType::pexorWex;
}

// The reader value that stands for 100 percent. Both conversions below use it, so they undo each
// other up to rounding; a model without a case of its own is scaled by 150.
int64_t KarvoKQVDevice::powerScaleMaximum(DeviceType type) {
    switch (type) {
    case DeviceType::karvoKQV: return 500;
    case DeviceType::karvoKQB: return 1500;
    default: return 150;
    }
}

// Scales and cuts off the fraction: 80 percent is 400 on a KQV, 1200 on a KQB and 120 on a Wex,
// while 33 percent on a Wex is 49.5 and goes out as 49. The percent is not limited here;
// setOutputPower() does that.
int64_t KarvoKQVDevice::powerValue(DeviceType type, int64_t percent) {
    return static_cast<int64_t>(static_cast<float>(percent) * static_cast<float>(powerScaleMaximum(type)) / 100.0f);
}

// The way back also cuts off: 400 on a KQV is 80 percent, and 49 on a Wex is 32.67, told as 32.
int64_t KarvoKQVDevice::powerPercent(DeviceType type, uint32_t value) {
    // The value is widened to 64 bits before it is multiplied, since a large 32-bit value times
    // 100 would wrap.
    const auto percent = static_cast<int64_t>(static_cast<float>(static_cast<int64_t>(value) * 100) /
                                              static_cast<float>(powerScaleMaximum(type)));
    // A value of 0 is told as 1 percent and one above the scale as 100, the same range that
    // setOutputPower() keeps.
    return std::clamp<int64_t>(percent, 1, 100);
}

KarvoKQVDevice::KarvoKQVDevice(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    // The parameter of the same name has been moved from by now, so the name must be read from the
    // member.
    setDeviceType(model(this->deviceName));
}

// Options

void KarvoKQVDevice::setOutputPower(int64_t percent) {
    // Input out of range is pulled in, not refused: 0 becomes 1 and 150 becomes 100. Stored
    // options and the power read back from the reader both come in through here; nothing is sent.
    outputPower_ = std::clamp<int64_t>(percent, 1, 100);
}

// Antenna 0 is put in before the set is stored, so an empty set becomes {0}. This only stores;
// setupAntennas() sends the choice to the reader.
void KarvoKQVDevice::setAntennas(std::set<int64_t> antennas) {
    antennas.insert(0);
    antennas_ = std::move(antennas);
}

platform::Value::Dictionary KarvoKQVDevice::options() const {
    using platform::Value;
    auto options = Device::options();
    options["outputPower"] = Value(outputPower_);
    options["constantReadMode"] = Value(constantReadMode);
    addReadingOptions(options);
    // A set iterates in ascending order, so antennas 2 and 0 are saved as [0, 2].
    Value::Array antennas;
    for (const auto antenna : antennas_) {
        antennas.emplace_back(antenna);
    }
    options["antennas"] = Value(std::move(antennas));
    return options;
}

void KarvoKQVDevice::setOptions(const platform::Value::Dictionary& options) {
    namespace detail = karvo_kqv_device_detail;
    // The model comes from the name, whatever a stored dictionary says.
    const DeviceType type = deviceType();
    Device::setOptions(options);
    setDeviceType(type);
    // Here and below, a key that is absent or holds the wrong type leaves its setting alone, so a
    // partial dictionary changes only what it names.
    if (auto power = detail::numberAt(options, "outputPower")) setOutputPower(*power);
    if (const auto it = options.find("constantReadMode"); it != options.end() && it->second.isNumber()) {
        constantReadMode = it->second.asBool().value_or(constantReadMode);
    }
    setReadingOptions(options);
    if (const auto it = options.find("antennas"); it != options.end()) {
        if (auto array = it->second.asArray()) {
            // The array replaces the whole set. Entries that are not numbers are skipped: [2, "x"]
            // gives {2}, which setAntennas() turns into {0, 2}.
            std::set<int64_t> antennas;
            for (const auto& entry : *array) {
                if (auto number = entry.isNumber() ? entry.asInt() : std::nullopt) {
                    antennas.insert(*number);
                }
            }
            setAntennas(std::move(antennas));
        }
    }
}

// Set-up

void KarvoKQVDevice::setup(Completion complete) {
    namespace detail = karvo_kqv_device_detail;
    if (const auto& link = transport()) {
        link->setReadWriteTimeout(readWriteTimeout);
    }
    // Each callback locks this anew, so no pending step keeps the device alive. If the device is
    // gone, the chain ends there and complete is not called.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // A failed abort is only logged and the set-up goes on, while a failed reader info or protocol
    // command ends it with that error.
    sendAbortCommand([weakSelf, complete](platform::Result<void> aborted) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        log("[tovo] abort: " + detail::printed(aborted));
        self->getReaderInfo([weakSelf, complete](platform::Result<void> info) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                return;
            }
            if (!info) {
                complete(info);
                return;
            }
            self->sendForResponse(
                detail::command(AVPPacket::CommandCode::setProtocol,
                                {AVPPacket::withDword(AVPPacket::AttributeType::protocol, 3)}),
                [weakSelf, complete](platform::Result<std::shared_ptr<WexMessage>> result) {
                    auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
                    if (!self) {
                        return;
                    }
                    log("[tovo] setProtocol: " + detail::printedMessage(result));
                    if (!result) {
                        complete(std::unexpected(result.error()));
                        return;
                    }
                    // Only the KQB has its antennas read; applyUserOptions() makes the same
                    // distinction when it sends them.
                    if (self->deviceType() != DeviceType::karvoKQB) {
                        complete({});
                        return;
                    }
                    self->readAntennas(0, complete);
                });
        });
    });
}

// Builds firmwareVersion in two steps: first the release alone, then the release with the reader
// info in brackets, as in "1.2 (abc)". If the second command fails, the plain release stays and
// the caller gets the error.
void KarvoKQVDevice::getReaderInfo(Completion complete) {
    namespace detail = karvo_kqv_device_detail;
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendForResponse(detail::command(AVPPacket::CommandCode::getFirmwareRelease), [weakSelf, complete](auto release) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        log("[tovo] getFirmwareRelease: " + detail::printedMessage(release));
        if (!release) {
            complete(std::unexpected(release.error()));
            return;
        }
        const std::string version = detail::secondText(**release);
        self->firmwareVersion = version;
        self->sendForResponse(detail::command(AVPPacket::CommandCode::getReaderInfo),
                              [weakSelf, complete, version](auto info) {
                                  auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
                                  if (!self) {
                                      return;
                                  }
                                  log("[tovo] getReaderInfo: " + detail::printedMessage(info));
                                  if (!info) {
                                      complete(std::unexpected(info.error()));
                                      return;
                                  }
                                  self->firmwareVersion = version + " (" + detail::secondText(**info) + ")";
                                  complete({});
                              });
    });
}

// Walks antennas 0 to 3 by calling itself from each answer, so one query is out at a time. Past 3
// it completes with success, even if single queries failed.
void KarvoKQVDevice::readAntennas(int64_t antenna, Completion complete) {
    if (antenna > 3) {
        complete({});
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    readAntennaStatus(antenna, [weakSelf, antenna, complete](platform::Result<bool> on) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        // A failed query keeps what the set held for this antenna. The change is made on a copy
        // and stored through setAntennas(), so antenna 0 stays in even when the reader tells it is
        // off.
        if (on) {
            auto antennas = self->antennas_;
            *on ? (void)antennas.insert(antenna) : (void)antennas.erase(antenna);
            self->setAntennas(std::move(antennas));
        }
        self->readAntennas(antenna + 1, complete);
    });
}

void KarvoKQVDevice::readAntennaStatus(int64_t antenna, StateCompletion complete) {
    namespace detail = karvo_kqv_device_detail;
    log("[tovo] READ ANTENNA " + std::to_string(antenna));
    sendForResponse(detail::command(AVPPacket::CommandCode::checkReadPointInSource,
                                    {detail::source(), detail::readPoint(antenna)}),
                    [complete](platform::Result<std::shared_ptr<WexMessage>> result) {
                        if (!result) {
                            complete(std::unexpected(result.error()));
                            return;
                        }
                        const auto& avps = (*result)->avps;
                        if (avps.size() == 3) {
                            log("[tovo] state: " + avps[1]->str());
                        }
                        // The state is a number, as text or as bytes.
                        bool on = false;
                        // An answer without a second pair counts as off, not as an error.
                        if (avps.size() >= 2) {
                            const std::string text = avps[1]->str();
                            const bool digits = !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
                                return std::isdigit(c) != 0;
                            });
                            // Text "01" is on and "00" is off; a value that is not all digits,
                            // such as the bytes 0 and 1, is on if one byte is not zero. The digits
                            // have to be recognised first, because the character '0' is itself a
                            // non-zero byte. An empty value is off.
                            on = digits ? std::ranges::any_of(text, [](char c) { return c != '0'; })
                                        : std::ranges::any_of(avps[1]->value, [](uint8_t b) { return b != 0; });
                        }
                        complete(on);
                    });
}

void KarvoKQVDevice::setupAntena(int64_t antenna, WexCompletion complete) {
    namespace detail = karvo_kqv_device_detail;
    log("[tovo] antenna: setup " + std::to_string(antenna));
    // Antennas outside the set are removed explicitly, not just left out, so the reader ends up
    // with the set and nothing it had before.
    const auto code = antennas_.contains(antenna) ? AVPPacket::CommandCode::addReadPointToSource
                                                  : AVPPacket::CommandCode::removeReadPointFromSource;
    sendForResponse(detail::command(code, {detail::source(), detail::readPoint(antenna)}),
                    [complete](platform::Result<std::shared_ptr<WexMessage>> result) {
                        log("[tovo] antenna: result " + detail::printedMessage(result));
                        complete(std::move(result));
                    });
}

// Sends one command for each antenna from 0 to 3, each after the answer to the one before: with
// {0, 2} that is add, remove, add, remove. A failed answer is passed over, so the step after the
// antennas still comes.
void KarvoKQVDevice::setupAntennas(int64_t antenna, Step complete) {
    if (antenna > 3) {
        complete();
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    setupAntena(antenna, [weakSelf, antenna, complete](auto) {
        if (auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock())) {
            self->setupAntennas(antenna + 1, complete);
        }
    });
}

// Power

void KarvoKQVDevice::setPower(int64_t percent, Completion complete) {
    namespace detail = karvo_kqv_device_detail;
    // Leaves outputPower_ alone; applyUserOptions() updates it from the power it reads back.
    log("[tovo] new power = " + std::to_string(percent) + "%");
    const auto value = static_cast<uint32_t>(powerValue(deviceType(), percent));
    sendForResponse(detail::command(AVPPacket::CommandCode::setPower,
                                    {AVPPacket::withDword(AVPPacket::AttributeType::powerSet, value)}),
                    [complete](platform::Result<std::shared_ptr<WexMessage>> result) {
                        complete(detail::voided(result));
                    });
}

void KarvoKQVDevice::getPower(PowerCompletion complete) {
    namespace detail = karvo_kqv_device_detail;
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendForResponse(detail::command(AVPPacket::CommandCode::getPower),
                    [weakSelf, complete](platform::Result<std::shared_ptr<WexMessage>> result) {
                        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
                        // Completes even when the device is gone, with deviceNotConnected, unless
                        // the exchange itself failed, whose error goes first. The device is needed
                        // because the percent depends on its model.
                        if (!result || !self) {
                            complete(std::unexpected(result ? TovoError::deviceNotConnected().error() : result.error()));
                            return;
                        }
                        log("[tovo] GET POWER: " + (*result)->debugDescription());
                        const auto& avps = (*result)->avps;
                        // Exactly three pairs with the power in the middle are accepted, and the
                        // number is read only after this check.
                        if (avps.size() != 3 || avps[1]->packetType != AVPPacket::AttributeType::powerGet) {
                            complete(std::unexpected(TovoError::deviceBadResponse("no power in the answer").error()));
                            return;
                        }
                        const uint32_t value = avps[1]->dword();
                        const int64_t percent = powerPercent(self->deviceType(), value);
                        log("[tovo] mWh = " + std::to_string(value) + ", percent = " + std::to_string(percent));
                        complete(percent);
                    });
}

// Applying the options

void KarvoKQVDevice::applyUserOptions(Completion complete) {
    namespace detail = karvo_kqv_device_detail;
    log("[tovo] [APPLY] --->");
    // Without a connection nothing is sent and the caller gets success, through the main queue as
    // after a full run.
    if (!applyTransportOptionsIfConnected()) {
        platform::DispatchQueue::main()->async([complete] {
            if (complete) {
                complete({});
            }
        });
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // Common end of the connected run. The options are saved whatever the result, which goes only
    // to the log, and the caller is told success. Saving comes last so that the stored power is
    // the one read back from the reader.
    auto finish = [weakSelf, complete](platform::Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        DeviceManagerDelegate::shared()->saveOptions(self);
        platform::DispatchQueue::main()->async([complete] {
            if (complete) {
                complete({});
            }
        });
        log("[tovo] [APPLY] <--- " + detail::printed(result));
    };
    // Kept as a lambda because the KQB gets here after its antennas and the other models directly.
    // The connection is checked again, as several exchanges have passed since the start.
    auto readingStep = [weakSelf, finish] {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (self->state() != ConnectionState::connected) {
            finish(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        log("[tovo] SEND ABORT");
        self->sendAbortCommand();
        log("[tovo] SEND READCYCLE TO 0");
        self->sendForResponse(detail::readCycleOff(), [weakSelf, finish](auto) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                return;
            }
            // With constant mode not wanted, the run ends after the abort and the read cycle
            // command, without starting an inventory.
            if (!self->constantReadMode) {
                finish({});
                return;
            }
            self->startInventory(finish);
        });
    };
    sendAbortCommand();
    setPower(outputPower_, [weakSelf, readingStep](platform::Result<void> set) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        log("[tovo] SET POWER: " + detail::printed(set));
        // The power is read back even after a failed set, since the reader then still has a power
        // worth knowing.
        self->getPower([weakSelf, readingStep](platform::Result<int64_t> percent) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                return;
            }
            log("[tovo] GET POWER: " +
                (percent ? "success(" + std::to_string(*percent) + ")" : "failure(" + percent.error().description() + ")") +
                "%");
            // The reader's power replaces the wanted one: 33 percent goes to a Wex as 49, and if
            // it answers 49, 32 is stored. On an error the old value stays.
            self->setOutputPower(percent.value_or(self->outputPower_));
            if (self->deviceType() == DeviceType::karvoKQB) {
                self->setupAntennas(0, readingStep);
            } else {
                readingStep();
            }
        });
    });
}

// Calls complete without testing it, so callers must pass one that can be called;
// enableConstantMode() wraps its optional one for this.
void KarvoKQVDevice::startInventory(Completion complete) {
    log("[tovo] SEND INVENTORY");
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(karvo_kqv_device_detail::continuousInventory(),
         [weakSelf, complete](platform::Result<std::shared_ptr<WexMessage>> result) {
             auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
             if (!self) {
                 return;
             }
             log("[tovo] CONSTANT MODE DONE");
             // Set before complete runs, so that the caller already sees the new mode. A failed
             // exchange marks the mode as off.
             self->setConstantModeEnabled(result.has_value());
             complete(karvo_kqv_device_detail::voided(result));
         });
}

// Reading

void KarvoKQVDevice::enableConstantMode(bool on, Completion complete) {
    // A missing connection is told at once, on the caller's own stack, not through the main queue.
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    log("[tovo] SEND ABORT");
    sendAbortCommand();
    log("[tovo] SEND READCYCLE TO 0");
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The answer is not looked at: switching off completes with success once the exchange ends,
    // and switching on goes on to the inventory, whose result is the one the caller gets.
    sendForResponse(karvo_kqv_device_detail::readCycleOff(), [weakSelf, on, complete](auto) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (!on) {
            if (complete) {
                complete({});
            }
            return;
        }
        // The wrapper is needed because startInventory() calls its completion untested, and
        // calling an empty std::function throws.
        self->startInventory([complete](platform::Result<void> result) {
            if (complete) {
                complete(std::move(result));
            }
        });
    });
}

void KarvoKQVDevice::triggerReading(TriggerReadType dataType) {
    namespace detail = karvo_kqv_device_detail;
    // In constant mode tags are already being reported, and the abort below would end that
    // inventory, so a trigger does nothing then.
    if (dataType != TriggerReadType::rfid || isConstantModeEnabled()) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // Abort, read cycle off and a single inventory follow one another, each from the completion of
    // the last, whether that one succeeded or not.
    sendAbortCommand([weakSelf](platform::Result<void>) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        self->sendForResponse(detail::readCycleOff(), [weakSelf](auto) {
            auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
            if (!self) {
                return;
            }
            self->sendForResponse(detail::command(AVPPacket::CommandCode::inventoryTag, {detail::source()}),
                                  [weakSelf](auto) {
                                      auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
                                      if (!self) {
                                          return;
                                      }
                                      // Parses what has come in by the time the inventory is
                                      // answered; later reports take the way through
                                      // transportReceiveNewData().
                                      self->parseNewData(self->epcOutputFormat, self->tidOutputFormat,
                                                         self->userdataOutputFormat);
                                      // Ends the triggered inventory half a second after its
                                      // answer, which is the time a tag has to be reported. The
                                      // timer holds the device weakly, so it does not delay its
                                      // release.
                                      carrowin::after(platform::DispatchQueue::main(), 0.5, [weakSelf] {
                                          if (auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock())) {
                                              self->sendAbortCommand();
                                          }
                                      });
                                  });
        });
    });
}

void KarvoKQVDevice::transportReceiveNewData() {
    // Data that arrives before the connection is up or after it has gone is not parsed.
    if (state() != ConnectionState::connected) {
        return;
    }
    // Reports that arrive during a reading pass, or before the completion of
    // the exchange they came with has run, wait in the link's buffer for the
    // pass's end (the pass reads the tags it took, one at a time): there the
    // link also sees a report still arriving as its next command goes out,
    // whose rest is then never that command's answer.
    if (isReadingTags() || !awaitedCompletion_.expired()) {
        return;
    }
    parseNewData(epcOutputFormat, tidOutputFormat, userdataOutputFormat);
}

// A newer request replaces the one waited for, so only the latest command holds reports back.
void KarvoKQVDevice::awaitCompletion(std::weak_ptr<void> request) {
    awaitedCompletion_ = std::move(request);
}

// The request is compared by address, so a late completion of an older command does not end the
// wait for a newer one.
void KarvoKQVDevice::completed(const void* request) {
    if (awaitedCompletion_.lock().get() != request) {
        return;
    }
    // Has to be cleared before the call below: the request can still be alive here, and
    // transportReceiveNewData() would then return without parsing, leaving the reports until more
    // data comes.
    awaitedCompletion_.reset();
    if (!isReadingTags() && hasWaitingReports()) {
        transportReceiveNewData();
    }
}

// The result is dropped and done runs on failure too, so a reading pass is not stuck when the
// reader cannot be paused.
void KarvoKQVDevice::pauseConstantReading(Step done) {
    enableConstantMode(false, [done](platform::Result<void>) { done(); });
}

// Like the pause, this runs done whether or not the inventory started again; startInventory()
// records the mode that came of it.
void KarvoKQVDevice::restoreConstantReading(Step done) {
    enableConstantMode(true, [done](platform::Result<void>) { done(); });
}

// Disconnecting

void KarvoKQVDevice::disconnect(Completion complete) {
    log("[tovo] last error: " + (lastError() ? lastError()->localizedDescription() : std::string("-")));
    const auto& link = transport();
    // A reader that was turned off cannot answer, so the abort below is left out for it.
    const bool turnedOff = lastError() && TovoError::is(*lastError(), TovoErrorCode::deviceWasTurnedOff);
    if (!link) {
        // Nothing to close, but the device still goes to disconnected and
        // the manager learns it.
        setConstantModeEnabled(false);
        // The state changes before the manager is told, so that it sees the device as disconnected
        // already.
        setState(ConnectionState::disconnected);
        DeviceManagerDelegate::shared()->deviceDidDisconnect(shared_from_this());
        platform::DispatchQueue::main()->async([complete = std::move(complete)] {
            if (complete) {
                complete({});
            }
        });
        return;
    }
    if (!turnedOff) {
        // The timeout goes down from the 0.8 of the set-up to 0.1 before the abort is sent, so a
        // reader that no longer answers does not hold up the disconnect for long.
        link->setReadWriteTimeout(disconnectTimeout);
        sendAbortCommand();
    }
    Device::disconnect(std::move(complete));
}

// The count is set back to zero as it is logged, so a second end of the link tells nothing twice
// and the next connection starts counting afresh.
void KarvoKQVDevice::endReceiving() {
    // A run of bytes no pair or message ended is told once the link ends,
    // by a disconnect or a cancelled connection alike.
    if (skippedRun_ > 0) {
        log("[tovo] [wex] dropped " + std::to_string(std::exchange(skippedRun_, 0)) +
            " bytes that begin no pair or message");
    }
    Device::endReceiving();
}

}  // namespace tovo
