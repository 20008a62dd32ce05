#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QJSEngine;
class QJSValue;

namespace brindle {

// highlight.js in a JavaScript engine of its own thread: an engine stays on
// the thread that made it, and callers on any other thread hand their call
// over and wait for it.
class ScriptHighlighterEngine {
public:
    // Starts the thread and, on it, evaluates the engine script read from
    // `scriptPath` (a file or a ":/" resource).
    explicit ScriptHighlighterEngine(QString scriptPath);
    ~ScriptHighlighterEngine();
    ScriptHighlighterEngine(const ScriptHighlighterEngine&) = delete;
    ScriptHighlighterEngine& operator=(const ScriptHighlighterEngine&) = delete;

    // The markup highlight.js makes of `code`; none without a working engine
    // or when the call gives nothing usable.
    std::optional<QString> highlight(const QString& code);
    // Whether the engine script left a highlighter object behind.
    bool isReady();
    // Ends the thread with the engine on it: the call under way finishes,
    // calls that wait or come later do nothing. Idempotent.
    void stop();

private:
    struct Context;

    void setUp(const QString& scriptPath);
    std::optional<QString> highlightOnThread(const QString& code);
    void perform(std::function<void()> job);
    void run();
    bool stopRequested();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Touched on the engine thread only.
    std::unique_ptr<Context> context_;
    std::thread thread_;
    // Set once before anyone else sees the engine; read without the lock.
    std::thread::id threadId_;
};

}  // namespace brindle
