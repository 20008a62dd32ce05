/*
 * Runs highlight.js on one dedicated thread. The constructor queues the set-up and starts the
 * thread, where run() takes jobs one at a time in order. isReady() and highlight() go through
 * perform(), which queues a job and blocks the caller until it is done. mutex_ guards the queue
 * and the stop flag, while context_ needs no lock because only jobs touch it. stop() queues the
 * engine's destruction as the last job and joins the thread.
 */
#include "Brindle/ScriptManager/ScriptHighlighterEngine.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QLoggingCategory>

#include <future>

namespace brindle {

namespace script_highlighter_engine_detail {
namespace {

QLoggingCategory::CategoryFilter previousFilter = nullptr;

// The engine's compiler warns about the library's hoisted variables each
// time the script is evaluated; nothing there is ours to mend.
void quietCompilerFilter(QLoggingCategory* category) {
    // Still null while installFilter() first runs this filter over the existing categories, before
    // it returns the old one.
    if (previousFilter) {
        previousFilter(category);
    }
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
        category->setEnabled(QtWarningMsg, false);
    }
}

void quietCompiler() {
    static std::once_flag once;
    // A second installation would store this filter as its own predecessor and make it call itself
    // without end.
    std::call_once(once, [] { previousFilter = QLoggingCategory::installFilter(quietCompilerFilter); });
}

}  // namespace
}  // namespace script_highlighter_engine_detail

struct ScriptHighlighterEngine::Context {
    QJSEngine engine;
    // Declared after the engine so that it is destroyed before it.
    QJSValue hljs;
};

ScriptHighlighterEngine::ScriptHighlighterEngine(QString scriptPath) {
    script_highlighter_engine_detail::quietCompiler();
    // Queued, not awaited: the first highlight() waits behind it anyway.
    // Skipped when a stop comes first, so that quitting does not wait for
    // the engine script.
    jobs_.push_back([this, scriptPath] {
        if (!stopRequested()) {
            setUp(scriptPath);
        }
    });
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

ScriptHighlighterEngine::~ScriptHighlighterEngine() {
    stop();
}

void ScriptHighlighterEngine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // The engine goes on the thread that made it.
        jobs_.push_back([this] { context_.reset(); });
        stopping_ = true;
        wake_.notify_one();
    }
    // Joined without the lock, which the thread needs to take its remaining jobs. The engine
    // thread must not call stop(), as it cannot join itself.
    thread_.join();
}

bool ScriptHighlighterEngine::stopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ScriptHighlighterEngine::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Leaves only when the queue is empty, so jobs accepted before a stop still release
            // their waiting callers.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, because jobs call stopRequested(), which takes the same mutex.
        job();
    }
}

void ScriptHighlighterEngine::perform(std::function<void()> job) {
    // On the engine thread itself, queueing and waiting would block forever.
    if (std::this_thread::get_id() == threadId_) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(mutex_);
        // The job is dropped, so callers preset a result that stands for no answer.
        if (stopping_) {
            return;
        }
        // A caller queued before a stop is let go without its work: the
        // thread is on its way out.
        jobs_.push_back([this, &job, &done] {
            if (!stopRequested()) {
                job();
            }
            done.set_value();
        });
        wake_.notify_one();
    }
    // The queued lambda holds `job` and `done` by reference, so this frame must last until it has
    // run.
    finished.wait();
}

void ScriptHighlighterEngine::setUp(const QString& scriptPath) {
    auto context = std::make_unique<Context>();
    context->engine.installExtensions(QJSEngine::ConsoleExtension);
    auto window = context->engine.newObject();
    context->engine.globalObject().setProperty("window", window);
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        KXLOG("Script highlighter: cannot read " + scriptPath.toStdString());
        return;
    }
    const auto result = context->engine.evaluate(QString::fromUtf8(file.readAll()), scriptPath);
    // The script's last value must also be truthy: a script that ends in undefined counts as
    // failed.
    if (result.isError() || !result.toBool()) {
        KXLOG("Script highlighter: the engine script failed: " + result.toString().toStdString());
        return;
    }
    context->hljs = window.property("hljs");
    if (!context->hljs.isObject()) {
        KXLOG("Script highlighter: the engine script left no window.hljs");
        return;
    }
    // Stored only after each step has succeeded; an earlier return leaves context_ null, which
    // means no engine.
    context_ = std::move(context);
}

bool ScriptHighlighterEngine::isReady() {
    bool ready = false;
    perform([&] { ready = context_ != nullptr; });
    return ready;
}

std::optional<QString> ScriptHighlighterEngine::highlight(const QString& code) {
    std::optional<QString> markup;
    perform([&] { markup = highlightOnThread(code); });
    return markup;
}

std::optional<QString> ScriptHighlighterEngine::highlightOnThread(const QString& code) {
    if (!context_) {
        return std::nullopt;
    }
    auto function = context_->hljs.property("highlight");
    if (!function.isCallable()) {
        return std::nullopt;
    }
    // hljs is passed as `this`. The true makes highlight.js finish even where it meets illegal
    // syntax. A JavaScript exception comes back as an error value, not as a C++ throw.
    const auto result = function.callWithInstance(context_->hljs, {QJSValue("AppleScript"), QJSValue(code), QJSValue(true)});
    if (result.isError() || !result.isObject()) {
        return std::nullopt;
    }
    const auto value = result.property("value");
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

}  // namespace brindle
