#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <string>
#include <vector>

namespace tovo::peers {

// A CipherLab 1800 reader in a simulated world: one characteristic that
// notifies and takes writes. It answers "#@sys_info?" with its identity and
// every other "#@" line with "OK"; in scan mode 7 readTags() sends one line
// per tag, laid out as the last "#@dat_rfseq=" asked. Everything goes out in
// 20-byte notifications. Main queue.
class CipherLabReaderPeer : public BleSerialPeer {
public:
    struct Tag {
        std::string epc;
        std::string userdata;
    };

    CipherLabReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name,
                        std::vector<Tag> tags);

    // The identity reply, CR-ended pieces, the last one "OK,".
    std::vector<std::string> identity{"SYS_INFO", "MODEL: 1861-UHF", "S/N: 1861A0042", "KNL_VER: 2.07",
                                      "BT_VER: 1.10", "BT_MACID: 00D0C9A1B2C3", "OK,"};
    // Leaves command lines unanswered.
    bool silent = false;
    // In scan mode 7 the reader goes on reading while it takes commands: its
    // reply comes between the tag lines, the first tag before it and the
    // others behind.
    bool readsWhileAnswering = false;

    // The "#@" lines heard, each with its CR.
    std::vector<std::string> commands() const { return commands_; }
    bool isInTestMode() const { return scanMode_ == "7"; }
    // The tag lines, while in scan mode 7; nothing otherwise.
    void readTags();
    std::string tagLine(const Tag& tag) const;

private:
    void command(const std::string& line);

    std::vector<Tag> tags_;
    std::vector<std::string> commands_;
    std::string scanMode_ = "9";
    std::string sequence_ = "3,0,0,0,0";
};

}  // namespace tovo::peers
