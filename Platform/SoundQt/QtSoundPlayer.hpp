#pragma once

#include "Platform/Sound/SoundPlayer.hpp"

#include <QObject>

#include <memory>

class QAudioOutput;
class QFile;
class QMediaPlayer;

namespace platform {

// The desktop's audio through Qt Multimedia. Lives on the GUI thread; calls
// from other threads are forwarded there. Numbered system sounds have no
// Linux counterpart and ring the desktop's bell.
class QtSoundPlayer : public QObject, public SoundPlayer {
public:
    static std::shared_ptr<QtSoundPlayer> create();
    // Qt's GStreamer backend crashes while building a player when the base
    // plugins (playback, audio conversion) are missing; only install this
    // player when they are there.
    static bool isAvailable();
    ~QtSoundPlayer() override;

    void playSystemSound(uint32_t identifier) override;
    Result<void> playFile(const std::filesystem::path& file, Finished finished) override;
    void stop() override;
    bool isPlaying() const override;

private:
    QtSoundPlayer();
    void finish(bool successfully);
    QMediaPlayer* player();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
    QFile* source_ = nullptr;
    Finished finished_;
};

}  // namespace platform
