/*
 * Speaks a line-based ASCII protocol with a UHF and barcode reader. A line sent with a completion
 * gets its own reply through TslAnswerRule; replies to lines sent without one stay in the link's
 * buffer, where parseBufferForTags cuts them and tagsIn turns them into scans. Constant reading is
 * a loop through both halves: an inventory line is sent, and its reply schedules the next one
 * while the constant-mode flag is on. Memory reads and writes address a tag by the EPC taken from
 * currentTag.
 */
#include "Tovo/Sources/Devices/TSL1128Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/Tsl/TslAnswerRule.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace tovo {

namespace tsl1128_device_detail {
namespace {

using platform::Value;

// An absent key and a value of another kind both give nothing, which lets setOptions leave the
// field untouched.
std::optional<int64_t> numberAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asInt() : std::nullopt;
}

std::optional<bool> flagAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? it->second.asBool() : std::nullopt;
}

// A template because completions with different result types all fail in the same way; an empty
// one is skipped.
template <class C>
void fail(const C& complete, const TovoError& error) {
    if (complete) {
        complete(std::unexpected(error.error()));
    }
}

std::string skippedLine(size_t run) {
    return "[tovo] dropped " + std::to_string(run) + " received bytes of replies that are no ASCII text or begin with ':'";
}

}  // namespace
}  // namespace tsl1128_device_detail

TSL1128Device::TSL1128Device(std::string deviceName, std::optional<std::string> name,
                             std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvo1128UHF);
    triggerCommand = TriggerCommand::custom();
}

// Values out of range move to the nearest limit, so the inventory line and the saved options carry
// a permitted power.
void TSL1128Device::setOutputPower(int64_t power) {
    outputPower_ = std::clamp(power, minimumPower, maximumPower);
}

platform::Value::Dictionary TSL1128Device::options() const {
    using platform::Value;
    auto options = Device::options();
    options["outputPower"] = Value(outputPower_);
    options["constantReadMode"] = Value(constantReadMode);
    addReadingOptions(options);
    options["shouldMergeTagsData"] = Value(shouldMergeTagsData);
    options["mergeTagsSeparator"] = Value(static_cast<int64_t>(mergeTagsSeparator));
    return options;
}

void TSL1128Device::setOptions(const platform::Value::Dictionary& options) {
    namespace detail = tsl1128_device_detail;
    Device::setOptions(options);
    // Goes through the setter, so a stored value is clamped like one set by hand.
    if (auto power = detail::numberAt(options, "outputPower")) setOutputPower(*power);
    if (auto flag = detail::flagAt(options, "constantReadMode")) constantReadMode = *flag;
    setReadingOptions(options);
    if (auto flag = detail::flagAt(options, "shouldMergeTagsData")) shouldMergeTagsData = *flag;
    // A number that matches no separator falls back to comma and space, while an absent key keeps
    // the present one.
    if (auto raw = detail::numberAt(options, "mergeTagsSeparator")) {
        mergeTagsSeparator = stringSeparator(*raw).value_or(StringSeparator::commaAndSpace);
    }
}

bool TSL1128Device::canTriggerReading(TriggerReadType dataType) const {
    return dataType == TriggerReadType::barcode || dataType == TriggerReadType::rfid;
}

// Sending

void TSL1128Device::send(const std::string& command) {
    log("[tovo] send: " + command);
    const auto& link = transport();
    if (!link) {
        return;
    }
    auto bytes = TslProtocol::frame(command);
    if (!bytes) {
        log("[tovo] not sent: the line is not ASCII");
        return;
    }
    // No completion is attached, so the reply to this line is read by parseBufferForTags like any
    // reading.
    link->send(*bytes, nullptr, nullptr);
}

void TSL1128Device::send(const std::string& command, ReplyCompletion complete) {
    log("[tovo] send (with response): " + command);
    const auto& link = transport();
    if (!link) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    // The line is framed before a request is made; one that cannot be framed fails at once and
    // nothing reaches the link.
    auto bytes = TslProtocol::frame(command);
    if (!bytes) {
        tsl1128_device_detail::fail(complete, TovoError::deviceInvalidParameter());
        return;
    }
    auto request = link->makeRequest(*bytes, 1, std::nullopt);
    // Replies to other lines, and the rest of one whose front the receive
    // buffer holds, go on to the reading path around this line's answer.
    request->answerRule =
        std::make_shared<TslAnswerRule>(std::string(bytes->begin(), bytes->end() - TslProtocol::lineEnd.size()));
    // The request may outlive the device, so it holds a weak pointer. A link error is reported
    // first, then a vanished device, and only then is the text parsed.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    request->complete = [weakSelf, complete = std::move(complete)](platform::Result<platform::Data> result) {
        if (!complete) {
            return;
        }
        if (!result) {
            complete(std::unexpected(result.error()));
            return;
        }
        if (!weakSelf.lock()) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        auto text = result->string(platform::StringEncoding::ascii);
        // An answer that is not ASCII is handed over as an empty reply, not as an error, so
        // callers must cope with missing fields.
        complete(text ? TslProtocol::parse(*text) : TslProtocol::Reply());
    };
    link->send(request);
}

void TSL1128Device::sendInventoryCommand() {
    // The power is read at each call, so a changed setting takes effect with the next inventory.
    send(TslProtocol::inventoryLine(outputPower_));
}

// Set-up and options

void TSL1128Device::setup(Completion complete) {
    // Set-up is a chain: the version is asked first and its failure ends the chain, then the
    // second line is sent, and the third goes out when the second has been answered. The result of
    // the second is not examined, and the third is sent without waiting for its reply.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(".vr", [weakSelf, complete = std::move(complete)](platform::Result<TslProtocol::Reply> version) {
        auto self = std::static_pointer_cast<TSL1128Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (!version) {
            if (complete) {
                complete(std::unexpected(version.error()));
            }
            return;
        }
        // A field missing from the reply leaves its place empty, so the text keeps its shape, for
        // instance "U:1.2, R:".
        self->firmwareVersion = "U:" + TslProtocol::first(*version, "UF").value_or("") +
                                ", R:" + TslProtocol::first(*version, "RF").value_or("");
        self->send(".sa -s usr -d bar", [weakSelf, complete](platform::Result<TslProtocol::Reply>) {
            auto self = std::static_pointer_cast<TSL1128Device>(weakSelf.lock());
            if (!self) {
                return;
            }
            // The whole inventory line follows the prefix, so it carries the output power in force
            // at set-up.
            self->send(".sp -s " + TslProtocol::inventoryLine(self->outputPower_));
            if (complete) {
                complete({});
            }
        });
    });
}

void TSL1128Device::applyUserOptions(Completion complete) {
    if (state() == ConnectionState::connected) {
        // The flag is set before the inventory goes out, because the reply keeps the loop running
        // only if the flag is on by then.
        setConstantModeEnabled(constantReadMode);
        if (constantReadMode) {
            sendInventoryCommand();
        }
    }
    Device::applyUserOptions(std::move(complete));
}

// Nothing is returned here: the reading comes back later through the receive path. Other data
// types are ignored, in line with canTriggerReading.
void TSL1128Device::triggerReading(TriggerReadType dataType) {
    if (state() != ConnectionState::connected) {
        return;
    }
    if (dataType == TriggerReadType::rfid) {
        sendInventoryCommand();
    } else if (dataType == TriggerReadType::barcode) {
        send(".bc");
    }
}

void TSL1128Device::enableConstantMode(bool on, Completion complete) {
    if (state() != ConnectionState::connected) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    // Switching off sends nothing; the loop ends because the next scheduled step finds the flag
    // down.
    setConstantModeEnabled(on);
    if (on) {
        sendInventoryCommand();
    }
    if (complete) {
        complete({});
    }
}

// Arms a single step of the loop, not a repeating timer. Each batch of replies arms the next step,
// so a reader that stops answering is not sent further inventories from here.
void TSL1128Device::scheduleConstantRead() {
    if (!isConstantModeEnabled()) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    carrowin::after(platform::DispatchQueue::main(), 0.8, [weakSelf] {
        auto self = std::static_pointer_cast<TSL1128Device>(weakSelf.lock());
        // A reading pass pauses constant reading: an inventory now would
        // have its answer taken for a read reply.
        if (self && self->isConstantModeEnabled() && self->state() == ConnectionState::connected) {
            self->sendInventoryCommand();
        }
    });
}

// Receiving

void TSL1128Device::transportReceiveNewData() {
    // Bytes that arrive before the connection is complete are left in the link's buffer.
    if (state() != ConnectionState::connected) {
        return;
    }
    parseNewData(epcOutputFormat, tidOutputFormat, userdataOutputFormat);
}

// Works in two stages: whole replies are first cut out of the link's buffer, then each is parsed
// into scans. With "CS: .vr\r\n" and "OK:\r\n" followed by an empty line, the first line moves
// only the search position, the second ends a reply of 14 bytes, and the empty line is skipped,
// which leaves an empty buffer.
ReadingTidAndUserdataProtocol::Tags TSL1128Device::parseBufferForTags() {
    const auto& link = transport();
    if (!link) {
        return {};
    }
    std::vector<platform::Data> replies;
    // A reply ends with its own "OK" or "ER" line, or, without one, with an
    // empty line; whatever follows is the next reply, however the link cut
    // or merged the two. The answers of lines sent with a completion are cut
    // alike (TslAnswerRule), so that the rest of a reply begun here comes on
    // here whole. Each byte is searched for its line end once: `searched`
    // counts the bytes of the reply in front already searched (its lines,
    // none an end line, and the start of one still arriving), and a line is
    // read once, when its end has come.
    link->splitReceivedData('\n', [&](platform::Data buffer, size_t& searched) {
        const auto* bytes = buffer.data();
        const size_t size = buffer.size();
        // front is where the reply being gathered begins, and next is where the search for a line
        // end goes on.
        size_t front = 0;
        size_t next = searched;
        // Where the line being searched begins, when known.
        std::optional<size_t> line;
        // With nothing searched yet the first line begins at the front. Otherwise its start is
        // unknown until its end is found.
        if (searched == 0) {
            line = 0;
        }
        for (;;) {
            // The empty line after a reply, and stray line ends, begin no reply.
            if (line == front) {
                while (*line < size && (bytes[*line] == '\r' || bytes[*line] == '\n')) {
                    ++*line;
                }
                // Skipped line ends are taken off the front for good, so they never count as part
                // of a reply and cannot look like the empty line that ends one.
                front = next = *line;
            }
            // The size check comes first, so memchr is not called with an empty range.
            const void* found = next < size ? std::memchr(bytes + next, '\n', size - next) : nullptr;
            if (!found) {
                break;
            }
            const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) + 1;
            if (!line) {
                // A line searched over several arrivals begins after the
                // line end before it: looked for back over this line alone.
                const void* before = end - 1 > front ? ::memrchr(bytes + front, '\n', end - 1 - front) : nullptr;
                line = before ? static_cast<size_t>(static_cast<const uint8_t*>(before) - bytes) + 1 : front;
            }
            const auto text = std::string_view(reinterpret_cast<const char*>(bytes + *line), end - *line);
            if (TslProtocol::endsReply(text) || TslProtocol::blankLine(text)) {
                // The cut runs from the front and not from the last line, so the reply keeps all
                // its earlier lines.
                replies.push_back(buffer.subdata(static_cast<int64_t>(front), static_cast<int64_t>(end - front)));
                front = end;
            }
            line = next = end;
        }
        // The loop stops only when no line end is left, so everything behind the front has been
        // searched. The next arrival starts with its new bytes. When the whole buffer was consumed
        // this is zero.
        searched = size - front;
        // A reply still arriving stays where it is: copying it on every
        // arrival would cost as much as all of it.
        return front == 0 ? std::move(buffer)
                          : buffer.subdata(static_cast<int64_t>(front), static_cast<int64_t>(size - front));
    });
    // No reply has ended yet, so no new inventory is scheduled either.
    if (replies.empty()) {
        return {};
    }
    Tags scans;
    for (const auto& bytes : replies) {
        auto text = bytes.string(platform::StringEncoding::ascii);
        if (!text || text->starts_with(':')) {
            // Counted and not logged at once, so a long run of such replies gives one line.
            skippedRun_ += bytes.size();
            continue;
        }
        // Skipped replies are told once per run, with its length, when a
        // reply read ends it.
        if (skippedRun_ > 0) {
            log(tsl1128_device_detail::skippedLine(std::exchange(skippedRun_, 0)));
        }
        auto reply = TslProtocol::parse(*text);
        log("[tovo] response: " + TslProtocol::describe(reply));
        auto tags = tagsIn(reply);
        std::move(tags.begin(), tags.end(), std::back_inserter(scans));
    }
    // Called once per batch, however many replies it held, so merged replies do not multiply the
    // inventories. Skipped replies keep the loop going as well.
    scheduleConstantRead();
    return scans;
}

void TSL1128Device::endReceiving() {
    // A run that no later reply has ended would otherwise go unreported.
    if (skippedRun_ > 0) {
        log(tsl1128_device_detail::skippedLine(std::exchange(skippedRun_, 0)));
    }
    Device::endReceiving();
}

// Turns one reply into scans: tags first, then barcodes, and after that the extra fields are
// matched to scans by position. An error reply gives no scans.
ReadingTidAndUserdataProtocol::Tags TSL1128Device::tagsIn(const TslProtocol::Reply& reply) {
    if (auto code = TslProtocol::first(reply, "ER")) {
        // These two codes end the reply quietly, without a failure being posted. Any other code is
        // posted to the delegate, with a general parsing error when the reply yields none of its
        // own.
        if (*code != "005" && *code != "006") {
            auto error = TslProtocol::replyError(reply).value_or(TovoError::deviceCommandFailed("Parsing error").error());
            DeviceManagerDelegate::shared()->postFailure(error, shared_from_this());
        }
        return {};
    }
    Tags scans;
    if (auto it = reply.find("EP"); it != reply.end()) {
        for (const auto& epc : it->second) {
            auto scan = Scan::withEpc(epc);
            // The binary ID is set only if every digit was converted: 24 hex digits must give 12
            // bytes. Otherwise the scan keeps the text alone, and selectEpc falls back to it.
            if (auto bytes = platform::Data::fromHex(epc); !bytes.empty() && bytes.size() * 2 == epc.size()) {
                scan->setTagID(std::move(bytes));
            }
            scans.push_back(std::move(scan));
        }
    }
    // BR is looked at only when the reply has no BC field.
    auto barcodes = reply.find("BC");
    if (barcodes == reply.end()) {
        barcodes = reply.find("BR");
    }
    if (barcodes != reply.end()) {
        for (const auto& barcode : barcodes->second) {
            scans.push_back(Scan::withBarcode(barcode));
        }
    }
    // The n-th value belongs to the n-th scan. The shorter of the two lists sets the limit, so
    // surplus values are ignored and surplus scans get none.
    if (auto it = reply.find("RI"); it != reply.end()) {
        for (size_t i = 0; i < std::min(it->second.size(), scans.size()); ++i) {
            scans[i]->set("rssi", platform::Value(it->second[i]));
        }
    }
    // The data field does not say which memory it came from, so the echoed command decides.
    // Without an echo the data is not assigned to a scan.
    if (auto echo = TslProtocol::first(reply, "CS"); echo && !echo->empty()) {
        if (auto it = reply.find("RD"); it != reply.end()) {
            const bool user = echo->starts_with(".rd USRDATA");
            for (size_t i = 0; i < std::min(it->second.size(), scans.size()); ++i) {
                user ? scans[i]->setUserdata(it->second[i]) : scans[i]->setTid(it->second[i]);
            }
        }
    }
    // Merging needs at least two scans and a tag in front, so a reply with barcodes alone is never
    // merged. Two tags with data "E1" and "E2" and the comma-and-space separator become one scan
    // with "E1, E2".
    if (shouldMergeTagsData && scans.size() >= 2 && scans.front()->tagType() == TagType::epcGen2) {
        const std::string separator(value(mergeTagsSeparator));
        std::string data;
        std::optional<std::string> userdata;
        // Tells whether a separator is due; testing the text itself would miss a first scan whose
        // data is empty.
        bool anyData = false;
        for (const auto& scan : scans) {
            if (scan->data()) {
                data += (anyData ? separator : "") + *scan->data();
                anyData = true;
            }
            // User data is joined only from scans that have some, so the merged scan has none if
            // they all lack it.
            if (scan->userdata()) {
                userdata = userdata ? *userdata + separator + *scan->userdata() : *scan->userdata();
            }
        }
        auto merged = Scan::withEpc(data);
        merged->setUserdata(std::move(userdata));
        // The merged scan takes over the info of the first one; the info of the others is not
        // kept.
        merged->setInfo(scans.front()->info());
        scans = {merged};
    }
    return scans;
}

// Reading pass hooks

std::optional<std::string> TSL1128Device::selectEpc(const Scan& tag) {
    // The binary ID is preferred because its hex form is independent of how the scan's text is
    // formatted.
    if (tag.tagID() && !tag.tagID()->empty()) {
        return tag.tagID()->hexString();
    }
    return tag.data();
}

void TSL1128Device::readTidOfCurrentTag(ScanDataFormat format, Step done) {
    // The protocol line counts words of two bytes, so a length of 12 bytes asks for 6 words. The
    // step is reported done after a failure too, so one unreadable tag does not stop the pass.
    readMemory("tid", 0, tidLength / 2, format, true, [done](auto) { done(); });
}

void TSL1128Device::readUserdataOfCurrentTag(ScanDataFormat format, Step done) {
    // A length below two bytes holds no whole word and is asked for as zero words.
    readMemory("usr", 0, userdataLength < 2 ? 0 : userdataLength / 2, format, false, [done](auto) { done(); });
}

void TSL1128Device::pauseConstantReading(Step done) {
    // Clearing the flag is enough: a step already scheduled checks it before sending.
    setConstantModeEnabled(false);
    done();
}

void TSL1128Device::restoreConstantReading(Step done) {
    // The flag goes first, so that the reply to this inventory schedules the next one.
    setConstantModeEnabled(true);
    sendInventoryCommand();
    done();
}

// Memory reads and writes

void TSL1128Device::readMemory(std::string_view bank, int64_t offset, int64_t length, ScanDataFormat format,
                               bool intoTid, ScanCompletion complete) {
    // Common path of all memory reads. It fails before sending if there is no current tag, if the
    // tag has no usable EPC, or if the line cannot be built from the arguments.
    auto tag = currentTag;
    auto epc = tag ? selectEpc(*tag) : std::nullopt;
    if (!epc) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNoCurrentTag());
        return;
    }
    auto line = TslProtocol::readLine(bank, offset, length, *epc);
    if (!line) {
        tsl1128_device_detail::fail(complete, TovoError::deviceInvalidParameter());
        return;
    }
    // The answer belongs to the tag the line selected, whichever tag is
    // current by the time it comes.
    send(*line, [tag, format, intoTid, complete](platform::Result<TslProtocol::Reply> reply) {
        // A link error and an error inside the reply are brought into one result, so both leave
        // the tag unchanged and reach the caller the same way.
        auto data = reply ? TslProtocol::readResult(*reply) : platform::Result<std::string>(std::unexpected(reply.error()));
        if (!data) {
            if (complete) {
                complete(std::unexpected(data.error()));
            }
            return;
        }
        // The reader delivers hex; the tag stores the text in the format that the caller chose.
        auto converted = convertedHexTo(*data, format);
        intoTid ? tag->setTid(std::move(converted)) : tag->setUserdata(std::move(converted));
        if (complete) {
            complete(tag);
        }
    });
}

// Adds the connection check to the shared read; the pass hooks above call readMemory directly.
void TSL1128Device::readTagID(ScanDataFormat outputFormat, ScanCompletion complete) {
    if (state() != ConnectionState::connected) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    readMemory("tid", 0, tidLength / 2, outputFormat, true, std::move(complete));
}

void TSL1128Device::readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                 ScanCompletion complete) {
    if (state() != ConnectionState::connected) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    readMemory("usr", offset, std::max(userdataLength / 2, length), outputFormat, false, std::move(complete));
}

void TSL1128Device::write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) {
    if (state() != ConnectionState::connected) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNotConnected());
        return;
    }
    auto epc = currentTag ? selectEpc(*currentTag) : std::nullopt;
    if (!epc) {
        tsl1128_device_detail::fail(complete, TovoError::deviceNoCurrentTag());
        return;
    }
    // An odd byte count still needs its last word written: the words counted
    // cover every byte of the user memory, so the data is never cut short of it.
    const int64_t words = (userdataLength + 1) / 2 - offset;
    // The offset is in words. With 5 bytes of user memory and offset 1, three words minus one
    // leaves two to write; offset 4 gives a negative count and is refused.
    if (!conformsTo(userdata, format) || offset < 0 || words < 0) {
        tsl1128_device_detail::fail(complete, TovoError::deviceInvalidParameter());
        return;
    }
    // Only ASCII text is turned into hex digits; every other format goes out
    // as typed. Cutting a text would write other data than the user gave and
    // report success, so one that does not fit is refused.
    const auto room = static_cast<size_t>(words * 4);
    // A word takes four hex digits, so two words give room for eight. The ASCII text "AB" becomes
    // "4142" and fits.
    std::string data = format == ScanDataFormat::ascii ? convertedToHexFrom(userdata, format) : userdata;
    if (data.size() > room) {
        tsl1128_device_detail::fail(complete, TovoError::deviceInvalidAddressOrLength());
        return;
    }
    // The rest of the memory behind the data is filled with zeros, so "4142" goes out as
    // "41420000" and no old content stays behind it.
    data.resize(room, '0');
    log("[tovo] padded: " + data);
    auto line = TslProtocol::writeLine(offset, words, data, *epc);
    if (!line) {
        tsl1128_device_detail::fail(complete, TovoError::deviceInvalidParameter());
        return;
    }
    // A strong pointer, unlike in the other requests: the device is kept until the outcome of the
    // write is known.
    auto self = shared_from_this();
    send(*line, [self, complete = std::move(complete)](platform::Result<TslProtocol::Reply> reply) {
        // Success means that the reply itself confirms the write; an answer that merely arrived is
        // still checked by writeResult.
        platform::Result<void> result =
            reply ? TslProtocol::writeResult(*reply) : platform::Result<void>(std::unexpected(reply.error()));
        log("[tovo] result: " + (result ? std::string("success(())") : "failure(" + result.error().description() + ")"));
        if (complete) {
            complete(std::move(result));
        }
    });
}

}  // namespace tovo
