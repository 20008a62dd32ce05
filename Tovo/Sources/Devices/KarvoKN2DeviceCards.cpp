// What the KN2 driver does with a card: the scan posted for a found card,
// user data and NDEF messages read on demand, NDEF writes and triggers.

#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

namespace karvo_kn2_device_cards_detail {
namespace {

// Gives the bare error, so one helper serves both the callers that wrap it in std::unexpected and
// the log line that only needs its text.
platform::Error noCurrentTag() {
    return TovoError::deviceNoCurrentTag().error();
}

}  // namespace
}  // namespace karvo_kn2_device_cards_detail

// Turns the accepted card into a posted scan: announce the type, read user data if wanted, post,
// let the card go, then play the feedback. The completion is handed on to the feedback, so the
// loop or trigger that waits on it goes on only after the sound. A null completion is allowed.
void KarvoKN2Device::processCardArrived(std::function<void()> complete) {
    const auto done = [complete] {
        if (complete) {
            complete();
        }
    };
    log("[tovo] [KN2] [TAG]: " + std::string(currentTag ? tovo::description(currentTag->tagType()) : "Unknown"));
    const auto manager = DeviceManagerDelegate::shared();
    // Without a card, with an unknown type or while scans are held back nothing is announced or
    // posted, but done still runs, because the chain that called would otherwise stay open.
    if (!currentTag || currentTag->tagType() == TagType::unknown || manager->stopSendingScans()) {
        done();
        return;
    }
    // The detection is announced before the formats are looked at, so it goes out even when both
    // formats are off and no scan follows.
    manager->postDetected(currentTag->tagType(), shared_from_this());
    if (csnOutputFormat == ScanDataFormat::off) {
        if (userdataOutputFormat == ScanDataFormat::off) {
            done();
            return;
        }
        // The serial number is switched off but user data is wanted: the number is cleared so that
        // the posted scan carries the user data alone.
        currentTag->setData(std::nullopt);
    }
    auto weak = weakSelf();
    // This chain already holds the card, so it calls the inner read directly. Going through
    // readUserdata would queue the read behind the very chain that waits for it.
    readUserdataNow(userdataOutputFormat, 0, userdataLength, std::nullopt,
                    [weak, done](platform::Result<std::shared_ptr<Scan>> result) {
                     auto self = weak.lock();
                     if (!self) {
                         return;
                     }
                     if (!result) {
                         DeviceManagerDelegate::shared()->postFailure(result.error(), self);
                         done();
                         return;
                     }
                     // The card is posted from currentTag, where the read left its user data, and
                     // is dropped afterwards so that a later read does not take it for a card
                     // still in hand.
                     if (self->currentTag) {
                         self->post(self->currentTag, false);
                         self->currentTag.reset();
                     }
                     self->playOnScanFeedback(done);
                 });
}

void KarvoKN2Device::readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                  ScanCompletion complete) {
    readUserdata(outputFormat, offset, length, std::nullopt, std::move(complete));
}

void KarvoKN2Device::readMifareClassic(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                       ScanCompletion complete) {
    readUserdata(outputFormat, offset, length, TagType::mifareClassic1k, std::move(complete));
}

void KarvoKN2Device::readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                  std::optional<TagType> requiredTagType, ScanCompletion complete) {
    // Asked while another chain has the card (the loop processing it), the
    // read runs once that chain has posted and let the card go: it then
    // searches for the card that is still there, loop or not.
    const bool afterCardWork = cardWorkRunning_;
    auto weak = weakSelf();
    // Queued as card work so that the read cannot cut into a running chain. The flag is taken
    // before queuing, since by the time the work runs the earlier chain is over and its state no
    // longer shows that there was one.
    runCardWork([weak, outputFormat, offset, length, requiredTagType, afterCardWork,
                 complete](std::function<void()> done) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->readUserdataNow(outputFormat, offset, length, requiredTagType,
                              [done, complete](platform::Result<std::shared_ptr<Scan>> result) {
                                  // The chain is ended before the caller hears the result, so a
                                  // caller that starts another card operation from its completion
                                  // does not find this read still holding the turn.
                                  done();
                                  complete(std::move(result));
                              },
                              afterCardWork);
    });
}

// Serves the read from the card in hand if there is one and otherwise from a single search. It
// does no queuing of its own, so it must be called from a running chain.
void KarvoKN2Device::readUserdataNow(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                     std::optional<TagType> requiredTagType, ScanCompletion complete,
                                     bool searchInConstantMode) {
    namespace detail = karvo_kn2_device_cards_detail;
    if (state() != ConnectionState::connected) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    if (auto tag = std::dynamic_pointer_cast<Tag>(currentTag)) {
        readTagUserdata(tag, outputFormat, offset, length, requiredTagType, std::move(complete));
        return;
    }
    // A search is only made when nothing else is looking for cards and the module takes commands.
    // In constant read mode the loop does the finding, so the read fails at once unless the caller
    // asked for a search.
    if ((isConstantModeEnabled() && !searchInConstantMode) || currentMode != Mode::smart || !transport() ||
        transport()->state() != ConnectionState::connected) {
        complete(std::unexpected(detail::noCurrentTag()));
        return;
    }
    auto weak = weakSelf();
    sendSearchTag(
        [weak, outputFormat, offset, length, requiredTagType, complete](platform::Result<std::shared_ptr<Tag>> found) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // A failed search and an empty one look the same to the caller: both are reported as
            // no current tag.
            if (!found || !*found) {
                complete(std::unexpected(detail::noCurrentTag()));
                return;
            }
            // The card was fetched for this caller alone: it must not linger as
            // the current card once the caller has what it asked for.
            self->currentTag = *found;
            self->readTagUserdata(*found, outputFormat, offset, length, requiredTagType,
                                  [weak, complete](platform::Result<std::shared_ptr<Scan>> result) {
                                      complete(std::move(result));
                                      if (auto device = weak.lock()) {
                                          device->currentTag.reset();
                                      }
                                  });
        });
}

// Reads the user data into the tag itself and completes with that same object, so the caller's
// scan and the tag are one. The type checks come before the mode check and therefore hold in the
// other modes too.
void KarvoKN2Device::readTagUserdata(const std::shared_ptr<Tag>& tag, ScanDataFormat outputFormat, int64_t offset,
                                     int64_t length, std::optional<TagType> requiredTagType, ScanCompletion complete) {
    if (tag->tagType() == TagType::unknown) {
        complete(std::unexpected(TovoError::notSupported("Tag type is unknown").error()));
        return;
    }
    if (requiredTagType && *requiredTagType != tag->tagType()) {
        complete(std::unexpected(
            TovoError::notSupported("MIFARE Classic reading requires a MIFARE Classic 1K tag").error()));
        return;
    }
    // Outside smart mode no card command can be sent, so the tag goes back as it is, with whatever
    // it already carries.
    if (currentMode != Mode::smart) {
        complete(tag);
        return;
    }
    // With the format off no command is sent. Both fields are emptied, so data from an earlier
    // read of the same tag object cannot reach the scan.
    if (outputFormat == ScanDataFormat::off) {
        tag->setUserdata(std::string());
        tag->setNdef(nullptr);
        complete(tag);
        return;
    }
    const bool parseNdef = outputFormat == ScanDataFormat::ndef;
    log("[tovo] [KN2] currentTag: " + tag->description());
    DeviceManagerDelegate::shared()->postNotify(std::string("Read ") + (parseNdef ? "NDEF" : "Userdata"),
                                                std::string(tovo::description(tag->tagType())));
    tag->readUserdata(parseNdef, offset, length, [tag, outputFormat, parseNdef, complete](platform::Result<void> read) {
        // Hidden before the result is checked, so the notice also goes away after a failed read.
        DeviceManagerDelegate::shared()->postNotifyHide();
        if (!read) {
            complete(std::unexpected(read.error()));
            return;
        }
        // The tag keeps its user data as hex text, which is converted here to the wanted format.
        // An NDEF read is left alone, because the tag has already been told to parse it.
        if (!parseNdef && tag->userdata()) {
            tag->setUserdata(convertedHexTo(*tag->userdata(), outputFormat));
        }
        complete(tag);
    });
}

void KarvoKN2Device::write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    if (state() != ConnectionState::connected) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    // Only the smart firmware takes card commands: a write asked of the other
    // firmwares cannot happen, and must not be reported as done.
    if (currentMode != Mode::smart) {
        complete(std::unexpected(TovoError::notSupported("Scanner must be in smart mode").error()));
        return;
    }
    // With no loop running there is nothing to pause, and the write goes straight to its own
    // search.
    if (!isConstantModeEnabled()) {
        writeToFoundTag(ndef, std::move(complete));
        return;
    }
    auto weak = weakSelf();
    enableConstantMode(false, [weak, ndef, complete](platform::Result<void>) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Runs after success and failure alike, so a failed write does not leave constant mode
        // switched off.
        self->writeToFoundTag(ndef, [weak, complete](platform::Result<void> written) {
            auto device = weak.lock();
            if (!device) {
                return;
            }
            // The caller learns how the write went, not how the loop restarted.
            device->enableConstantMode(true, [complete, written](platform::Result<void>) { complete(written); });
        });
    });
}

// Searches once and writes to the card it finds, as one chain, so no other search can come between
// finding the card and writing to it.
void KarvoKN2Device::writeToFoundTag(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    namespace detail = karvo_kn2_device_cards_detail;
    auto weak = weakSelf();
    runCardWork([weak, ndef, complete](std::function<void()> done) {
        auto driver = weak.lock();
        if (!driver) {
            return;
        }
        // Each outcome goes through here: the turn is given back first, then the caller is told.
        const auto finish = [done, complete](platform::Result<void> written) {
            done();
            complete(std::move(written));
        };
        driver->sendSearchTag([weak, ndef, finish](platform::Result<std::shared_ptr<Tag>> found) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // The cause of a failed search is only logged; the caller gets the no-tag error in
            // both cases. A card left over from earlier is dropped too.
            if (!found || !*found) {
                log("[tovo] [KN2] searchTag error: " +
                    (found ? detail::noCurrentTag().localizedDescription() : found.error().localizedDescription()));
                self->currentTag.reset();
                finish(std::unexpected(detail::noCurrentTag()));
                return;
            }
            // The tag is passed on directly and not stored as currentTag, so a write does not
            // leave behind a card that a later read would pick up.
            const auto tag = *found;
            log("[tovo] [KN2] currentTag: " + tag->description());
            DeviceManagerDelegate::shared()->postNotify("Write NDEF", std::string(tovo::description(tag->tagType())));
            tag->write(ndef, [finish](platform::Result<void> written) {
                DeviceManagerDelegate::shared()->postNotifyHide();
                finish(std::move(written));
            });
        });
    });
}

bool KarvoKN2Device::canTriggerReading(TriggerReadType /*dataType*/) const {
    return false;
}

// Does one search and treats the card like one the loop found. There is no completion to report
// to, so a request that cannot be served is dropped without a word.
void KarvoKN2Device::triggerReading(TriggerReadType dataType) {
    if (dataType != TriggerReadType::rfid || currentMode != Mode::smart || state() != ConnectionState::connected ||
        !transport() || transport()->state() != ConnectionState::connected) {
        return;
    }
    auto weak = weakSelf();
    runCardWork([weak](std::function<void()> done) {
        auto driver = weak.lock();
        if (!driver) {
            return;
        }
        driver->sendSearchTag([weak, done](platform::Result<std::shared_ptr<Tag>> found) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // No card is not an error here, but the turn must be given back or the waiting chains
            // would never start.
            if (!found || !*found) {
                done();
                return;
            }
            self->currentTag = *found;
            // The turn is handed to the processing step, which ends the chain once the scan is
            // posted and the feedback played.
            self->processCardArrived(done);
        });
    });
}

}  // namespace tovo
