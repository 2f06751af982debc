#pragma once

// The real engine and runtime with "nihao" typed into them key by key: the frame the
// runtime publishes then is what the frame compositions and the display backends are
// fed in the end-to-end tests.

#include <gtest/gtest.h>

#include <string_view>

#include "common/native_input_frame.h"
#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {

class TypedFrameFixture : public RuntimeFixture {
protected:
    // Builds the real runtime, binds the context and types "nihao"; `frame` is the
    // shown frame with 你好 first.
    void type_nihao(NativeInputFrame& frame) {
        ASSERT_NO_FATAL_FAILURE(build_real());
        ASSERT_NO_FATAL_FAILURE(connect_and_bind());
        for (const char c : std::string_view("nihao")) {
            ASSERT_NE(send_key(c, 0, true, clock_ns), -1) << c;
            (void)send_key(c, 0, false, clock_ns);
        }
        ASSERT_TRUE(runtime->controller().refresh());
        ASSERT_TRUE(runtime->controller().input_frame());
        frame = *runtime->controller().input_frame();
        ASSERT_TRUE(frame.shown);
        ASSERT_FALSE(frame.candidate_texts.empty());
        ASSERT_EQ(frame.candidate_texts[0], u"你好");
    }
};

}  // namespace Tesselink::Linux::Testing
