#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <memory>
#include <optional>

namespace tovo {

class TagReaderDevice;

// The scan of a card on a card reader, with what the reader needs to read
// and write it block by block. One subclass per card technology decides the
// memory layout; the reader asks the tag which block comes next and hands
// every block it reads back. Used on the reader's (main) thread.
class Tag : public Scan {
public:
    // Use create() or a family's own factory.
    Tag(TagType tagType, const std::shared_ptr<TagReaderDevice>& reader);

    static std::shared_ptr<Tag> create(TagType tagType, const std::shared_ptr<TagReaderDevice>& reader);
    // The tag of the family that a contactless storage card's answer-to-reset
    // names; a plain tag of unknown type for anything else.
    static std::shared_ptr<Tag> createTag(const std::shared_ptr<TagReaderDevice>& reader,
                                          const std::optional<platform::Data>& atr);
    // A tag decoded from a scan archive: an object of the family class that
    // archived it (a plain tag for a scan's archive or an unknown class), the
    // Scan fields as archived, the block state and the family's own fields at
    // their initial values, and no reader.
    static std::shared_ptr<Tag> unarchived(const platform::Value& archive);
    // The scan's archive plus the name of the tag's class under "$class", so
    // that decoding gives back the same family.
    platform::Value archived() const override;

    virtual bool needsAuthentication() const { return false; }
    virtual int blocksPerSector() const { return 1; }
    // The sector of a block, and the block that opens a sector: by
    // blocksPerSector unless the card's sectors differ in size.
    virtual int sectorOf(int block) const { return blocksPerSector() > 0 ? block / blocksPerSector() : 0; }
    virtual int firstBlockOf(int sector) const { return sector * blocksPerSector(); }
    virtual bool supportsWriting() const { return true; }
    virtual std::optional<int> getNextUserMemoryBlock(int currentBlock);
    virtual std::optional<int> getNextUserMemoryBlockToWrite(int currentBlock);
    virtual void appendData(const platform::Data& data, int at);
    virtual void clearReadBuffer();
    virtual platform::Data readBufferContents() const;
    virtual void setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset);
    virtual void setReadDataParams(int size);
    virtual void setWriteDataParams(const platform::Data& data, int offset);
    // Blocks first (included) to end (excluded).
    virtual void setReadTagInfoDataParams(int first, int end);
    virtual void setWriteDataAfterGetTagInfoParams();
    virtual void setReadDataWithoutTagInfoParams();
    virtual void setReadNdefWithoutTagInfoParams();
    virtual void setLockTagParams();
    // The bytes (none: the write buffer) padded with zeros to whole blocks.
    virtual platform::Data paddedToBlockLength(const std::optional<platform::Data>& data) const;
    virtual void parseTagDataInfo(const platform::Data& blocks);
    virtual bool checkNDEFMessageFound(const platform::Data& buffer);

    std::shared_ptr<TagReaderDevice> reader() const { return reader_.lock(); }

    int blockLen = 4;
    std::optional<int> blockNumber;
    platform::Data readBuffer;
    int readBufferOffset = 0;
    std::optional<platform::Data> writeBuffer;
    std::optional<platform::Data> writeBufferOriginal;
    int writeBufferOffset = 1;
    std::optional<int> lastReadBlock;
    bool isUserDataWritable = false;
    bool isWritingNDEFMessageToAllBlocks = false;
    bool isWaitingWriteData = false;
    bool isWaitingWriteNDEFData = false;
    bool isWaitingReadData = false;
    bool isReadingOnlyNDEF = false;
    bool isNDEFMessageFound = false;
    // What the last write preparation refused (data that cannot be written
    // whole); the job engine completes the write with it instead of starting
    // a job that would write a cut copy.
    std::optional<platform::Error> writeFailure;

protected:
    static void logNotImplemented();
    // Stores the failure as the outcome of the reader's running job.
    void failCurrentJob(const platform::Error& error);
    // The write buffer is cleared so that no earlier job's bytes get written.
    void refuseWrite(const platform::Error& error);
    // One job at a time: the waiting flags of the other two are cleared.
    void setWaiting(bool read, bool write, bool writeNdef) {
        isWaitingReadData = read;
        isWaitingWriteData = write;
        isWaitingWriteNDEFData = writeNdef;
    }

private:
    std::weak_ptr<TagReaderDevice> reader_;
};

}  // namespace tovo
