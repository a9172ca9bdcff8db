// The released list lets its pieces go in budgeted steps: a held piece in
// one slice, a piece that lets itself go in slices in as many as it needs.
// Here letting go costs its real size: each piece advances the clock as it
// frees, so a step's length is what it freed, not a count of readings.
#include "foundation/ReleasedWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using foundation::ReleasedWork;

// The time of the test: it moves only when something is freed.
struct FreeingTime {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
    foundation::ClockFn clock() const {
        return [now = now] { return *now; };
    }
};

// A held piece that costs `cost` to free and counts itself gone.
struct Costly {
    Costly(std::shared_ptr<int64_t> n, int64_t c, std::shared_ptr<int64_t> g)
        : now(std::move(n)), cost(c), gone(std::move(g)) {}
    Costly(const Costly &) = delete;
    std::shared_ptr<int64_t> now;
    int64_t cost = 0;
    std::shared_ptr<int64_t> gone;
    ~Costly() {
        *now += cost;
        ++*gone;
    }
};

// A store of `slices` slices, each costing `cost` to free; it counts itself
// gone once the last is freed, and may hand one more piece over as its first
// slice goes (as a region's work hands over its stores).
class Sliced final : public ReleasedWork::Piece {
public:
    Sliced(std::shared_ptr<int64_t> now, int64_t slices, int64_t cost, std::shared_ptr<int64_t> gone,
           ReleasedWork *handsTo = nullptr, std::shared_ptr<const void> handed = nullptr)
        : now_(std::move(now)), left_(slices), cost_(cost), gone_(std::move(gone)), handsTo_(handsTo),
          handed_(std::move(handed)) {}
    bool letGoSlice() override {
        if (handsTo_) {
            handsTo_->add(std::move(handed_));
            handsTo_ = nullptr;
        }
        *now_ += cost_;
        if (--left_ > 0) return false;
        ++*gone_;
        return true;
    }

private:
    std::shared_ptr<int64_t> now_;
    int64_t left_;
    int64_t cost_;
    std::shared_ptr<int64_t> gone_;
    ReleasedWork *handsTo_;
    std::shared_ptr<const void> handed_;
};

TEST(ReleasedWork, NoStepRunsPastItsBudgetByMoreThanOneSliceAndEverythingGoes) {
    struct Case {
        const char *what;
        std::vector<int64_t> held;     // the cost of each held piece
        int64_t slices, sliceCost;     // one store let go in slices
        int64_t budget;
    };
    const std::vector<Case> cases{
        {"small pieces", {1, 1, 1, 1, 1, 1}, 0, 0, 2},
        {"a held piece larger than the budget is one slice", {1, 50, 1}, 0, 0, 10},
        {"a large store in slices", {}, 400, 3, 10},
        {"pieces and a store", {4, 4, 30, 4}, 100, 5, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FreeingTime time;
        const auto gone = std::make_shared<int64_t>(0);
        ReleasedWork list;
        int64_t largestSlice = c.sliceCost, pieces = 0, total = c.slices * c.sliceCost;
        for (int64_t cost : c.held) {
            list.add(std::make_shared<const Costly>(time.now, cost, gone));
            largestSlice = std::max(largestSlice, cost);
            total += cost;
            ++pieces;
        }
        if (c.slices > 0) {
            list.add(std::make_unique<Sliced>(time.now, c.slices, c.sliceCost, gone));
            ++pieces;
        }
        int64_t steps = 0;
        while (!list.empty()) {
            const int64_t before = *time.now;
            const bool emptied = list.step(c.budget, time.clock());
            EXPECT_GT(*time.now, before) << "a step lets go of one slice at least";
            EXPECT_LE(*time.now - before, c.budget + largestSlice) << "step " << steps;
            EXPECT_EQ(emptied, list.empty());
            ++steps;
        }
        EXPECT_EQ(*gone, pieces);
        EXPECT_EQ(*time.now, total);
        EXPECT_GE(steps, total / (c.budget + largestSlice));
    }
}

TEST(ReleasedWork, WhatAPieceHandsOverAsItGoesJoinsTheList) {
    FreeingTime time;
    const auto gone = std::make_shared<int64_t>(0);
    ReleasedWork list;
    // The first piece hands a held piece over in its first slice: it waits
    // behind the pieces listed before it.
    list.add(std::make_unique<Sliced>(time.now, 2, 1, gone, &list,
                                      std::make_shared<const Costly>(time.now, 1, gone)));
    list.add(std::make_shared<const Costly>(time.now, 1, gone));
    EXPECT_EQ(list.size(), 2);
    EXPECT_FALSE(list.step(0, time.clock()));  // one slice
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(*gone, 0);
    EXPECT_FALSE(list.step(0, time.clock()));  // the store's last slice
    EXPECT_EQ(*gone, 1);
    EXPECT_FALSE(list.step(0, time.clock()));  // the piece listed second
    EXPECT_TRUE(list.step(0, time.clock()));   // the one handed over
    EXPECT_EQ(*gone, 3);
}

TEST(ReleasedWork, FreedIsSaidOnceAfterAStepThatLetGo) {
    FreeingTime time;
    const auto gone = std::make_shared<int64_t>(0);
    ReleasedWork list;
    EXPECT_TRUE(list.step(10, time.clock()));
    EXPECT_FALSE(list.takeFreed()) << "nothing was let go";
    list.add(std::make_shared<const Costly>(time.now, 1, gone));
    list.add(std::shared_ptr<const void>());
    EXPECT_EQ(list.size(), 1) << "none is nothing";
    EXPECT_TRUE(list.step(10, time.clock()));
    EXPECT_TRUE(list.takeFreed());
    EXPECT_FALSE(list.takeFreed());
}

}  // namespace
