// daily_phrase_service --text TEXT [--foreign-user] [--report-fd N]
// Serves the daily-phrase socket named by TEXT until SIGTERM, taking the command
// lines of DailyPhraseService::command on standard input. Writes "ready PATH" once
// listening and one line per event to the report descriptor (standard output by
// default).

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/peers/daily_phrase_service.h"

namespace {

void write_line(int fd, std::string line) {
    line.push_back('\n');
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(fd, line.data() + sent, line.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Tesselink::Peers::DailyPhraseService::Options options;
    int report_fd = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--text" && i + 1 < argc) {
            options.text = argv[++i];
        } else if (arg == "--foreign-user") {
            options.foreign_user = true;
        } else if (arg == "--report-fd" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (std::from_chars(value.data(), value.data() + value.size(), report_fd).ec !=
                std::errc())
                return 2;
        } else {
            std::cerr << "daily_phrase_service: unknown argument: " << arg << '\n';
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    options.report = [report_fd](const std::string& line) { write_line(report_fd, line); };
    Tesselink::Peers::DailyPhraseService service(options);
    if (!service.started()) {
        std::cerr << "daily_phrase_service: cannot listen\n";
        return 1;
    }
    write_line(report_fd, "ready " + service.path());
    std::string line;
    while (std::getline(std::cin, line))
        if (!service.command(line)) std::cerr << "daily_phrase_service: unknown command\n";
    // Standard input ended: serve on until the signal.
    for (;;) ::pause();
}
