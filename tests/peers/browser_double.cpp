// The user's web browser as the candidate search sees it: started as
// "tesselink_browser_double RECORD ADDRESS...", it appends each address and then
// the signals blocked in it (the "SigBlk" mask from /proc) as one line each to
// RECORD, and exits 0. The record is written with one append per line, so two
// doubles started together never interleave.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string blocked_signals() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return line;
    }
    return "SigBlk: unknown";
}

bool append(int fd, const std::string& line) {
    const std::string whole = line + "\n";
    return ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    bool ok = true;
    for (int i = 2; i < argc; ++i) ok = append(fd, std::string("uri ") + argv[i]) && ok;
    ok = append(fd, blocked_signals()) && ok;
    ::close(fd);
    return ok ? 0 : 1;
}
