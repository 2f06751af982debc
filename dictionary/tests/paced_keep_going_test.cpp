/*
 * Checks paced_keep_going(), which joins a cheap and a costly check into one callable. The cheap
 * check is asked on each call, the costly one only when its period has passed, and the first no
 * from either is kept so that neither is asked again. A table drives five calls per row and
 * compares the answers and how often each check ran.
 */
#include "dictionary/paced_keep_going.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace Tesselink::Linux::UserDictionary {
namespace {

using std::chrono::milliseconds;

TEST(PacedKeepGoing, AsksTheCostlyCheckAtItsPaceAndKeepsANo) {
    struct Row {
        const char* name;
        milliseconds period;
        int cheap_says_no_at;       // call number (from 1) at which cheap turns false; 0 never
        int costly_says_no_at;      // costly call number at which it turns false; 0 never
        std::vector<bool> answers;  // of calls 1 to 5
        int cheap_calls;
        int costly_calls;
    };
    // The first call asks the costly check even with a period of an hour, so its count there is 1,
    // not 0.
    const Row rows[] = {
        {"a long period asks the costly check once",
         std::chrono::hours(1),
         0,
         0,
         {true, true, true, true, true},
         5,
         1},
        {"a zero period asks it every time",
         milliseconds(0),
         0,
         0,
         {true, true, true, true, true},
         5,
         5},
        {"a cheap no is kept and ends all asking",
         std::chrono::hours(1),
         3,
         0,
         {true, true, false, false, false},
         3,
         1},
        {"a costly no is kept and ends all asking",
         milliseconds(0),
         0,
         2,
         {true, false, false, false, false},
         2,
         2},
        {"a first costly no answers the first call",
         std::chrono::hours(1),
         0,
         1,
         {false, false, false, false, false},
         1,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int cheap_calls = 0;
        int costly_calls = 0;
        const auto keep_going =
            paced_keep_going([&] { return ++cheap_calls != row.cheap_says_no_at; },
                             [&] { return ++costly_calls != row.costly_says_no_at; }, row.period);
        // A copy shares the state of the original.
        const auto copy = keep_going;
        std::vector<bool> answers;
        // Calls 2 and 4 go to the copy. If it had its own state, it would ask the costly check for
        // itself, and the first row would count 2 instead of 1.
        for (int i = 0; i < 5; ++i) answers.push_back(i % 2 ? copy() : keep_going());
        EXPECT_EQ(answers, row.answers);
        EXPECT_EQ(cheap_calls, row.cheap_calls);
        EXPECT_EQ(costly_calls, row.costly_calls);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
