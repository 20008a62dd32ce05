#pragma once

#include <cstdint>
#include <string>

namespace tovo {

// One command line of the CipherLab 1800 readers' closed command set; the
// driver knows it as CipherLab1800Device::Command.
class CipherLab1800Command {
public:
    enum class Kind {
        dataSetPower,
        setupAutoOffTimer,
        dataSeqEpcOnly,
        dataFormatHex,
        dataFormatSeqEpc,
        dataFormatSeqUser,
        dataFormatSeqEpcUser,
        dataSetSuffixIDX,
        dataSetSuffixCR,
        dataSetIndexOfAccessParameterMemBank,
        dataSetIndexOfAccessParameterStartByte,
        dataSetIndexOfAccessParameterDataLength,
        dataSetAccessParameterByteLength,
        dataSetAccessParameterStartFrom,
        dataSetAccessParameterEpcBankNumber,
        dataSetAccessParameterUserBankNumber,
        functionDataInventory,
        functionReadMemory,
        functionWriteMemory,
        dataSeparatorNone,
        dataSeparatorDash,
        testMode,
        singleMode,
        multiTagMode,
        storeDataInBuffer,
        clearDataInBuffer,
        multiTagCount,
        triggerOn,
        triggerOff,
        enableMemoryMode,
        disableMemoryMode,
        getSysInfo,
        shutdown,
    };

    // The cases without a payload.
    CipherLab1800Command(Kind kind) : kind_(kind) {}  // NOLINT: the cases read like an enumeration's
    static CipherLab1800Command dataSetPower(int64_t value) { return {Kind::dataSetPower, value}; }
    static CipherLab1800Command setupAutoOffTimer(int64_t value) { return {Kind::setupAutoOffTimer, value}; }

    Kind kind() const { return kind_; }
    int64_t value() const { return value_; }
    // The full command line, its CR included.
    std::string description() const;

    friend bool operator==(const CipherLab1800Command&, const CipherLab1800Command&) = default;

private:
    CipherLab1800Command(Kind kind, int64_t value) : kind_(kind), value_(value) {}

    Kind kind_;
    int64_t value_ = 0;
};

}  // namespace tovo
