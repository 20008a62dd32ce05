#include "Platform/SoundQt/QtSoundPlayer.hpp"

#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

namespace platform {

std::shared_ptr<QtSoundPlayer> QtSoundPlayer::create() {
    return std::shared_ptr<QtSoundPlayer>(new QtSoundPlayer());
}

QtSoundPlayer::QtSoundPlayer() : player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            finish(true);
        } else if (status == QMediaPlayer::InvalidMedia) {
            finish(false);
        }
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        if (error != QMediaPlayer::NoError) {
            finish(false);
        }
    });
}

QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::finish(bool successfully) {
    auto finished = std::move(finished_);
    finished_ = nullptr;
    if (finished) {
        finished(successfully);
    }
}

void QtSoundPlayer::playSystemSound(uint32_t) {
    QMetaObject::invokeMethod(this, [] { QApplication::beep(); }, Qt::AutoConnection);
}

Result<void> QtSoundPlayer::playFile(const std::filesystem::path& file, Finished finished) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::unexpected(Error(std::string(errorDomain), cannotOpen, "The sound file cannot be opened."));
    }
    const auto url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(
        this,
        [this, url, finished = std::move(finished)]() mutable {
            // A new file replaces the last one without calling its finish.
            finished_ = nullptr;
            player_->stop();
            finished_ = std::move(finished);
            player_->setSource(url);
            player_->play();
        },
        Qt::AutoConnection);
    return {};
}

void QtSoundPlayer::stop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            finished_ = nullptr;
            player_->stop();
        },
        Qt::AutoConnection);
}

bool QtSoundPlayer::isPlaying() const {
    return player_->playbackState() == QMediaPlayer::PlayingState;
}

}  // namespace platform
