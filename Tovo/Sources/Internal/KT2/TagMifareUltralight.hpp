#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// An NFC Forum Type 2 tag (MIFARE Ultralight, Ultralight C, NTAG216) in
// 4-byte pages: page 2 holds the static lock bytes, page 3 the one-time
// programmable capability container, user memory starts at page 4. Pages 2
// to 5 are read before every job to learn what the card is.
class TagMifareUltralight : public Tag {
public:
    explicit TagMifareUltralight(const std::shared_ptr<TagReaderDevice>& reader);

    static std::shared_ptr<TagMifareUltralight> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagMifareUltralight>(reader);
    }

    bool needsAuthentication() const override { return false; }
    std::optional<int> getNextUserMemoryBlockToWrite(int currentBlock) override;
    void appendData(const platform::Data& data, int at) override;
    void setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset) override;
    void setReadDataParams(int size) override;
    void setWriteDataParams(const platform::Data& data, int offset) override;
    void setWriteDataAfterGetTagInfoParams() override;
    void setReadDataWithoutTagInfoParams() override;
    void setReadNdefWithoutTagInfoParams() override;
    void setLockTagParams() override;
    void parseTagDataInfo(const platform::Data& blocks) override;

    // Page 2 as a lock writes it: both static lock bytes set.
    const platform::Data lockTAGBlock2Data{0x00, 0x00, 0xFF, 0xFF};
    // Capability containers of a formatted Ultralight (48 data bytes) and
    // Ultralight C (144).
    const platform::Data otpNfcPageUltralight{0xE1, 0x10, 0x06, 0x00};
    const platform::Data otpNfcPageUltralightC{0xE1, 0x10, 0x12, 0x00};

    static constexpr int ultralightCBlockNumber = 39;
    static constexpr int ntag216BlockNumber = 221;

private:
    void selectTagInfoPages();
};

}  // namespace tovo
