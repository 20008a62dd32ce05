#pragma once

#include "Platform/Sound/SoundPlayer.hpp"

#include <QObject>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace platform {

// The desktop's audio through Qt Multimedia. Lives on the GUI thread; calls
// from other threads are forwarded there. Numbered system sounds have no
// Linux counterpart and ring the desktop's bell.
class QtSoundPlayer : public QObject, public SoundPlayer {
public:
    static std::shared_ptr<QtSoundPlayer> create();
    ~QtSoundPlayer() override;

    void playSystemSound(uint32_t identifier) override;
    Result<void> playFile(const std::filesystem::path& file, Finished finished) override;
    void stop() override;
    bool isPlaying() const override;

private:
    QtSoundPlayer();
    void finish(bool successfully);

    QMediaPlayer* player_;
    QAudioOutput* output_;
    Finished finished_;
};

}  // namespace platform
