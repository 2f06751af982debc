/*
 * Builds the dump's path from directory and file name, replacing any earlier path.
 */
#include "platform/breakpad/minidump_descriptor.h"

#include <utility>

namespace Tesselink::Breakpad {

MinidumpDescriptor::MinidumpDescriptor(std::string directory) : directory_(std::move(directory)) {}

void MinidumpDescriptor::set_file_name(std::string_view file_name) {
    path_ = directory_;
    // Both "/tmp" and "/tmp/" give "/tmp/a.dmp" for "a.dmp".
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    path_ += file_name;
}

}  // namespace Tesselink::Breakpad
