#pragma once

#include "Kx/Server/OLMServerOperation.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// A call whose parameters are its protocol version, the login fields and its
// own values, and whose completion learns only success or the error: every
// reply the pipeline lets through counts as success unless a subclass reads
// it. Subclasses give their own values through ownParams.
class OLMSimpleOperation : public OLMServerOperation {
public:
    using Completion = std::function<void(std::expected<void, platform::Error>)>;

    std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const override;
    // Installs handlers that call `complete` with success or the error.
    void completeWith(Completion complete);
    // Installs handlers that call `complete` with `result()` or the error;
    // the operation is alive while its handlers run.
    template <class T>
    void completeWithResult(std::function<void(std::expected<T, platform::Error>)> complete,
                            std::function<T()> result) {
        auto shared = std::make_shared<decltype(complete)>(std::move(complete));
        setFailureHandler([shared](platform::Error error) { (*shared)(std::unexpected(std::move(error))); });
        setSuccessHandler([shared, result = std::move(result)] { (*shared)(result()); });
    }
    const std::string& version() const { return version_; }

protected:
    OLMSimpleOperation(std::string method, std::string version);
    virtual std::vector<KxXMLRPCValue> ownParams(bool hidePasswordValue) const = 0;

private:
    std::string version_;
};

} // namespace kx
