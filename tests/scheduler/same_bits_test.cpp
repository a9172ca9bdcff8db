// Same input, same bits, for every kind of column source and tower: each
// view's analysis of one file, worked in order, worked in tiny budget steps
// while panes are drawn from whatever is there, and reached first through
// reads far into the file (seeks), ends in the same panes bit for bit. The
// budgets are of a counting clock, so every build cuts the work alike.
#include "panes/RegionWork.h"
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "scheduler/RegionWork.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/glide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace statetest;
using state::VisualMode;

constexpr int fileRate = 44100;
constexpr double seconds = 4.0;
// Per view: the nanoseconds its work's clock advances at each reading, and
// the fewest rounds the steps of a tenth of a millisecond must take (0: the
// view has no idle work, its towers fill from the drawings, one round). The
// vectrogram's and the pitch track's steps read the clock seldom, so their
// clock moves ten times as far a reading, to cut them into many steps too;
// a microsecond a reading already cuts the others into many (the
// stereogram into 224 rounds).
struct ViewSteps {
    VisualMode mode;
    int64_t clockStep;
    int fewestRounds;
};
constexpr ViewSteps viewSteps[] = {
    {VisualMode::Waveform, 1000, 50},
    {VisualMode::MagnitudeSpectrogram, 1000, 30},
    {VisualMode::MelodicRangeSpectrogram, 1000, 0},
    {VisualMode::ReassigningSpectrogram, 1000, 0},
    {VisualMode::CqSpectrogram, 1000, 200},
    {VisualMode::Vectrogram, 10000, 20},
    {VisualMode::PitchTrack, 10000, 50},
    {VisualMode::Stereogram, 1000, 100},
};
ViewSteps stepsOf(VisualMode mode) {
    for (const ViewSteps &v : viewSteps)
        if (v.mode == mode) return v;
    throw std::invalid_argument("no steps for the view");
}

template <class T>
void bytesOf(std::string &out, T x) {
    out.append(reinterpret_cast<const char *>(&x), sizeof x);
}

// The file opened afresh (a new decode cache) with the mode's regions, all
// of whose work reads one counting clock.
struct Session {
    testsupport::AudioTempDir dir;
    testsupport::CountingClock clock;
    AppState state = AppState::create(state::ServerContext::make(), 0);

    Session(const std::string &wav, VisualMode mode) : clock(stepsOf(mode).clockStep) {
        state.status.context->tempDir = state.status.context->tempDir.withPath(dir.path());
        auto opened = audiofile::openRecordingFile(wav, state.status.context->tempDir, clock.fn());
        if (!opened.ok()) throw std::runtime_error(opened.error());
        auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
        state = withRecording(std::move(state), "glide.wav", audio->description().duration, audio);
        state = state::createModeRegions(std::move(state), mode, clock.fn());
    }
    ~Session() { state.status.context->closes->callAll(); }

    std::vector<state::Region> regions() const {
        std::vector<state::Region> out;
        state::forEach(state.regions, [&](int64_t, const state::Region &g) { out.push_back(g); });
        return out;
    }

    // Every region with work, worked until complete in steps of `budget`
    // nanoseconds, calling `between` after each round of steps; the rounds.
    int work(int64_t budget, const std::function<void()> &between = [] {}) {
        const foundation::ClockFn fn = clock.fn();
        for (int round = 1; round <= 1000000; ++round) {
            bool left = false;
            for (const state::Region &g : regions()) {
                if (!state::regionHasWork(g)) continue;
                left = !scheduler::performRegionWorkFor(g, budget, fn).isComplete() || left;
            }
            if (!left) return round;
            between();
        }
        ADD_FAILURE() << "the work did not complete";
        return 0;
    }

    // Every region drawn with the pane centred at `centre` s, `span` s wide
    // over 800 units, under the mode.
    std::vector<protocol::RegionView> views(double centre, double span, const streams::RenderMode &mode) const {
        std::vector<protocol::RegionView> out;
        for (const state::Region &g : regions()) {
            const state::Recording r = recording(state, g.recordingId);
            state::PaneValues v = state::paneValues(state, r, 300.0, mode);
            v.width = 800.0;
            v.position = {RealTime::fromSeconds(centre), RealTime::fromSeconds(span / 800.0)};
            out.push_back(state::renderRegionView(state, g, r, v, clock.fn()));
        }
        return out;
    }

    // The same views' bytes and whether each was complete.
    std::string draw(double centre, double span, const streams::RenderMode &mode) const {
        std::string out;
        for (const protocol::RegionView &view : views(centre, span, mode)) {
            out += view.regionId + (view.complete ? " complete\n" : " partial\n");
            if (!view.pane) continue;
            if (const auto *svg = std::get_if<protocol::SvgPane>(&*view.pane)) out += svg->text;
            if (const auto *m = std::get_if<protocol::MatrixPane>(&*view.pane))
                for (int64_t j = 0; j < m->matrix.columns(); ++j)
                    for (int64_t i = 0; i < m->matrix.rows(); ++i)
                        bytesOf(out, foundation::RealMatrix::at(m->matrix, i, j));
            if (const auto *p = std::get_if<protocol::PointsPane>(&*view.pane))
                for (int64_t j = 0; j < p->points.columns(); ++j)
                    for (int64_t i = 0; i < p->points.rows(); ++i) {
                        const foundation::ComponentSummary c = protocol::PointsMatrix::at(p->points, i, j);
                        bytesOf(out, c.value);
                        bytesOf(out, c.position);
                        bytesOf(out, c.weight);
                    }
            out += "\n";
        }
        return out;
    }

    // The final panes: the whole file and two close views.
    std::string finalPanes() const {
        const auto complete = streams::RenderMode::complete();
        return draw(seconds / 2, seconds, complete) + draw(1.3, 0.5, complete) + draw(3.4, 1.0, complete);
    }
};

struct SameBitsTest : ::testing::TestWithParam<VisualMode> {
    static void SetUpTestSuite() {
        dir = new testsupport::AudioTempDir;
        wav = new std::string(dir->file("glide.wav"));
        const auto samples = testsupport::pcm16(testsupport::glideFrames(seconds, fileRate));
        testsupport::writeFile(*wav, testsupport::wavFile(1, 2, fileRate, 16, samples));
    }
    static void TearDownTestSuite() {
        delete wav;
        delete dir;
    }
    static testsupport::AudioTempDir *dir;
    static std::string *wav;
};
testsupport::AudioTempDir *SameBitsTest::dir = nullptr;
std::string *SameBitsTest::wav = nullptr;

constexpr int64_t millis = 1000000;

TEST_P(SameBitsTest, InOrderTinyBudgetsAndSeeksGiveTheSamePanes) {
    std::string inOrder;
    {
        Session s(*wav, GetParam());
        s.work(60000 * millis);
        inOrder = s.finalPanes();
    }
    ASSERT_NE(inOrder.find(" complete\n"), std::string::npos);
    ASSERT_EQ(inOrder.find(" partial\n"), std::string::npos) << "a final pane is not complete";

    {
        // Steps of a tenth of a millisecond (ten or a hundred readings of
        // the clock), panes drawn from what is there between them.
        SCOPED_TRACE("tiny budgets");
        Session s(*wav, GetParam());
        int round = 0;
        const int rounds = s.work(100000, [&] {
            if (++round % 7 == 0) s.views(0.25 + double(round % 13) * 0.25, 1.0, streams::RenderMode::nonBlocking());
        });
        const int fewest = stepsOf(GetParam()).fewestRounds;
        if (fewest == 0) EXPECT_EQ(rounds, 1) << "a view without idle work";
        else EXPECT_GE(rounds, fewest) << "the tiny budgets did not cut the work into many steps";
        EXPECT_TRUE(s.finalPanes() == inOrder);
    }
    {
        // Close panes far into the file and back, drawn completely before
        // any work: the sources are first read far from their start.
        SCOPED_TRACE("seeks first");
        Session s(*wav, GetParam());
        for (double centre : {3.7, 2.6, 0.4, 1.8, 3.1}) s.views(centre, 0.4, streams::RenderMode::complete());
        s.work(3 * millis);
        EXPECT_TRUE(s.finalPanes() == inOrder);
    }
    {
        SCOPED_TRACE("one huge step");
        Session s(*wav, GetParam());
        s.work(3600000 * millis);
        EXPECT_TRUE(s.finalPanes() == inOrder);
    }
}

std::string viewName(const ::testing::TestParamInfo<VisualMode> &info) {
    std::string n = state::visualModeName(info.param);
    for (char &c : n)
        if (c == '-') c = '_';
    return n;
}

// The stereogram's hop-32 columns make it the longest case by far: it is a
// suite of its own, so that it runs beside the others and has its own time
// limit.
INSTANTIATE_TEST_SUITE_P(EveryView, SameBitsTest,
                         ::testing::Values(VisualMode::Waveform, VisualMode::MagnitudeSpectrogram,
                                           VisualMode::MelodicRangeSpectrogram, VisualMode::ReassigningSpectrogram,
                                           VisualMode::CqSpectrogram, VisualMode::Vectrogram,
                                           VisualMode::PitchTrack),
                         viewName);
INSTANTIATE_TEST_SUITE_P(Stereogram, SameBitsTest, ::testing::Values(VisualMode::Stereogram), viewName);

}  // namespace
