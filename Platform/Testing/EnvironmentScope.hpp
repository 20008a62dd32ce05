#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace platform::testing {

// Sets (or, with no value, removes) one environment variable for the life of
// the scope and puts the old state back afterwards.
class EnvironmentScope {
public:
    EnvironmentScope(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        set(value);
    }
    ~EnvironmentScope() { set(saved_); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace platform::testing
