/*
 * Feeds byte chunks to ActivationLines and compares what it dispatches, what it answers and
 * whether it refuses input. A table of chunk lists goes through run, which takes and consumes each
 * chunk in turn and gathers an Outcome that is compared as a whole. A second test drives the
 * object directly, without a dispatcher, to look at its leftover input, its byte count and its
 * clearing.
 */
#include "speech/activation_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Tesselink::Linux::Asr;

struct Outcome {
    std::vector<std::string> commands;
    std::string output;
    bool closed = false;  // the byte limit was passed
    bool operator==(const Outcome&) const = default;
};

// Drives the lines as a connection does: each chunk is one read, then the end of
// the stream when the client shuts its sending direction.
Outcome run(const std::vector<std::string>& chunks, bool shut_down) {
    ActivationLines lines;
    Outcome outcome;
    // The view is copied into a string at once, so the outcome does not depend on the buffer
    // behind it.
    const ActivationLines::Command record = [&](std::string_view line) {
        outcome.commands.emplace_back(line);
    };
    for (const auto& chunk : chunks) {
        // A refused chunk ends the run before consume, even when shut_down is set, so its lines
        // are neither dispatched nor answered.
        if (!lines.take(chunk)) {
            outcome.closed = true;
            outcome.output = lines.output();
            return outcome;
        }
        lines.consume(false, record);
    }
    // The end turns whatever is left into a last line, even when nothing is: a finished line
    // followed by the shutdown yields an extra empty command.
    if (shut_down) lines.consume(true, record);
    outcome.output = lines.output();
    return outcome;
}

TEST(ActivationLines, PingIsAnsweredAndEveryOtherLineDispatched) {
    // One line feed brings this to 4096 bytes, which are still taken. The count runs over all
    // reads, consumed lines included: 4091 + 1 + 5 = 4097 is refused although the first 4092 were
    // already dispatched.
    const std::string full(4095, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool shut_down;
        Outcome want;
    };
    const std::vector<Case> cases = {
        {"ping", {"PING\n"}, false, {{}, "READY\n", false}},
        {"ping with CR LF", {"PING\r\n"}, false, {{}, "READY\n", false}},
        {"ping with CR CR LF", {"PING\r\r\n"}, false, {{"PING\r"}, "", false}},
        {"two pings in one read", {"PING\nPING\n"}, false, {{}, "READY\nREADY\n", false}},
        {"ping split over reads", {"PI", "NG", "\n"}, false, {{}, "READY\n", false}},
        {"ping then shutdown without LF", {"PING"}, true, {{}, "READY\n", false}},
        {"ping without LF, no shutdown", {"PING"}, false, {{}, "", false}},
        {"lower case", {"ping\n"}, false, {{"ping"}, "", false}},
        {"leading blank", {" PING\n"}, false, {{" PING"}, "", false}},
        {"trailing blank", {"PING \n"}, false, {{"PING "}, "", false}},
        {"commands in order",
         {"BEGIN_REALTIME\nPING\nEND_REALTIME\r\n"},
         false,
         {{"BEGIN_REALTIME", "END_REALTIME"}, "READY\n", false}},
        {"shutdown after a full line",
         {"CANCEL_REALTIME\n"},
         true,
         {{"CANCEL_REALTIME", ""}, "", false}},
        {"shutdown with nothing sent", {}, true, {{""}, "", false}},
        {"empty lines", {"\n\r\n"}, false, {{"", ""}, "", false}},
        {"4096 bytes served", {full, "\n"}, true, {{full, ""}, "", false}},
        {"4097 bytes closed", {"PING\n", full}, true, {{}, "READY\n", true}},
        {"the lines of the last read are lost",
         {full.substr(0, 4091) + "\n", "PING\n"},
         true,
         {{full.substr(0, 4091)}, "", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.chunks, c.shut_down), c.want);
    }
}

TEST(ActivationLines, LinesAreDroppedWithoutADispatcherButPingIsStillAnswered) {
    ActivationLines lines;
    ASSERT_TRUE(lines.take("BEGIN_REALTIME\nPING\nEND"));
    lines.consume(false, nullptr);
    EXPECT_EQ(lines.output(), "READY\n");
    EXPECT_EQ(lines.input(), "END");
    lines.consume(true, nullptr);
    EXPECT_EQ(lines.input(), "");
    // 15 + 5 + 3 bytes: consuming lines does not lower the count.
    EXPECT_EQ(lines.received(), 23u);
    lines.clear();
    EXPECT_EQ(lines.output(), "");
}

}  // namespace
