#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace kx {

template <class T>
using OLMCompletion = std::function<void(platform::Result<T>)>;

// Wires an operation's two handlers to one completion; `value` reads the
// operation's result at the moment the success handler runs.
template <class T, class Op, class Read>
void installOLMHandlers(const std::shared_ptr<Op>& operation, OLMCompletion<T> complete, Read value) {
    auto shared = std::make_shared<OLMCompletion<T>>(std::move(complete));
    // Weak: the operation holds its handlers, and must still be freed.
    std::weak_ptr<Op> weak = operation;
    operation->setSuccessHandler([shared, weak, value] {
        auto self = weak.lock();
        if (!*shared || !self) return;
        if constexpr (std::is_void_v<T>) {
            (void)value;
            (*shared)({});
        } else {
            (*shared)(value(*self));
        }
    });
    operation->setFailureHandler([shared](platform::Error error) {
        if (*shared) (*shared)(std::unexpected(std::move(error)));
    });
}

template <class Op>
void installOLMHandlers(const std::shared_ptr<Op>& operation, OLMCompletion<void> complete) {
    installOLMHandlers<void>(operation, std::move(complete), [](const Op&) {});
}

// The awaitable twin of a call with a completion: resumes once with its
// value, or throws its error.
template <class T>
platform::Task<T> awaitOLMCall(std::function<void(OLMCompletion<T>)> start) {
    // A named awaiter: GCC 12 mishandles temporaries with destructors inside
    // a co_await expression.
    std::function<void(std::function<void(platform::Result<T>)>)> starter = std::move(start);
    auto awaiter = platform::awaitCallback<platform::Result<T>>(std::move(starter));
    auto result = co_await awaiter;
    if (!result) throw std::move(result).error();
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*result);
    }
}

} // namespace kx
