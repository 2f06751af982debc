// hw-record OUTPUT
// Shows the handwriting panel, with the installed model beside this program, in a
// panel window on the X display named by DISPLAY, and records what a mouse writes
// on it: the strokes the panel hands its recogniser, in canvas units, appended to
// OUTPUT one character a line. It takes commands on stdin, one a line, and answers
// each on stdout, after "ready" once the panel is shown and its model loaded:
//   write CHARACTER  clears the canvas; "area X Y W H", the drawing area's
//                    rectangle on the root window in pixels
//   done             after the strokes were dragged: every event the server had
//                    is taken, and the strokes go to OUTPUT; "recorded N" with the
//                    number of strokes (0: nothing written, no line)
//   quit             ends
// A line of OUTPUT is the character, then per stroke a TAB and its points
// "x,y,t" separated by spaces; t is in milliseconds from the character's first
// point.

#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/stderr_line.h"
#include "display/x11/native_x11_panel_window.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "panels/handwriting/handwriting_panel_view.h"
#include "panels/handwriting/native_handwriting_panel.h"

namespace {

using namespace Tesselink;
using Linux::NativeHandwritingPanel;
using Linux::NativePanelEvent;

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string number(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string stroke_line(const std::string& character,
                        const std::vector<std::vector<Linux::Handwriting::StrokePoint>>& strokes) {
    std::string line = character;
    const float start = strokes.front().front().t;
    for (const auto& stroke : strokes) {
        line += '\t';
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            if (i != 0) line += ' ';
            line +=
                number(stroke[i].x) + ',' + number(stroke[i].y) + ',' + number(stroke[i].t - start);
        }
    }
    return line;
}

class Recorder {
public:
    Recorder()
        : watchdog_(1000, {}),
          connection_(X11::NativeXcbConnection::connect(
              1, -1,
              [this](std::shared_ptr<X11::NativeXcbInterrupt> i) { watchdog_.watch(std::move(i)); },
              watchdog_.settings())),
          panel_(0x7265636f72640001ULL, 0x7265636f72640002ULL, Linux::fixed_model_info(),
                 Linux::Handwriting::make_backend_factory(model_dir() / "hw_handwriting.onnx",
                                                          model_dir() / "vocab_hz.txt"),
                 Linux::Handwriting::WorkerTiming{std::chrono::milliseconds(300),
                                                  std::chrono::milliseconds(60000)}) {}

    [[nodiscard]] bool open() {
        if (!connection_->is_connected()) return false;
        Linux::NativeHandwritingPanel::Target target;
        target.target_id[15] = 1;
        target.panel_generation = 1;
        if (!panel_.open(target, 1, Linux::make_shared_flag(true), now_ms(), false, 1.0)) {
            return false;
        }
        show();
        // The model loads on the panel's worker; strokes count once it is ready.
        while (panel_.session().state != Linux::Handwriting::SessionState::ready) {
            const auto state = panel_.session().state;
            if (state == Linux::Handwriting::SessionState::unavailable) return false;
            pump(16);
        }
        return true;
    }

    // Takes the server's events for up to `wait_ms`, or until stdin has a line.
    bool pump(int wait_ms) {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_->connection()), POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0}};
        (void)::poll(fds, 2, wait_ms);
        take_events();
        if (panel_.poll(now_ms())) show();
        return (fds[1].revents & (POLLIN | POLLHUP)) != 0;
    }

    void take_events() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->connection())) {
            const std::optional<NativePanelEvent> made = window_.handle_event(*event);
            std::free(event);
            if (made) {
                (void)panel_.handle_event(*made);
                show();
            }
        }
    }

    void clear() {
        NativePanelEvent click = window_.make_event(NativePanelEvent::kItemActivated);
        click.value = Linux::HandwritingCommand::kClear;
        (void)panel_.handle_event(click);
        show();
    }

    // Every event another client caused before this call is taken.
    void settle() {
        xcb_connection_t* c = connection_->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        take_events();
    }

    [[nodiscard]] std::string area() const {
        using namespace Linux::HandwritingLayout;
        const auto& w = window_.window();
        return "area " + std::to_string(w.x + static_cast<int>(kAreaLeft + 1)) + ' ' +
               std::to_string(w.y + static_cast<int>(kAreaTop)) + ' ' +
               std::to_string(static_cast<int>(kAreaWidth) - 1) + ' ' +
               std::to_string(static_cast<int>(kAreaHeight));
    }

    [[nodiscard]] const Linux::Handwriting::PanelSession& session() const {
        return panel_.session();
    }

private:
    static std::filesystem::path model_dir() {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Tesselink" /
               "handwriting";
    }

    void show() {
        const xcb_screen_t* screen = connection_->screen();
        window_.show(*connection_, connection_->root_visual(), connection_->root_depth(),
                     screen->default_colormap, panel_.view(), X11::NativeX11Placement{},
                     UI::MenuRect{0, 0, screen->width_in_pixels, screen->height_in_pixels},
                     std::nullopt, 0);
    }

    X11::NativeXcbIoWatchdog watchdog_;
    std::unique_ptr<X11::NativeXcbConnection> connection_;
    NativeHandwritingPanel panel_;
    X11::NativeX11PanelWindow window_;
};

int run(const char* output) {
    Recorder recorder;
    if (!recorder.open()) {
        write_stderr_line("hw-record: cannot show the handwriting panel (DISPLAY, model)");
        return 1;
    }
    std::ofstream out(output, std::ios::app);
    if (!out) {
        write_stderr_line(std::string("hw-record: cannot open: ") + output);
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string character;
    std::string line;
    while (true) {
        while (!recorder.pump(16)) {
        }
        if (!std::getline(std::cin, line) || line == "quit") return 0;
        if (line.starts_with("write ")) {
            character = line.substr(6);
            recorder.clear();
            std::cout << recorder.area() << std::endl;
        } else if (line == "done") {
            recorder.settle();
            const auto& strokes = recorder.session().strokes;
            if (!strokes.empty() && !character.empty()) {
                out << stroke_line(character, strokes) << '\n' << std::flush;
            }
            std::cout << "recorded " << strokes.size() << std::endl;
        } else {
            write_stderr_line("hw-record: unknown command");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        write_stderr_line("usage: hw-record OUTPUT");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        write_stderr_line(std::string("hw-record: ") + e.what());
        return 1;
    }
}
