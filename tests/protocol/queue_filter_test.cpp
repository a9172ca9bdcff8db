/*
 * Checks queueFilter, which splits converted requests into admitted and pruned lists, against a
 * table of arrival sequences. Each case lists requests in arrival order, each with an id and a
 * type or a failure. The test builds ConvertedRequest values from them and runs the filter once.
 * It compares only the id sequences of both lists, so each expected vector fixes order as well as
 * membership. Failed entries must also keep their "bad <id>" text on whichever side they land.
 */
#include <gtest/gtest.h>

#include "protocol/QueueFilter.h"

using namespace protocol;

namespace {

// A pending request: its id and type, or a failed one when failed is set.
struct Pending {
    int64_t id;
    RequestType type;
    bool failed = false;
};

// Gives a default-constructed request of each kind, since the filter is tested on kinds alone and
// no field value matters. The final return is reached only for a value outside the listed
// enumerators.
Request requestOf(RequestType t) {
    switch (t) {
    case RequestType::NewSession: return request::NewSession{};
    case RequestType::LoadFiles: return request::LoadFiles{};
    case RequestType::SetReferenceTuningFrequency: return request::SetReferenceTuningFrequency{};
    case RequestType::SetVisualMode: return request::SetVisualMode{};
    case RequestType::SetTrackedLocation: return request::SetTrackedLocation{};
    case RequestType::ClearTrackedLocation: return request::ClearTrackedLocation{};
    case RequestType::PlayReposition: return request::PlayReposition{};
    case RequestType::PlayContinue: return request::PlayContinue{};
    case RequestType::SetOverlayLevel: return request::SetOverlayLevel{};
    case RequestType::SetPositions: return request::SetPositions{};
    case RequestType::SetScene: return request::SetScene{};
    case RequestType::SetAlignmentReference: return request::SetAlignmentReference{};
    }
    return request::NewSession{};
}

// Reduces a list to its request ids in order, which is all the expectations compare.
std::vector<int64_t> ids(const std::vector<ConvertedRequest> &l) {
    std::vector<int64_t> r;
    for (const auto &c : l) r.push_back(c.requestId);
    return r;
}

constexpr auto NS = RequestType::NewSession, LF = RequestType::LoadFiles,
               TF = RequestType::SetReferenceTuningFrequency, VM = RequestType::SetVisualMode,
               STL = RequestType::SetTrackedLocation, CTL = RequestType::ClearTrackedLocation,
               PR = RequestType::PlayReposition, PC = RequestType::PlayContinue, OL = RequestType::SetOverlayLevel,
               POS = RequestType::SetPositions, SC = RequestType::SetScene, AR = RequestType::SetAlignmentReference;

// The NewSession type stored here is never read, because the test builds a RequestFailure whenever
// failed is set.
Pending failed(int64_t id) { return {id, NS, true}; }

struct FilterCase {
    const char *name;
    std::vector<Pending> arrival;
    std::vector<int64_t> admitted;
    std::vector<int64_t> pruned;
};

// Lets gtest print a failing parameter as its name.
std::ostream &operator<<(std::ostream &os, const FilterCase &c) { return os << c.name; }

class QueueFilterCase : public testing::TestWithParam<FilterCase> {};

TEST_P(QueueFilterCase, AdmitsAndPrunes) {
    std::vector<ConvertedRequest> pending;
    for (const auto &p : GetParam().arrival) {
        if (p.failed)
            pending.push_back({p.id, RequestFailure{"bad " + std::to_string(p.id)}});
        else
            pending.push_back({p.id, requestOf(p.type)});
    }
    // The cases expect the following. The last NewSession to arrive prunes every non-session
    // request whose id is at most its own: in ids_out_of_arrival_order, boundary 3 prunes plays 1
    // and 2 but keeps LoadFiles 10. The last PlayReposition prunes plays the same way. Scene,
    // visual mode, positions, overlay level and the two tracked-location kinds (as one group) each
    // keep only their last arrival. Admitted ids come out in arrival order within groups:
    // sessions, scene, visual mode, positions, overlay, file loads, repositions, plays, others
    // including failures, then tracked location.
    auto r = queueFilter(std::move(pending));
    EXPECT_EQ(ids(r.admitted), GetParam().admitted);
    EXPECT_EQ(ids(r.pruned), GetParam().pruned);
    // every request keeps its content through the filter
    for (const auto *list : {&r.admitted, &r.pruned})
        for (const auto &c : *list)
            for (const auto &p : GetParam().arrival)
                if (p.id == c.requestId && p.failed) {
                    // Matching is by id alone, and the failure text embeds the id, so it tells
                    // which arrival an entry came from.
                    ASSERT_TRUE(c.failed());
                    EXPECT_EQ(*c.failure(), "bad " + std::to_string(p.id));
                }
}

// The pruned list puts boundary-pruned ids first, in arrival order, then coalesced ones, newest
// arrival first within a kind: coalescing_newest_pruned_first expects 2, 1, 5, 4. The last lambda
// makes each case name the test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, QueueFilterCase,
    testing::Values(
        FilterCase{"single", {{7, SC}}, {7}, {}},
        FilterCase{"all_kinds",
                   {{1, LF},   {2, SC},   {3, PC},  {4, VM},  {5, NS},  {6, POS}, {7, OL},  {8, STL}, {9, PR},
                    {10, PC},  {11, LF},  {12, SC}, {13, VM}, {14, POS}, {15, OL}, {16, CTL}, {17, TF}, {18, AR},
                    {19, PC},  {20, SC},  {21, PR}, {22, PC}, {23, VM}, {24, LF}, {25, TF}},
                   {5, 20, 23, 14, 15, 11, 24, 9, 21, 22, 17, 18, 25, 16},
                   {1, 2, 3, 4, 10, 19, 13, 12, 6, 7, 8}},
        FilterCase{"ids_out_of_arrival_order",
                   {{10, LF}, {3, NS}, {5, SC}, {1, PC}, {7, PR}, {8, PC}, {2, PC}},
                   {3, 5, 10, 7, 8},
                   {1, 2}},
        FilterCase{"session_boundary_is_last_to_arrive",
                   {{5, NS}, {2, NS}, {4, LF}, {3, SC}, {6, POS}},
                   {5, 2, 3, 6, 4},
                   {}},
        FilterCase{"play_boundary_is_last_to_arrive",
                   {{5, PR}, {2, PR}, {3, PC}, {1, PC}, {6, PC}},
                   {5, 2, 3, 6},
                   {1}},
        FilterCase{"two_sessions", {{1, NS}, {2, LF}, {3, NS}, {4, SC}}, {1, 3, 4}, {2}},
        FilterCase{"equal_id_precedes_session", {{3, NS}, {3, LF}, {4, SC}}, {3, 4}, {3}},
        FilterCase{"equal_id_precedes_reposition", {{4, PR}, {4, PC}, {5, PC}}, {4, 5}, {4}},
        FilterCase{"signed_ids", {{-5, LF}, {-3, NS}, {-4, SC}, {-2, PC}}, {-3, -2}, {-5, -4}},
        FilterCase{"coalescing_newest_pruned_first",
                   {{1, SC}, {2, SC}, {3, SC}, {4, OL}, {5, OL}, {6, OL}},
                   {3, 6},
                   {2, 1, 5, 4}},
        FilterCase{"coalescing_by_arrival", {{3, VM}, {1, VM}, {2, VM}}, {2}, {1, 3}},
        FilterCase{"tracked_set_and_clear_together", {{1, STL}, {2, CTL}, {3, STL}}, {3}, {2, 1}},
        FilterCase{"plays_without_reposition", {{1, PC}, {2, PC}}, {1, 2}, {}},
        FilterCase{"others_never_coalesced", {{1, TF}, {2, AR}, {3, TF}, {4, STL}, {5, LF}}, {5, 1, 2, 3, 4}, {}},
        FilterCase{"failed_requests_are_others", {failed(1), {2, NS}, failed(3), {4, SC}, failed(5)}, {2, 4, 3, 5}, {1}},
        FilterCase{"failed_requests_not_coalesced", {failed(1), failed(2), {3, VM}}, {3, 1, 2}, {}},
        FilterCase{"scene_before_visual_mode", {{1, VM}, {2, SC}}, {2, 1}, {}},
        FilterCase{"reposition_prunes_only_plays", {{1, PC}, {2, PR}, {3, TF}}, {2, 3}, {1}},
        FilterCase{"session_then_reposition",
                   {{1, PC}, {2, NS}, {3, PC}, {4, PR}, {5, PC}},
                   {2, 4, 5},
                   {1, 3}}),
    [](const testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

}  // namespace
