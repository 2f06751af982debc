#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {

// A private set of XDG directories whose only https handler, when registered,
// is the browser double (a .desktop file and mimeapps.list); without it no
// program takes https addresses. The double records into a file here.
class BrowserDoubleHome {
public:
    // `data_home` is used as XDG_DATA_HOME when given (a test's data root may
    // live there too); otherwise a directory of its own.
    explicit BrowserDoubleHome(bool registered, std::filesystem::path data_home = {}) {
        char pattern[] = "/tmp/tesselink-browser-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        data_home_ = data_home.empty() ? root_ / "data" : std::move(data_home);
        std::error_code error;
        std::filesystem::create_directories(data_home_ / "applications", error);
        std::filesystem::create_directories(root_ / "config", error);
        if (error) return;
        if (registered) {
            std::ofstream(data_home_ / "applications" / kDesktopFile)
                << "[Desktop Entry]\nType=Application\nName=Browser double\nExec="
                << TESSELINK_BROWSER_DOUBLE_EXECUTABLE << " " << record().string()
                << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
            std::ofstream(root_ / "config" / "mimeapps.list")
                << "[Default Applications]\nx-scheme-handler/https=" << kDesktopFile << "\n";
        }
        ok_ = true;
    }
    ~BrowserDoubleHome() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    BrowserDoubleHome(const BrowserDoubleHome&) = delete;
    BrowserDoubleHome& operator=(const BrowserDoubleHome&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

    // Points GIO at these directories only.
    void apply_environment() const {
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data_home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
    }

    // The addresses the double was opened with so far, oldest first.
    [[nodiscard]] std::vector<std::string> uris() const { return lines_with("uri "); }
    // The "SigBlk:" line of each start of the double.
    [[nodiscard]] std::vector<std::string> blocked_signals() const { return lines_with("SigBlk:"); }
    // The addresses once `count` have come, or what came within 20 s.
    [[nodiscard]] std::vector<std::string> wait_for_uris(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() +
                              ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(20));
        // The mask line comes last: once as many are there, every address is.
        while (blocked_signals().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return uris();
    }

private:
    static constexpr const char* kDesktopFile = "tesselink-browser-double.desktop";

    [[nodiscard]] std::filesystem::path record() const { return root_ / "record"; }
    [[nodiscard]] std::vector<std::string> lines_with(const std::string& prefix) const {
        std::vector<std::string> found;
        std::ifstream in(record());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix == "uri " ? 4 : 0));
        }
        return found;
    }

    std::filesystem::path root_;
    std::filesystem::path data_home_;
    bool ok_ = false;
};

}  // namespace Tesselink::Linux
