// The KN2 search loop: one searchTag at a time, paced on the dispatch clock,
// and the card objects made from its answers.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tovo {

using platform::Data;
using platform::DispatchQueue;

namespace karvo_kn2_device_search_detail {
namespace {

// substr throws when the start lies past the end, so a text shorter than the index gives an empty
// string instead.
std::string from(std::string_view text, size_t index) {
    return index < text.size() ? std::string(text.substr(index)) : std::string();
}

std::string seconds(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace
}  // namespace karvo_kn2_device_search_detail

// Asks once for a card. A wrong mode or a closed link completes inside this call; otherwise
// sendForCard completes after the answer, and turns an answer with a false result into
// deviceNoCurrentTag.
void KarvoKN2Device::sendSearchTag(TagCompletion complete) {
    if (currentMode != Mode::smart) {
        complete(std::unexpected(TovoError::other("Scanner must be in smart mode").error()));
        return;
    }
    if (state() != ConnectionState::connected || !transport() || transport()->state() != ConnectionState::connected) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    sendForCard(Command(Command::Kind::searchTag), std::move(complete),
                [](KarvoKN2Device& driver, const Answer& answer, const TagCompletion& found) {
                    // The answer is a reference that lasts only for this call, while some cards
                    // complete later, so its text is captured by value. searchAnswered compares
                    // that text to recognise a repeated card.
                    driver.makeSearchTag(answer, [data = answer.data, found](platform::Result<std::shared_ptr<Tag>> tag) {
                        if (tag && *tag) {
                            (*tag)->searchAnswer = data;
                        }
                        found(std::move(tag));
                    });
                });
}

void KarvoKN2Device::makeSearchTag(const Answer& answer, TagCompletion complete) {
    namespace detail = karvo_kn2_device_search_detail;
    const auto parsed = kn2::SearchAnswer::parse(answer.data);
    if (!parsed) {
        complete(std::unexpected(parsed.error()));
        return;
    }
    const auto type = kn2::credentialType(parsed->code);
    log("[tovo] [KN2] NEW TAG:\n\tclearData: " + answer.data + "\n\ttagType: " +
        std::string(type ? kn2::description(*type) : "unknown") + ", bitCount: " + std::to_string(parsed->bitCount) +
        ", ID: " + parsed->fromByteCount);
    const auto tagTypeOf = type ? kn2::tagType(*type) : TagType::unknown;
    // The switch runs on the raw code, not on the optional type, so a code that credentialType
    // does not know still gets a Tag, in the default branch.
    switch (parsed->code) {
    case static_cast<int64_t>(CredentialType::em4102): {
        auto tag = std::make_shared<Tag>(tagTypeOf, std::nullopt, self());
        // The number starts at the eleventh character: a 20-character answer leaves its last ten,
        // and one of ten characters or fewer leaves an empty number.
        const auto number = detail::from(answer.data, 10);
        // Only hex keeps the text as it came; every other output format gives decimal here.
        tag->setData(csnOutputFormat == ScanDataFormat::hex
                         ? number
                         : convertedHexTo(Data::fromHex(number).hexString(), ScanDataFormat::dec));
        complete(tag);
        return;
    }
    case static_cast<int64_t>(CredentialType::hidProx):
    case static_cast<int64_t>(CredentialType::ioProx):
    case static_cast<int64_t>(CredentialType::awid): {
        if (answer.data.size() <= 5) {
            complete(std::unexpected(TovoError::deviceBadResponse("Cant check tag bits count").error()));
            return;
        }
        auto tag = std::make_shared<Tag>(tagTypeOf, std::nullopt, self());
        // Here the bit count from the answer is passed on; the ISO 15693 and default branches pass
        // 0.
        applyPacsCsnOptions(tag, parsed->bitCount, Data::fromHex(parsed->idText));
        complete(tag);
        return;
    }
    case static_cast<int64_t>(CredentialType::iso14443a):
        // From here the completion belongs to the identifying chain, which owes the one call that
        // the other branches make themselves.
        identifyIso14443aTag(answer.data, std::move(complete));
        return;
    case static_cast<int64_t>(CredentialType::iso15693): {
        auto tag = std::make_shared<TagIso15693>(tagTypeOf, std::nullopt, self());
        applyPacsCsnOptions(tag, 0, Data::fromHex(kn2::trimmedText(parsed->idText)));
        complete(tag);
        return;
    }
    case static_cast<int64_t>(CredentialType::iClassH10301):
        createHidiClassTag(answer.data, std::move(complete));
        return;
    default: {
        const auto text = kn2::trimmedText(parsed->fromByteCount);
        auto tag = std::make_shared<Tag>(tagTypeOf, text, self());
        applyPacsCsnOptions(tag, 0, Data::fromHex(text));
        complete(tag);
        return;
    }
    }
}

// Plans one turn of the loop and returns; searchStep does the work when the delay has passed, and
// searchAnswered calls back here for the next turn.
void KarvoKN2Device::searchTag() {
    namespace detail = karvo_kn2_device_search_detail;
    if (state() != ConnectionState::connected) {
        auto weak = weakSelf();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->disconnect([](platform::Result<void>) {});
            }
        });
        log("[tovo] [KN2] searchTag not connected");
        return;
    }
    if (currentMode == Mode::smart && !needStopScanningForTag) {
        // Both counts become double before the subtraction, so a list longer than the count gives
        // a negative number, not a huge unsigned one, and max drops it. With three types missing
        // and 0.1 per type, the last term is 0.3 and wins only if the other two are smaller.
        const double missing = static_cast<double>(kn2::credentialTypeCount) - static_cast<double>(credentialTypes.size());
        const double delay = std::max({minimumSearchDelay, tagSearchInterval, missing * searchDelayPerMissingType});
        log("[tovo] [KN2] delay = " + detail::seconds(delay));
        auto weak = weakSelf();
        // One turn at a time: a stop and a start in between must not leave
        // the older turn running beside the new one.
        if (searchTagWork) {
            searchTagWork->cancel();
        }
        searchTagWork = platform::DispatchWorkItem::create([weak] {
            if (auto self = weak.lock()) {
                self->searchStep();
            }
        });
        DispatchQueue::main()->asyncAfter(delay, searchTagWork);
        return;
    }
    // Reached when the mode is no longer smart or a stop was asked for. Clearing the flag lets
    // startSearchingTags begin again.
    isScanningForTag = false;
    searchTagWork.reset();
    log("[tovo] [KN2] searchTag ends: self.currentMode = " + std::string(description(currentMode)) +
        ", self.needStopScanningForTag = " + (needStopScanningForTag ? "true" : "false"));
}

void KarvoKN2Device::searchStep() {
    // The link may have closed during the delay, so the state checked in searchTag is checked
    // again before anything is sent.
    if (state() != ConnectionState::connected || !transport() || transport()->state() != ConnectionState::connected) {
        return;
    }
    log(std::string("[tovo] [KN2] searchTag, isScanning: ") + (isScanningForTag ? "true" : "false") +
        ", needStopScanningForTag: " + (needStopScanningForTag ? "true" : "false"));
    if (needStopScanningForTag) {
        isScanningForTag = false;
        return;
    }
    auto weak = weakSelf();
    // A search takes its place in the same queue as other card work, so its command cannot fall
    // between the commands of another chain. The queue stays held until done is called, so each
    // way out of searchAnswered has to lead to it.
    runCardWork([weak](std::function<void()> done) {
        auto driver = weak.lock();
        if (!driver) {
            return;
        }
        driver->sendSearchTag([weak, done](platform::Result<std::shared_ptr<Tag>> found) {
            auto self = weak.lock();
            if (!self) {
                log("[tovo] [KN2] searchTag ends: self.isScanningForTag = nil");
                return;
            }
            self->searchAnswered(std::move(found), done);
        });
    });
}

void KarvoKN2Device::searchAnswered(platform::Result<std::shared_ptr<Tag>> found, std::function<void()> done) {
    auto weak = weakSelf();
    // Posted, not called directly, so turns do not nest. As done runs first, a waiting card chain
    // is posted to the main queue ahead of the next search turn.
    const auto nextTurn = [weak] {
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->searchTag();
            }
        });
    };
    // The search was stopped while its answer was on the way: the card is dropped and no turn
    // follows, but the queue is still released.
    if (!isScanningForTag) {
        log("[tovo] [KN2] searchTag ends: self.isScanningForTag = false");
        done();
        return;
    }
    if (!found) {
        log("[tovo] [KN2] searchTag error: " + found.error().localizedDescription());
        // An empty field also arrives here as an error. lastAcceptedCard_ is kept on purpose of
        // the repeat check below: a card accepted at 10.0, missed at 10.5 and read again at 11.0
        // still counts as 1.0 after its acceptance.
        currentTag.reset();
        done();
        nextTurn();
        return;
    }
    const auto& tag = *found;
    // The same card is the same card whatever its number text shows: with
    // CSN output off every HID Prox, ISO 15693 or iCLASS card has none.
    if (lastAcceptedCard_ && lastAcceptedCard_->number == tag->data() &&
        lastAcceptedCard_->searchAnswer == tag->searchAnswer) {
        // Time is measured from the last acceptance, and a dropped repeat does not renew it. A
        // card left on the reader is therefore accepted again once repeatedCardInterval has
        // passed.
        const double difference = std::fabs(tag->timestamp() - lastAcceptedCard_->timestamp);
        if (difference < repeatedCardInterval) {
            log("[tovo] [KN2] too quick scan: " + karvo_kn2_device_search_detail::seconds(difference));
            done();
            nextTurn();
            return;
        }
    }
    currentTag = tag;
    lastFoundTag = tag;
    lastAcceptedCard_ = AcceptedCard{tag->data(), tag->searchAnswer, tag->timestamp()};
    // The queue is released only when the card has been processed, so commands sent meanwhile
    // belong to this chain and no new search cuts in.
    processCardArrived([done, nextTurn] {
        done();
        nextTurn();
    });
}

void KarvoKN2Device::runCardWork(CardWork work) {
    if (cardWorkRunning_) {
        waitingCardWork_.push_back(std::move(work));
        return;
    }
    startCardWork(std::move(work));
}

// Each chain gets its own number. When idleLineArrived finds the answers out of step it stores the
// current one, and sendCommand refuses smart-mode commands while the two match: if chain 7 is
// marked, chain 8 may send again.
void KarvoKN2Device::startCardWork(CardWork work) {
    cardWorkRunning_ = true;
    ++cardWorkGeneration_;
    auto weak = weakSelf();
    // Once only, whichever way the chain ends.
    auto ended = std::make_shared<bool>(false);
    // Copies of this callback share one flag. Without it, a second call would start another
    // waiting chain beside the one already running.
    work([weak, ended] {
        if (*ended) {
            return;
        }
        *ended = true;
        if (auto self = weak.lock()) {
            self->cardWorkDone();
        }
    });
}

void KarvoKN2Device::cardWorkDone() {
    // The running flag is cleared only when nothing waits. While the next chain is posted but not
    // yet started it stays true, so new work joins the end of the queue.
    if (waitingCardWork_.empty()) {
        cardWorkRunning_ = false;
        return;
    }
    auto next = std::move(waitingCardWork_.front());
    waitingCardWork_.pop_front();
    // The next chain starts from the main queue, not from inside the
    // completion of the one that ended; none can start before it meanwhile.
    auto weak = weakSelf();
    DispatchQueue::main()->async([weak, next = std::move(next)]() mutable {
        if (auto self = weak.lock()) {
            self->startCardWork(std::move(next));
        }
    });
}

void KarvoKN2Device::startSearchingTags() {
    if (currentMode != Mode::smart || isScanningForTag) {
        log("[tovo] [KN2] searchTag NOT started");
        return;
    }
    isScanningForTag = true;
    log("[tovo] [KN2] searchTag started");
    searchTag();
}

// Cancels the planned turn but does not wait for a search already sent; searchAnswered sees the
// cleared flag and ends there. needStopScanningForTag is reset because searchTag would otherwise
// end the next start at once.
void KarvoKN2Device::stopLoop() {
    if (isScanningForTag) {
        needStopScanningForTag = false;
        if (searchTagWork) {
            searchTagWork->cancel();
        }
        searchTagWork.reset();
        isScanningForTag = false;
        log("[tovo] [KN2] searchTag stopped");
    } else {
        log("[tovo] [KN2] searchTag already stopped");
    }
}

void KarvoKN2Device::stopSearchingTags(std::function<void()> complete) {
    stopLoop();
    if (complete) {
        complete();
    }
}

void KarvoKN2Device::enableConstantMode(bool on, Completion complete) {
    // Success is reported from the main queue after this call has returned, while the
    // not-connected error below is reported inside it.
    const auto done = [complete] {
        DispatchQueue::main()->async([complete] {
            if (complete) {
                complete({});
            }
        });
    };
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    if (on) {
        if (isConstantModeEnabled()) {
            log("[tovo] [KN2] cMode is already ON");
        } else {
            log("[tovo] [KN2] cMode ON");
            setConstantModeEnabled(true);
            startSearchingTags();
        }
        done();
        return;
    }
    if (!isConstantModeEnabled()) {
        log("[tovo] [KN2] cMode is already OFF");
        done();
        return;
    }
    log("[tovo] [KN2] cMode OFF");
    auto weak = weakSelf();
    // stopSearchingTags runs its callback before it returns, so the constant mode flag is already
    // off when the completion is posted.
    stopSearchingTags([weak, done] {
        if (auto self = weak.lock()) {
            self->setConstantModeEnabled(false);
        }
        done();
    });
}

}  // namespace tovo
