/*
 * Plays one file at a time through Qt Multimedia and reports its end to the handler given to
 * playFile. Requests are passed to the object's own thread with invokeMethod: run at once when
 * called there, queued otherwise. The media player is built on the first file, and its status and
 * error signals both end in finish(), which calls the handler at most once.
 */
#include "Platform/SoundQt/QtSoundPlayer.hpp"

#include <QApplication>
#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <vector>

namespace platform {

// The constructor is private, so std::make_shared cannot be used here.
std::shared_ptr<QtSoundPlayer> QtSoundPlayer::create() {
    return std::shared_ptr<QtSoundPlayer>(new QtSoundPlayer());
}

bool QtSoundPlayer::isAvailable() {
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("GST_PLUGIN_PATH"); path && *path) {
        std::string list = path;
        // Splits the list at its colons: "a:b" gives "a" at 0 to 1 and "b" at 2 to 3, then start
        // becomes 4, past the size of 3, and the loop ends.
        for (size_t start = 0, end; start <= list.size(); start = end + 1) {
            end = list.find(':', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            folders.emplace_back(list.substr(start, end - start));
        }
    }
    folders.emplace_back(GST_PLUGIN_FOLDER);
    // Both plugins must be found, but they may lie in different folders. A folder that cannot be
    // read counts as not having the plugin.
    for (const char* plugin : {"libgstplayback.so", "libgstaudioconvert.so"}) {
        bool found = false;
        for (const auto& folder : folders) {
            std::error_code ignored;
            found = found || std::filesystem::exists(folder / plugin, ignored);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

QtSoundPlayer::QtSoundPlayer() = default;

// Builds the player and its output on first use, so an application that never plays a file sets up
// no media backend. It has to run on this object's thread, because both become its children;
// playFile calls it from its forwarded block.
QMediaPlayer* QtSoundPlayer::player() {
    if (!player_) {
        player_ = new QMediaPlayer(this);
        output_ = new QAudioOutput(this);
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
    return player_;
}

QtSoundPlayer::~QtSoundPlayer() {
    // The player reads from the open file until it is gone.
    delete player_;
}

void QtSoundPlayer::finish(bool successfully) {
    // The handler is taken out before it is called. A file that fails may raise both signals, and
    // the second then finds nothing to call; a handler may also start the next file without its
    // own handler being wiped.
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
    // Checked on the caller's thread, so a missing file is an error return and its handler is not
    // called. Later failures can only be reported through the handler, which on the GUI thread may
    // run before playFile returns.
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::unexpected(Error(std::string(errorDomain), cannotOpen, "The sound file cannot be opened."));
    }
    const auto url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(
        this,
        [this, url, finished = std::move(finished)]() mutable {
            // A new file replaces the last one without calling its finish.
            finished_ = nullptr;
            auto* media = player();
            media->stop();
            // Stored only after the old file has stopped, so a signal raised by stop() cannot
            // reach the new handler.
            finished_ = std::move(finished);
            // Qt's GStreamer player seeks its new pipeline while the decoder
            // may already be adding its pads on a streaming thread, and the two
            // can deadlock the GUI thread. Fed from an open file, the pipeline
            // gets its first bytes only from this thread's event loop, after
            // that seek.
            auto* source = new QFile(url.toLocalFile(), this);
            if (!source->open(QIODevice::ReadOnly)) {
                delete source;
                finish(false);
                return;
            }
            media->setSourceDevice(source, url);
            // The old file is released only once the player has been given the new one, since it
            // reads from its source until then.
            if (source_) {
                source_->deleteLater();
            }
            source_ = source;
            media->play();
        },
        Qt::AutoConnection);
    return {};
}

void QtSoundPlayer::stop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before stopping, so that stopping does not call the handler.
            finished_ = nullptr;
            if (player_) {
                player_->stop();
            }
        },
        Qt::AutoConnection);
}

bool QtSoundPlayer::isPlaying() const {
    // Before the first file there is no player, which counts as not playing.
    return player_ && player_->playbackState() == QMediaPlayer::PlayingState;
}

}  // namespace platform
