// A stand-in for TesselinkASRResolver that answers what the test chose, for the
// replies the real program never gives. Read from the environment:
//   TESSELINK_FAKE_RESOLVER_LOG    a directory: "<pid>" there gets the argument
//                                  vector, one entry a line, then "fds:" and the
//                                  descriptors open at start, then "pid:" and its
//                                  process id
//   TESSELINK_FAKE_RESOLVER_REPLY  the bytes written on standard output; unset,
//                                  an address block for 127.0.0.1 on the port
//                                  argument, or "direct://" for "--proxy-v1"
//   TESSELINK_FAKE_RESOLVER_AFTER  "sleep": wait to be killed after writing;
//                                  "exit2": end with status 2

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

std::string open_descriptors() {
    std::string list;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return list;
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        list += ' ';
        list += entry->d_name;
    }
    ::closedir(directory);
    return list;
}

void log_start(int argc, char** argv) {
    const char* directory = std::getenv("TESSELINK_FAKE_RESOLVER_LOG");
    if (directory == nullptr) return;
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    text += "fds:" + open_descriptors() + "\n";
    text += "pid:" + std::to_string(::getpid()) + "\n";
    const std::string name = std::string(directory) + "/" + std::to_string(::getpid());
    const std::string temporary = name + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::rename(temporary.c_str(), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Never outlives a test that forgot it.
    ::alarm(30);
    log_start(argc, argv);
    std::string reply;
    if (const char* chosen = std::getenv("TESSELINK_FAKE_RESOLVER_REPLY")) {
        reply = chosen;
    } else if (argc > 1 && std::strcmp(argv[1], "--proxy-v1") == 0) {
        reply = "PIP1\ndirect://\n.\n";
    } else if (argc > 3) {
        reply = std::string("PIR1\n4|") + argv[3] + "|0|7f000001\n.\n";
    }
    write_all(1, reply);
    const char* after = std::getenv("TESSELINK_FAKE_RESOLVER_AFTER");
    if (after != nullptr && std::strcmp(after, "sleep") == 0) {
        for (;;) ::pause();
    }
    if (after != nullptr && std::strcmp(after, "exit2") == 0) return 2;
    return 0;
}
