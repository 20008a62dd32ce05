/*
 * Reads and writes the NDEF message of a DESFire card as a chain of commands, each sent from the
 * callback of the one before. Both directions start in openNdefFiles, which authenticates on the
 * card, enters its first application and checks the CC file; then the NDEF file is read or written
 * piece by piece. The order matters because the file commands carry no application ID and act on
 * the application selected last. A failing step hands its error to the completion and ends the
 * chain. Callbacks that start a further step hold the tag through self(), so it outlives the
 * caller's reference.
 */
#include "Tovo/Sources/Internal/KN2/KN2TagDesfire.hpp"

#include "Platform/Core/Integers.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnreadableKeyringLog.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tovo::kn2 {

using platform::Data;
using platform::Endianness;
using platform::Result;

namespace kn2_tag_desfire_detail {
namespace {

// Stored keys of any other length are passed over, and the default key is built to this length.
constexpr size_t desfireKeyLength = 16;
// One read command carries its length in a byte, and its answer repeats it
// in front of the data.
constexpr uint16_t desfireLargestRead = 255;
// Larger files are refused before readCCFile narrows the size to one byte.
constexpr uint32_t desfireLargestCCFile = 254;
// The NDEF file starts with the message length in two big-endian bytes, so the message itself
// begins at file offset 2.
constexpr size_t desfireNdefLengthField = 2;
// openNdefApplication compares the CC file with these three values for equality, so a card stating
// any other mapping version is refused.
constexpr uint8_t desfireMappingVersion = 0x20;
constexpr uint8_t desfireNdefFileControlTlv = 0x04;
constexpr uint8_t desfireNdefFileControlLength = 0x06;

// One sink serves all tags. It is created on first use and stays empty until setDiagnosticSink
// fills it.
TagDesfire::DiagnosticSink& desfireSink() {
    static TagDesfire::DiagnosticSink sink;
    return sink;
}

// A set sink replaces standard output rather than adding to it. Without one, each line is flushed
// so that it shows up while the chain is still waiting for the card.
void desfirePrint(const std::string& line) {
    if (const auto& sink = desfireSink()) {
        sink(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The bare unexpected value converts to a Result of any value type, so completions with and
// without a value can share this helper.
std::unexpected<platform::Error> desfireFailure(const TovoError& error) {
    return std::unexpected(error.error());
}

std::string desfirePair(const Answer& answer) {
    return std::string("(") + (answer.result ? "true" : "false") + ", \"" + answer.data + "\")";
}

std::string desfireText(const platform::Error& error) {
    return error.localizedDescription();
}

// Prints "<head> error: ..." and ends the step with the error, or prints
// "<head> response: (flag, "data")" and gives the answer back.
template <class T>
std::optional<Answer> desfireAnswer(Result<Answer> answer, const std::string& head,
                                    const TagDesfire::ResultCompletion<T>& complete) {
    // An empty return means `complete` has already run, and the caller must return without
    // touching it again. An answer whose flag is false still comes back, because each command
    // words that failure in its own way.
    if (!answer) {
        desfirePrint(head + " error: " + desfireText(answer.error()));
        complete(std::unexpected(answer.error()));
        return std::nullopt;
    }
    desfirePrint(head + " response: " + desfirePair(*answer));
    return *answer;
}

// std::to_string takes the numbers as integers, so uint8_t file IDs print as digits and not as
// characters: 1 and 2 give "[1, 2]", and no values give "[]".
template <class T>
std::string desfireList(const std::vector<T>& values) {
    std::string text = "[";
    for (size_t index = 0; index < values.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::to_string(values[index]);
    }
    return text + "]";
}

// Always yields a key of the right length. A missing keychain, a missing entry, a wrong length and
// a failed read all end in the default key; the last two also leave a note in a log.
Data desfireStoredKey(std::string_view account) {
    const auto keychain = platform::Keychain::shared();
    const auto stored = keychain ? keychain->read(TagDesfire::keychainService, account)
                                 : Result<std::optional<Data>>(std::nullopt);
    // The first test asks whether the read worked, the second whether an entry exists; both must
    // hold before the size can be looked at.
    if (stored && *stored && (*stored)->size() == desfireKeyLength) {
        return **stored;
    }
    if (stored && *stored) {
        // Without this line a mistyped key looks like a card that refuses it.
        log("[tovo] [KN2] " + std::string(account) + " in the keyring has " + std::to_string((*stored)->size()) +
            " bytes, not " + std::to_string(desfireKeyLength) + ": the delivery-state key is used");
    }
    if (!stored) {
        TagDesfire::unreadableKeyringLog().note(stored.error());
    }
    return TagDesfire::defaultKey();
}

}  // namespace
}  // namespace kn2_tag_desfire_detail

Data TagDesfire::defaultKey() {
    return Data(std::vector<uint8_t>(kn2_tag_desfire_detail::desfireKeyLength, 0x00));
}

// A single instance for the whole process, shared by the master and NDEF key lookups.
UnreadableKeyringLog& TagDesfire::unreadableKeyringLog() {
    static UnreadableKeyringLog log("[tovo] [KN2]", "the delivery-state key");
    return log;
}

// The keyring is asked on every call and nothing is kept here, so a key changed there is picked up
// by the next authentication.
Data TagDesfire::masterKey() {
    return kn2_tag_desfire_detail::desfireStoredKey(masterKeyAccount);
}

Data TagDesfire::ndefKey() {
    return kn2_tag_desfire_detail::desfireStoredKey(ndefKeyAccount);
}

// Passing an empty function brings the output back to standard output.
void TagDesfire::setDiagnosticSink(DiagnosticSink sink) {
    kn2_tag_desfire_detail::desfireSink() = std::move(sink);
}

// The tag must already be owned by a shared_ptr, otherwise shared_from_this() throws. That rules
// out calling the card operations from a constructor or on a tag on the stack.
std::shared_ptr<TagDesfire> TagDesfire::self() {
    return std::static_pointer_cast<TagDesfire>(shared_from_this());
}

// Selects the application and, if asked, authenticates in it straight away. `complete` runs once,
// at the last step reached, so with authentication a success means that both commands went
// through.
void TagDesfire::selectApplication(uint32_t aid, bool authenticate, Completion complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command::desfireSelectApplication(aid),
         [self = self(), aid, authenticate, complete = std::move(complete)](Result<Answer> result) {
             const std::string name = std::to_string(aid);
             const auto answer = detail::desfireAnswer(std::move(result), "[DESFIRE] select " + name, complete);
             if (!answer) {
                 return;
             }
             if (!answer->result) {
                 complete(detail::desfireFailure(TovoError::other("Select " + name + " app is failed")));
                 return;
             }
             if (!authenticate) {
                 complete({});
                 return;
             }
             // The captured flag hides the method of the same name, hence the call through self.
             // Key number 0 with the master key is used for the card level and for the NDEF
             // application alike.
             self->authenticate(0, masterKey(), complete);
         });
}

// Does its own error handling instead of using desfireAnswer: a failed exchange reaches the caller
// as tagAuthentificateFails, and the underlying error appears only in the diagnostic line.
void TagDesfire::authenticate(uint8_t keyNo, const Data& key, Completion complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command::desfireAuthtenificate(keyNo, key, DesFireKeyType::type3des, DesFireAuthMode::compatible),
         [key, complete = std::move(complete)](Result<Answer> answer) {
             if (!answer) {
                 detail::desfirePrint("[DESFIRE] auth error: " + detail::desfireText(answer.error()));
                 complete(detail::desfireFailure(TovoError::tagAuthentificateFails()));
                 return;
             }
             detail::desfirePrint("[DESFIRE] auth response: " + detail::desfirePair(*answer));
             if (!answer->result) {
                 // The key is named by comparing it with the stored ones, which reads the keyring
                 // again. When both accounts fall back to the default key the two are equal, and
                 // the text says "Master".
                 const std::string which = key == masterKey() ? "Master" : key == ndefKey() ? "NDEF" : "given";
                 complete(detail::desfireFailure(TovoError::other("Authetificate with " + which + " key is failed")));
                 return;
             }
             complete({});
         });
}

// Needs the card level, application 0, to be selected first. A refused command and an undecodable
// list give different errors; what an empty list means is left to openNdefFiles.
void TagDesfire::getApplicationIDs(ResultCompletion<std::vector<uint32_t>> complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command(Command::Kind::desfireGetApplicationIDs), [complete = std::move(complete)](Result<Answer> result) {
        const auto answer = detail::desfireAnswer(std::move(result), "[DESFIRE] get apps", complete);
        if (!answer) {
            return;
        }
        if (!answer->result) {
            detail::desfirePrint("[DESFIRE] failed to get application IDs");
            complete(detail::desfireFailure(TovoError::other("failed to get application IDs")));
            return;
        }
        const auto ids = applicationIDsFrom(Data::fromHex(answer->data));
        if (!ids) {
            complete(detail::desfireFailure(TovoError::deviceBadResponse("Incorrect application IDs")));
            return;
        }
        detail::desfirePrint("[DESFIRE] AIDs: " + detail::desfireList(*ids));
        complete(*ids);
    });
}

// Lists the files of the application selected last. The order of the list matters to
// openNdefApplication, which picks the CC and NDEF files by position.
void TagDesfire::getFileIDs(ResultCompletion<std::vector<uint8_t>> complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command(Command::Kind::desfireGetFileIDs), [complete = std::move(complete)](Result<Answer> result) {
        const auto answer = detail::desfireAnswer(std::move(result), "[DESFIRE] get files", complete);
        if (!answer) {
            return;
        }
        if (!answer->result) {
            complete(detail::desfireFailure(TovoError::other("Get file IDs failed")));
            return;
        }
        const auto ids = fileIDsFrom(Data::fromHex(answer->data));
        if (!ids) {
            complete(detail::desfireFailure(TovoError::deviceBadResponse("Incorrect file IDs")));
            return;
        }
        detail::desfirePrint("[DESFIRE] FileIDs: " + detail::desfireList(*ids));
        complete(*ids);
    });
}

// The settings themselves are not decoded or handed on; they show only in the diagnostic line. The
// write path just needs the command to succeed.
void TagDesfire::getKeySettings(Completion complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command(Command::Kind::desfireGetKeySettings), [complete = std::move(complete)](Result<Answer> result) {
        const auto answer = detail::desfireAnswer(std::move(result), "[DESFIRE] get key settings", complete);
        if (!answer) {
            return;
        }
        if (!answer->result) {
            complete(detail::desfireFailure(TovoError::other("Get keys settings is failed")));
            return;
        }
        complete({});
    });
}

// Of the decoded settings, readCCFile uses the size and the communication mode, while readNdefFile
// uses only the mode, as the NDEF file states its own message length.
void TagDesfire::getFileSettings(uint8_t fileNo, ResultCompletion<FileSettings> complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command::desfireGetFileSettings(fileNo), [fileNo, complete = std::move(complete)](Result<Answer> result) {
        const std::string file = std::to_string(fileNo);
        const auto answer =
            detail::desfireAnswer(std::move(result), "[DESFIRE] get file " + file + " settings", complete);
        if (!answer) {
            return;
        }
        const auto settings = FileSettings::from(Data::fromHex(answer->data));
        if (!settings) {
            complete(detail::desfireFailure(TovoError::deviceBadResponse("Incorrect FileSettings")));
            return;
        }
        detail::desfirePrint("[DESFIRE] file " + file + " file settings: " + settings->description());
        complete(*settings);
    });
}

// Delivers exactly `length` bytes or an error, never a partial read. Callers build on this:
// readNdefFile decodes two bytes as a number, and readNdefChunks derives the next offset from what
// it has gathered.
void TagDesfire::readData(uint8_t fileNo, uint16_t offset, uint8_t length, DesFireCommSet commSet,
                          ResultCompletion<Data> complete) {
    namespace detail = kn2_tag_desfire_detail;
    send(Command::desfireReadData(fileNo, offset, length, commSet),
         [fileNo, offset, length, complete = std::move(complete)](Result<Answer> answer) {
             const std::string file = std::to_string(fileNo);
             const std::string at = std::to_string(offset);
             if (!answer) {
                 detail::desfirePrint("[DESFIRE] read data file " + file + " offset: " + at +
                                      " error: " + detail::desfireText(answer.error()));
                 complete(std::unexpected(answer.error()));
                 return;
             }
             detail::desfirePrint("[DESFIRE] read data file: " + file + " offset: " + at +
                                  " response: " + detail::desfirePair(*answer));
             const Data data = Data::fromHex(answer->data);
             if (!answer->result || data.empty()) {
                 complete(detail::desfireFailure(TovoError::deviceBadResponse("Cant read data")));
                 return;
             }
             detail::desfirePrint("[DESFIRE] data.count = " + std::to_string(data.size()) +
                                  ", data = " + data.hexString());
             // The answer is one length byte and then the data. A read of 2 bytes answered with
             // "020010" has 3 bytes with 2 in front, and yields 00 10.
             if (data.size() != static_cast<size_t>(length) + 1 || data[0] != length) {
                 complete(detail::desfireFailure(TovoError::deviceBadResponse("incomplete buffer from DESFire tag")));
                 return;
             }
             complete(data.subdata(1, length));
         });
}

// Two steps: the file settings give the size and communication mode, then one read fetches the
// whole file. The two local lambdas give both steps the same failure reports.
void TagDesfire::readCCFile(uint8_t fileNo, ResultCompletion<CCFile> complete) {
    namespace detail = kn2_tag_desfire_detail;
    const std::string file = std::to_string(fileNo);
    const auto failed = [file, complete](const platform::Error& error) {
        detail::desfirePrint("[DESFIRE] read CC file " + file + " error: " + detail::desfireText(error));
        complete(std::unexpected(error));
    };
    // Used for a file too large for one read and also when CCFile::from rejects the bytes, so the
    // size text can stand for other unusable content.
    const auto badSize = [complete] {
        detail::desfirePrint("[DESFIRE] CC file bad size");
        complete(detail::desfireFailure(TovoError::deviceBadResponse("Incorrect CC file size")));
    };
    getFileSettings(fileNo, [self = self(), fileNo, file, failed, badSize, complete](Result<FileSettings> settings) {
        if (!settings) {
            failed(settings.error());
            return;
        }
        // The whole file goes in one read, whose length is a byte.
        if (settings->fileSize > detail::desfireLargestCCFile) {
            badSize();
            return;
        }
        self->readData(fileNo, 0, static_cast<uint8_t>(settings->fileSize), settings->commSet,
                       [file, failed, badSize, complete](Result<Data> data) {
                           if (!data) {
                               failed(data.error());
                               return;
                           }
                           detail::desfirePrint("[DESFIRE] read CC file " + file + " response: " + data->hexString());
                           const auto cc = CCFile::from(*data);
                           if (!cc) {
                               badSize();
                               return;
                           }
                           detail::desfirePrint("[DESFIRE] read CC file response: " + cc->description());
                           complete(*cc);
                       });
    });
}

// Fetches the length field first, then the message behind it, and delivers the message without
// that field. `maxReadLength` comes from the card's CC file; a value that doesn't fit is refused,
// not reduced.
void TagDesfire::readNdefFile(uint8_t fileNo, uint16_t maxReadLength, ResultCompletion<Data> complete) {
    namespace detail = kn2_tag_desfire_detail;
    // A piece must fit the read command's length byte and make progress.
    if (maxReadLength == 0 || maxReadLength > detail::desfireLargestRead) {
        complete(detail::desfireFailure(TovoError::deviceBadResponse("Unsupported DESFire read packet size")));
        return;
    }
    getFileSettings(fileNo, [self = self(), fileNo, maxReadLength, complete](Result<FileSettings> settings) {
        if (!settings) {
            complete(std::unexpected(settings.error()));
            return;
        }
        const auto commSet = settings->commSet;
        self->readData(fileNo, 0, detail::desfireNdefLengthField, commSet,
                       [self, fileNo, commSet, maxReadLength, complete](Result<Data> length) {
                           const std::string file = std::to_string(fileNo);
                           if (!length) {
                               detail::desfirePrint("[DESFIRE] read length of NDEF file: " + file +
                                                    "  error: " + detail::desfireText(length.error()));
                               complete(std::unexpected(length.error()));
                               return;
                           }
                           detail::desfirePrint("[DESFIRE] read length of NDEF file: " + file +
                                                " response: " + length->hexString());
                           // Big-endian, so the bytes 01 2C mean a message of 300 bytes.
                           const auto messageLength = length->getInteger<uint16_t>(0, Endianness::bigEndian);
                           // Offsets are 16-bit: the message's last byte must be
                           // addressable after the length field.
                           if (messageLength > 0xFFFF - detail::desfireNdefLengthField + 1) {
                               // Only 65535 is refused here. At 65534 the last byte lies at offset
                               // 2 + 65533 = 65535, the largest one a 16-bit offset can name.
                               complete(detail::desfireFailure(
                                   TovoError::deviceBadResponse("Incorrect NDEF file length")));
                               return;
                           }
                           // A length of 0 completes at once with empty data, which
                           // readUserdataCompletetionBlock then reports as a failed read.
                           self->readNdefChunks(fileNo, commSet, messageLength, maxReadLength, Data(), complete);
                       });
    });
}

// Calls itself from the answer's callback until the buffer holds the message; the buffer's size is
// the only record of progress. With 100 bytes to read and a maximum of 59, it reads 59 at offset
// 2, then 41 at offset 61, and the third call completes.
void TagDesfire::readNdefChunks(uint8_t fileNo, DesFireCommSet commSet, size_t messageLength,
                                uint16_t maxReadLength, Data buffer, ResultCompletion<Data> complete) {
    namespace detail = kn2_tag_desfire_detail;
    if (buffer.size() >= messageLength) {
        complete(std::move(buffer));
        return;
    }
    // The cast loses nothing, because readNdefFile has limited maxReadLength to 255. That limit
    // also excludes 0, so every read moves the chain forward.
    const auto chunk = static_cast<uint8_t>(std::min<size_t>(messageLength - buffer.size(), maxReadLength));
    const auto offset = static_cast<uint16_t>(detail::desfireNdefLengthField + buffer.size());
    // The callback is mutable so that it can extend its own buffer and move it into the next call.
    readData(fileNo, offset, chunk, commSet,
             [self = self(), fileNo, commSet, messageLength, maxReadLength, offset, buffer,
              complete](Result<Data> piece) mutable {
                 const std::string head =
                     "[DESFIRE] read data file: " + std::to_string(fileNo) + " offset: " + std::to_string(offset);
                 if (!piece) {
                     detail::desfirePrint(head + " error: " + detail::desfireText(piece.error()));
                     // The bytes gathered so far are dropped; the caller gets the whole message or
                     // an error.
                     complete(std::unexpected(piece.error()));
                     return;
                 }
                 detail::desfirePrint(head + " response: " + piece->hexString());
                 buffer.append(*piece);
                 self->readNdefChunks(fileNo, commSet, messageLength, maxReadLength, std::move(buffer), complete);
             });
}

// `data` must already start with the length field, since writing begins at file offset 0.
void TagDesfire::writeNdefFile(uint8_t fileNo, const Data& data, Completion complete) {
    writeNdefChunks(fileNo, data, 0, std::move(complete));
}

// `offset` is both the position in `data` and the position in the file, so unlike the read side
// nothing is added for the length field. The pieces are writeChunkLength bytes long, except that
// the last takes what remains.
void TagDesfire::writeNdefChunks(uint8_t fileNo, Data data, size_t offset, Completion complete) {
    namespace detail = kn2_tag_desfire_detail;
    // Empty data ends here too, as a success with nothing sent.
    if (offset >= data.size()) {
        complete({});
        detail::desfirePrint("[DESFIRE] file " + std::to_string(fileNo) + " updated");
        return;
    }
    const size_t chunk = std::min(data.size() - offset, writeChunkLength);
    // Cut out before the send, because `data` is moved into the callback within that same call and
    // the order in which arguments are evaluated is not fixed.
    const Data piece = data.subdata(static_cast<int64_t>(offset), static_cast<int64_t>(chunk));
    send(Command::desfireWriteData(fileNo, static_cast<uint16_t>(offset), piece, DesFireCommSet::plain),
         [self = self(), fileNo, data = std::move(data), offset, chunk,
          complete = std::move(complete)](Result<Answer> result) mutable {
             const std::string head = "[DESFIRE] update file " + std::to_string(fileNo) +
                                      " offset: " + std::to_string(offset) + ", length: " + std::to_string(chunk) + ",";
             const auto answer = detail::desfireAnswer(std::move(result), head, complete);
             if (!answer) {
                 return;
             }
             if (!answer->result) {
                 complete(detail::desfireFailure(TovoError::other("failed to write")));
                 return;
             }
             // The next piece goes out only after the card has accepted this one, so a refusal
             // stops the write at that offset.
             self->writeNdefChunks(fileNo, std::move(data), offset + chunk, std::move(complete));
         });
}

// Applications are listed at card level, so application 0 is selected and authenticated first.
// Selecting the NDEF application afterwards replaces that selection, which is why it gets an
// authentication of its own.
void TagDesfire::openNdefFiles(bool writing, ResultCompletion<NdefFiles> complete) {
    namespace detail = kn2_tag_desfire_detail;
    selectApplication(0, true, [self = self(), writing, complete](Result<void> card) {
        if (!card) {
            complete(std::unexpected(card.error()));
            return;
        }
        self->getApplicationIDs([self, writing, complete](Result<std::vector<uint32_t>> ids) {
            if (!ids) {
                complete(std::unexpected(ids.error()));
                return;
            }
            // Reported with the same error as a message that can't be parsed, so a card without
            // applications looks to the caller like one without readable NDEF.
            if (ids->empty()) {
                detail::desfirePrint("[DESFIRE] no applications");
                complete(detail::desfireFailure(TovoError::ndefParseFailed()));
                return;
            }
            // The first application listed is taken for the NDEF one.
            self->selectApplication(ids->front(), true, [self, writing, complete](Result<void> selected) {
                if (!selected) {
                    complete(std::unexpected(selected.error()));
                    return;
                }
                // Reading goes straight to the files; writing first asks for the key settings and
                // stops if the card refuses that.
                if (!writing) {
                    self->openNdefApplication(writing, complete);
                    return;
                }
                self->getKeySettings([self, writing, complete](Result<void> keySettings) {
                    if (!keySettings) {
                        complete(std::unexpected(keySettings.error()));
                        return;
                    }
                    self->openNdefApplication(writing, complete);
                });
            });
        });
    });
}

// Expects the NDEF application to be selected already. Files are chosen by their place in the
// list: with file IDs 1 and 2, file 1 is read as the CC file and file 2 is taken as the NDEF file.
void TagDesfire::openNdefApplication(bool writing, ResultCompletion<NdefFiles> complete) {
    namespace detail = kn2_tag_desfire_detail;
    getFileIDs([self = self(), writing, complete](Result<std::vector<uint8_t>> files) {
        if (!files) {
            complete(std::unexpected(files.error()));
            return;
        }
        if (files->size() < 2) {
            detail::desfirePrint("[DESFIRE] too few files");
            complete(detail::desfireFailure(TovoError::ndefParseFailed()));
            return;
        }
        // Copied out now, because the list is gone by the time the CC file arrives.
        const uint8_t ndefFileNo = (*files)[1];
        self->readCCFile(files->front(), [writing, ndefFileNo, complete](Result<CCFile> cc) {
            if (!cc) {
                complete(std::unexpected(cc.error()));
                return;
            }
            if (cc->mappingVersion != detail::desfireMappingVersion ||
                cc->ndefTlvType != detail::desfireNdefFileControlTlv ||
                cc->ndefTlvLength != detail::desfireNdefFileControlLength) {
                detail::desfirePrint("[DESFIRE] bad CC file");
                const std::string text = "Unsupported DESFire Tag format";
                // The text is the same both ways, but the kind of error tells a refused write from
                // a refused read.
                complete(detail::desfireFailure(writing ? TovoError::other(text) : TovoError::deviceBadResponse(text)));
                return;
            }
            // The CC file goes along because its limits are needed next: maxReadPacket for reading
            // and maxNDEFSize for writing.
            complete(NdefFiles{ndefFileNo, *cc});
        });
    });
}

// Only NDEF can be read from this kind of card; a request for raw user memory is refused before
// any command is sent.
void TagDesfire::readUserdata(bool parseNdef, Completion complete) {
    if (!parseNdef) {
        complete(kn2_tag_desfire_detail::desfireFailure(
            TovoError::notSupported("Not support to read userdata on DESFire tags")));
        return;
    }
    openNdefFiles(false, [self = self(), complete](Result<NdefFiles> files) {
        if (!files) {
            complete(std::unexpected(files.error()));
            return;
        }
        self->readNdefFile(files->ndefFileNo, files->cc.maxReadPacket, [self, complete](Result<Data> content) {
            if (!content) {
                complete(std::unexpected(content.error()));
                return;
            }
            // The length field has already been stripped and the content has no TLV around it, so
            // checkLength is false.
            self->readUserdataCompletetionBlock(true, *content, false, complete);
        });
    });
}

// The null check comes before any command. This path doesn't use tlvToWrite, because the file
// wants a two-byte length in front of the message instead of a TLV.
void TagDesfire::write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    namespace detail = kn2_tag_desfire_detail;
    if (!ndef) {
        complete(detail::desfireFailure(TovoError::deviceCommandFailed("Nothing to write")));
        return;
    }
    openNdefFiles(true, [self = self(), ndef, complete](Result<NdefFiles> files) {
        if (!files) {
            complete(std::unexpected(files.error()));
            return;
        }
        const Data message = ndef->clearDump();
        // The card's maximum covers the length field too: with a maxNDEFSize of 256 the message
        // may have 254 bytes. Checking before the first write leaves the old content untouched
        // when the message is too big.
        if (files->cc.maxNDEFSize < message.size() + detail::desfireNdefLengthField) {
            detail::desfirePrint("[DESFIRE] ndef data size is big");
            complete(detail::desfireFailure(TovoError::ndefParseFailed()));
            return;
        }
        // A 300-byte message goes out as 01 2C and then the message, 302 bytes in all, the same
        // layout that readNdefFile expects.
        Data payload = platform::dataOf(static_cast<uint16_t>(message.size()), Endianness::bigEndian);
        payload.append(message);
        self->writeNdefFile(files->ndefFileNo, payload, complete);
    });
}

}  // namespace tovo::kn2
