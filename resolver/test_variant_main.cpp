// TesselinkASRResolver-test: the resolver with a seam for its process tests.
// TESSELINK_RESOLVER_TEST_REFUSE lists library file names (":"-separated) that
// are treated as missing; TESSELINK_RESOLVER_TEST_LOG names a file that gets
// "load NAME" for every library asked for, and at the reply "open N" (handles
// still open) and "mapped NAME" for each of them still in the address space.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "resolver/library_loader.h"
#include "resolver/resolver_program.h"

namespace {

using namespace Tesselink::Linux::Resolver;

constexpr const char* kRefuseVariable = "TESSELINK_RESOLVER_TEST_REFUSE";
constexpr const char* kLogVariable = "TESSELINK_RESOLVER_TEST_LOG";
constexpr Library kLibraries[] = {Library::gio, Library::pacparser, Library::pacparser_link,
                                  Library::curl};

void log_line(const std::string& line) {
    const char* path = std::getenv(kLogVariable);
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

bool refused(std::string_view name) {
    const char* list = std::getenv(kRefuseVariable);
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

void* test_opener(const char* file_name) {
    log_line(std::string("load ") + file_name);
    if (refused(file_name)) return nullptr;
    return ::dlopen(file_name, RTLD_NOW);
}

void report_at_reply() {
    log_line("open " + std::to_string(open_library_count()));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::string mapped;
    while (std::getline(maps, line)) {
        for (const Library library : kLibraries) {
            const std::string name = library_file_name(library);
            const auto slash = line.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string_view file = std::string_view(line).substr(slash + 1);
            if (file.starts_with(name) && mapped.find(" " + name + " ") == std::string::npos) {
                mapped += " " + name + " ";
                log_line("mapped " + name);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    set_library_opener(test_opener);
    set_reply_hook(report_at_reply);
    return run_resolver(argc, argv);
}
