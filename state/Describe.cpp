/*
 * Builds the multi-line text of a state for log lines. The helpers in the anonymous namespace each
 * render one part of the state by filling a template with interpolate. describe joins a status
 * line, a presentation line, then one line per recording and one per region. The status and
 * presentation lines end in their own newline, while the recording and region listings are joined
 * by newlines. Absent optional values and empty artist or track names all show as the same
 * "*none*" text.
 */
#include "state/Describe.h"

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/TextForm.h"
#include "foundation/StringInterpolate.h"
#include "state/StateOps.h"

namespace state {

namespace Format = foundation::Format;
namespace TextForm = foundation::TextForm;
using foundation::StringInterpolate::interpolate;

namespace {

// The text shared by every absent value in these lines, so a missing alignment reference, tuning
// frequency, alignment region or tracked location all read alike.
const std::string none = "*none*";

std::string seconds(RealTime t) { return t.toSecondsText(); }

std::string positionText(const Position &p) {
    return interpolate("centre %1, timePerUnit %2", {seconds(p.centre), seconds(p.timePerUnit)});
}

std::string durationText(const AudioDuration &d) {
    switch (d.kind) {
    case AudioDuration::Kind::Known: return seconds(d.value);
    case AudioDuration::Kind::Uncertain: return seconds(d.value) + "?";
    case AudioDuration::Kind::Unknown: return "??";
    }
    // Reached only when kind holds a value outside the three enumerators; it gives the function a
    // return on every path.
    return "??";
}

// Renders the due-time map as "{due: ids, due: ids}" in the order forEach visits it; first makes
// sure ", " is written before every entry but the first, and an empty map gives "{}".
std::string pendingRedrawsText(const IdMap<std::vector<int64_t>> &pending) {
    std::string text = "{";
    bool first = true;
    forEach(pending, [&](int64_t due, const std::vector<int64_t> &ids) {
        if (!first) text += ", ";
        first = false;
        text += Format::integer(due) + ": " + TextForm::intList(ids);
    });
    return text + "}";
}

std::string statusLine(const Status &st) {
    return interpolate(
        ">> Status: Just created: %1 - Just cleaned up: %2 - Just summmarised timing: %3 - Last sent progress: %4 - "
        "Pending redraws %5 - Regions dirty %6\n",
        {TextForm::boolean(st.justCreated), TextForm::boolean(st.justCleanedUp),
         TextForm::boolean(st.justSummarisedTiming), Format::integer(st.lastSentProgress),
         pendingRedrawsText(st.pendingRedraws), TextForm::boolean(st.regionsDirty)});
}

std::string presentationLine(const Presentation &p) {
    return interpolate(
        ">> Presentation: Mode %1 - Alignment reference %2 - Alignment method %3 - Reference tuning frequency %4 - "
        "Default position %5 - Alignment regions %6 - Size hint %7 - DPI %8 - Duration hint %9\n",
        {visualModeName(p.visualMode), p.alignmentReference ? p.alignmentReference->fileName : none,
         alignmentMethodName(p.alignmentMethod),
         p.referenceTuningFrequency ? Format::real(*p.referenceTuningFrequency) : none,
         positionText(p.defaultPosition), TextForm::boolean(p.withAlignmentRegions),
         TextForm::size(p.sizeHint.width, p.sizeHint.height),
         Format::integer(p.dpi), Format::time(p.durationHint)});
}

std::string recordingLine(const Recording &r) {
    const RecordingInfo &i = r.info;
    // The head marks absent analysis results as still in progress rather than as *none*: no
    // alignment reads "(unaligned)", while missing salient moments or tuning read "being
    // calculated".
    std::string head = interpolate(
        "Recording #%1 \"%2\" {%3} %4 %5 %6",
        {Format::integer(i.id), i.publicId, audioDescriptionText(i.audioDescription),
         i.alignment ? "(aligned)" : "(unaligned)",
         i.salientMoments ? interpolate("(%1 salient moments)", {Format::integer(static_cast<int64_t>(
                                                                     i.salientMoments->size()))})
                          : "(salient moments being calculated)",
         i.tuning ? interpolate("(tuning %1 Hz)", {Format::real(*i.tuning)}) : "(tuning being calculated)"});
    return interpolate("%1 - Regions %2 - Alignment region %3 - Position %4 - Tracked location %5",
                       {head, TextForm::intList(r.regions),
                        r.alignmentRegion ? Format::integer(*r.alignmentRegion) : none,
                        positionText(r.position),
                        r.trackedLocation ? interpolate("time %1, y %2", {seconds(r.trackedLocation->time),
                                                                          Format::real(r.trackedLocation->y)})
                                          : none});
}

std::string regionLine(const Region &g) {
    // Joins the names of the modes the region is bound to with ", "; an empty list means it is
    // bound to no mode and is shown as "<all modes>".
    std::string modes;
    for (size_t k = 0; k < g.visibility.modes.size(); ++k) {
        if (k > 0) modes += ", ";
        modes += visualModeName(g.visibility.modes[k]);
    }
    if (g.visibility.modes.empty()) modes = "<all modes>";
    // The lifetime prints as "<always>" only for Lifetime::Always; every other lifetime prints as
    // "<aligning>".
    return interpolate("Region #%1 \"%2\" [Recording #%3, %4] %5 %6",
                       {Format::integer(g.id), g.name, Format::integer(g.recordingId), paneTitle(g.kind()), modes,
                        g.visibility.lifetime == Visibility::Lifetime::Always ? "<always>" : "<aligning>"});
}

}  // namespace

// Empty artist and track strings become *none*, the sample rate goes through Format::real, and the
// duration goes through durationText, so an estimate gains its "?".
std::string audioDescriptionText(const AudioDescription &a) {
    return interpolate("<file:%1> <artist:%2> <track:%3> %4 ch @ %5 Hz [%6]",
                       {a.fileName, a.artist.empty() ? none : a.artist, a.track.empty() ? none : a.track,
                        Format::integer(a.channels), Format::real(a.sampleRate),
                        durationText(a.duration)});
}

// Recordings and regions are listed in the order forEach visits their maps. The newline goes
// before every line but the first, so an empty map leaves an empty listing under its heading.
std::string describe(const AppState &s) {
    std::string recordings, regions;
    forEach(s.recordings, [&](int64_t, const Recording &r) {
        if (!recordings.empty()) recordings += "\n";
        recordings += recordingLine(r);
    });
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (!regions.empty()) regions += "\n";
        regions += regionLine(g);
    });
    return statusLine(s.status) + presentationLine(s.presentation) +
           interpolate(">> Recordings:\n%1\n>> Regions:\n%2\n", {recordings, regions});
}

// Divides in double precision, so 1,500,000,000 nanoseconds prints as the real text of 1.5.
std::string nanosAsSecondsText(int64_t nanos) {
    return Format::real(static_cast<double>(nanos) / static_cast<double>(foundation::Clock::nanosPerSecond));
}

}  // namespace state
