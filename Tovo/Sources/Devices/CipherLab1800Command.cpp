/*
 * Turns a command kind, and for two kinds its number, into the text line sent to the reader. Lines
 * end in CR, except that storeDataInBuffer gives an empty string. Some lines make sense only in
 * sequence: an rf_rwidx line picks a parameter and the rf_rwpr line after it sets that parameter,
 * so the caller is responsible for the order.
 */
#include "Tovo/Sources/Devices/CipherLab1800Command.hpp"

namespace tovo {

std::string CipherLab1800Command::description() const {
    using K = Kind;
    switch (kind_) {
    // A value of 3 gives #@rf_plv=3 and a CR; the number is written as it is, so limits must be
    // applied before the command is made.
    case K::dataSetPower: return "#@rf_plv=" + std::to_string(value_) + "\r";
    case K::setupAutoOffTimer: return "#@sys_tpoff=" + std::to_string(value_) + "\r";
    case K::dataSeqEpcOnly: return "#@dat_seq=3,0,0\r";
    case K::dataFormatHex: return "#@dat_fmt=1\r";
    case K::dataFormatSeqEpc: return "#@dat_rfseq=3,0,0,0,0\r";
    case K::dataFormatSeqUser: return "#@dat_rfseq=4,0,0,0,0\r";
    case K::dataFormatSeqEpcUser: return "#@dat_rfseq=3,4,0,0,0\r";
    case K::dataSetSuffixIDX: return "#@dat_pfxidx=6\r";
    case K::dataSetSuffixCR: return "#@dat_pfx=0,0d\r";
    case K::dataSetIndexOfAccessParameterMemBank: return "#@rf_rwidx=1\r";
    case K::dataSetIndexOfAccessParameterStartByte: return "#@rf_rwidx=2\r";
    case K::dataSetIndexOfAccessParameterDataLength: return "#@rf_rwidx=3\r";
    // Same text as the next case: the rf_rwidx line sent before it decides which parameter gets
    // the 00.
    case K::dataSetAccessParameterByteLength: return "#@rf_rwpr=00\r";
    case K::dataSetAccessParameterStartFrom: return "#@rf_rwpr=00\r";
    case K::dataSetAccessParameterEpcBankNumber: return "#@rf_rwpr=1\r";
    case K::dataSetAccessParameterUserBankNumber: return "#@rf_rwpr=3\r";
    case K::functionDataInventory: return "#@rf_func=0\r";
    case K::functionReadMemory: return "#@rf_func=1\r";
    case K::functionWriteMemory: return "#@rf_func=2\r";
    case K::dataSeparatorNone: return "#@dat_rfsprh=0,00,00,00,00\r";
    // 2d is the ASCII code of the dash at which the driver later splits a line.
    case K::dataSeparatorDash: return "#@dat_rfsprh=0,2d,00,00,00\r";
    case K::testMode: return "#@rf_scan=7\r";
    case K::singleMode: return "#@rf_scan=6\r";
    case K::multiTagMode: return "#@rf_scan=9\r";
    case K::storeDataInBuffer: return "";
    case K::clearDataInBuffer: return "#@rf_wbuf=0000\r";
    case K::multiTagCount: return "#@rf_mtagcnt=0\r";
    case K::triggerOn: return "#TRIGON\r";
    case K::triggerOff: return "#TRIGOFF\r";
    case K::enableMemoryMode: return "#@sys_memen=1\r";
    case K::disableMemoryMode: return "#@sys_memen=0\r";
    case K::getSysInfo: return "#@sys_info?\r";
    case K::shutdown: return "#@sys_off\r";
    }
    return "";
}

}  // namespace tovo
