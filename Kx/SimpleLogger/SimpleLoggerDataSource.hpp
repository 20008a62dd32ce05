#pragma once

#include "Platform/Core/Data.hpp"

#include <string>
#include <vector>

namespace kx {

// Something that contributes entries to the logger's archives. The logger
// holds it weakly and calls prepare before reading and clean after every
// build, whether the build worked or not.
class SimpleLoggerDataSource {
public:
    virtual ~SimpleLoggerDataSource() = default;

    virtual void simpleLoggerPrepareData() = 0;
    // Paired by index with simpleLoggerZipName(); the longer list's extra
    // elements are ignored.
    virtual std::vector<platform::Data> simpleLoggerZipData() = 0;
    virtual std::vector<std::string> simpleLoggerZipName() = 0;
    virtual void simpleLoggerClean() = 0;

protected:
    SimpleLoggerDataSource() = default;
};

}  // namespace kx
