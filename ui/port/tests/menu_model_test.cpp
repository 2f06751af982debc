// Menu trees become drawable requests whose actions are numbers, and the result
// callback runs the action of a number only for its own menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/port/menu_model.h"

namespace Tesselink::UI {
namespace {

// A view that keeps what it was shown.
class KeepingView final : public MenuView {
public:
    // Keeps the callback beside its request under the same index. No action runs until a test
    // calls the stored callback itself.
    void show(MenuRequest request, MenuResult on_result) override {
        requests.push_back(std::move(request));
        results.push_back(std::move(on_result));
    }
    // Counted so that a test can check that running a result does not close the view.
    void close() override { ++closes; }

    std::vector<MenuRequest> requests;
    std::vector<MenuResult> results;
    int closes = 0;
};

// An entry whose action appends its label to `ran`.
MenuEntry entry(std::wstring label, std::vector<std::wstring>* ran,
                std::vector<MenuEntry> children = {}) {
    MenuEntry made;
    made.label = label;
    // A null `ran` leaves the action empty, which makes the entry one without a number. The lambda
    // has its own copy of the label, so it survives the entry being moved away, but it points at
    // `ran`, which has to outlive it.
    if (ran != nullptr) made.action = [ran, label] { ran->push_back(label); };
    made.children = std::move(children);
    return made;
}

// Flattens the tree with a parent before its children, the same order in which the numbers are
// given, so a correct menu reads 1, 2, 3 with zeros at entries that have no action.
std::vector<std::pair<std::wstring, std::uint64_t>> commands(const std::vector<MenuItem>& items) {
    std::vector<std::pair<std::wstring, std::uint64_t>> out;
    for (const MenuItem& item : items) {
        out.emplace_back(item.label, item.command);
        for (auto& child : commands(item.children)) out.push_back(std::move(child));
    }
    return out;
}

// Numbers start at 1 and are used up only by entries with an action. In the first case B has none
// and keeps 0, so B1 directly follows A with 2.
TEST(MenuModel, ActionsAreNumberedDepthFirstParentsBeforeChildren) {
    std::vector<std::wstring> ran;
    struct Case {
        const char* name;
        std::vector<MenuEntry> entries;
        std::vector<std::pair<std::wstring, std::uint64_t>> want;
    };
    std::vector<Case> cases;
    cases.push_back({"a submenu without an action between two actions",
                     [&] {
                         std::vector<MenuEntry> e;
                         e.push_back(entry(L"A", &ran));
                         e.push_back(entry(L"B", nullptr, [&] {
                             std::vector<MenuEntry> c;
                             c.push_back(entry(L"B1", &ran));
                             c.push_back(entry(L"B2", &ran));
                             return c;
                         }()));
                         e.push_back(entry(L"C", &ran));
                         return e;
                     }(),
                     {{L"A", 1}, {L"B", 0}, {L"B1", 2}, {L"B2", 3}, {L"C", 4}}});
    cases.push_back({"a parent with an action",
                     [&] {
                         std::vector<MenuEntry> e;
                         std::vector<MenuEntry> c;
                         c.push_back(entry(L"Q", &ran));
                         e.push_back(entry(L"P", &ran, std::move(c)));
                         return e;
                     }(),
                     {{L"P", 1}, {L"Q", 2}}});
    cases.push_back({"no entries", {}, {}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingView view;
        present_menu(view, std::move(c.entries), MenuRequest{});
        ASSERT_EQ(view.requests.size(), 1u);  // also an empty menu reaches the view
        EXPECT_EQ(commands(view.requests[0].items), c.want);
    }
}

// Presents two menus, then calls the first one's callback with several pairs of ticket and
// command. The second menu being shown does not disable the first callback; the ticket alone
// decides whose result it is.
TEST(MenuModel, TheResultRunsTheNumberedActionOnlyForItsOwnTicket) {
    std::vector<std::wstring> ran;
    std::vector<MenuEntry> children;
    children.push_back(entry(L"B1", &ran));
    children.push_back(entry(L"B2", &ran));
    std::vector<MenuEntry> entries;
    entries.push_back(entry(L"A", &ran));
    entries.push_back(entry(L"B", nullptr, std::move(children)));
    entries.push_back(entry(L"C", &ran));

    KeepingView view;
    MenuRequest request;
    request.x = -20;
    request.y = 40;
    request.dark = true;
    present_menu(view, std::move(entries), request);
    present_menu(view, {}, MenuRequest{});
    ASSERT_EQ(view.requests.size(), 2u);
    // Tickets are counted over the whole process, so their values depend on the tests that ran
    // before. The cases are therefore built relative to this one.
    const std::uint64_t ticket = view.requests[0].ticket;
    EXPECT_EQ(view.requests[1].ticket, ticket + 1);  // consecutive menus, consecutive tickets
    EXPECT_EQ(view.requests[0].x, -20);
    EXPECT_EQ(view.requests[0].y, 40);
    EXPECT_TRUE(view.requests[0].dark);

    struct Case {
        const char* name;
        std::uint64_t ticket;
        std::uint64_t command;
        std::vector<std::wstring> want;
    };
    // The actions are A = 1, B1 = 2, B2 = 3 and C = 4, so 5 lies just past the end and 0 means no
    // choice. In the last two cases command 1 is valid, and only the wrong ticket stops it.
    const Case cases[] = {
        {"B2", ticket, 3, {L"B2"}},
        {"A", ticket, 1, {L"A"}},
        {"C, the last action", ticket, 4, {L"C"}},
        {"closed without a choice", ticket, 0, {}},
        {"past the last action", ticket, 5, {}},
        {"the next menu's ticket", ticket + 1, 1, {}},
        {"an older ticket", ticket - 1, 1, {}},
    };
    // Taken before the first call, so the copy also shows that running the original uses nothing
    // up.
    MenuResult copy = view.results[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The callbacks append to the one shared list, so it is emptied before each call.
        ran.clear();
        view.results[0](c.ticket, c.command);
        EXPECT_EQ(ran, c.want);
        ran.clear();
        copy(c.ticket, c.command);  // a copy runs the same actions
        EXPECT_EQ(ran, c.want);
    }
    EXPECT_EQ(view.closes, 0);
}

// An entry with a preview but no action still gets command 0: the preview does not earn it a
// number.
TEST(MenuModel, LabelsAndPreviewsMoveIntoTheItems) {
    MenuEntry skin;
    skin.label = L"皮肤";
    // Returns a null picture. The test asks only whether the function arrived in the item and does
    // not call it.
    skin.preview = [] { return std::shared_ptr<const MenuPreview>(); };
    std::vector<MenuEntry> entries;
    entries.push_back(std::move(skin));
    KeepingView view;
    present_menu(view, std::move(entries), MenuRequest{});
    ASSERT_EQ(view.requests[0].items.size(), 1u);
    const MenuItem& item = view.requests[0].items[0];
    EXPECT_EQ(item.label, L"皮肤");
    EXPECT_EQ(item.command, 0u);
    EXPECT_TRUE(static_cast<bool>(item.preview));
    EXPECT_EQ(item.extra_value, 0);
    EXPECT_TRUE(item.extra_text.empty());
}

// Eight threads with 1000 menus each must give 8000 different tickets. The set merges duplicates,
// so a ticket handed out twice makes it smaller.
TEST(MenuModel, MenusPresentedOnManyThreadsGetDistinctTickets) {
    constexpr int kThreads = 8;
    constexpr int kMenus = 1000;
    // Sized before the threads start. Each thread then appends to its own inner list, so the lists
    // need no lock.
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            // One view per thread leaves the ticket counter as what the threads share.
            KeepingView view;
            for (int i = 0; i < kMenus; ++i) present_menu(view, {}, MenuRequest{});
            for (const MenuRequest& request : view.requests) seen[t].push_back(request.ticket);
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> tickets;
    for (const auto& list : seen) {
        // Tickets grow within a thread although other threads take numbers in between. is_sorted
        // would accept equal neighbours; the count below catches those.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        tickets.insert(list.begin(), list.end());
    }
    EXPECT_EQ(tickets.size(), std::size_t{kThreads * kMenus});
    // 0 stays free for a request that was never presented.
    EXPECT_EQ(tickets.count(0), 0u);
}

}  // namespace
}  // namespace Tesselink::UI
