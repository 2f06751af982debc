#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesselink::Breakpad {

// Where a dump goes and how large it may get. A plain value: the exception handler keeps its
// own copy and names the dump file in it.
class MinidumpDescriptor {
public:
    static constexpr std::int64_t kNoSizeLimit = -1;

    // directory must exist when a handler is installed with this descriptor.
    explicit MinidumpDescriptor(std::string directory);

    const std::string& directory() const { return directory_; }

    // Full path of the dump file; empty until a handler has named it. Stable for the life of
    // the handler, so a crash callback may read it.
    const char* path() const { return path_.c_str(); }
    void set_file_name(std::string_view file_name);

    // Upper bound of the dump in bytes, or kNoSizeLimit. The stack window shrinks first, then
    // the module list loses its last entries; the fixed part (about 2 KiB) is always written.
    std::int64_t size_limit() const { return size_limit_; }
    void set_size_limit(std::int64_t limit) { size_limit_ = limit < 0 ? kNoSizeLimit : limit; }

private:
    std::string directory_;
    std::string path_;
    std::int64_t size_limit_ = kNoSizeLimit;
};

}  // namespace Tesselink::Breakpad
