/*
 * Turns a ResponseEnvelope into one line of JSON text. Most responses are built as a Json tree:
 * envelopeMembers adds the type and the optional request id, addMembers adds the members of the
 * kind, and panes and playback audio pass through attachPayloadData with one shared PendingPayload
 * list, which sendResponse dumps after the line. Load-result and arrangement responses skip the
 * tree and are printed in pieces. The arrangement is printed through ArrangementLine, a resumable
 * writer whose stage, alignment and hop counters keep its place between calls. responseLine joins
 * the pieces into one string, while sendResponse writes and flushes each piece as it is made.
 */
#include "protocol/Response.h"

#include "foundation/Log.h"
#include "protocol/IndexedJson.h"
#include "protocol/RealTimeText.h"

#include <algorithm>

namespace protocol {

namespace {

// Indexed by the value of the role, disposition and colourmap-style enums, so each list must keep
// its enum's declaration order.
const char *const roleNames[] = {"scale", "content", "background", "annotation", "alignment"};
const char *const dispositionNames[] = {"non-zoomable", "non-zoomable-transient", "flexible", "non-scrollable"};
const char *const colourmapNames[] = {"metadata", "lines", "key-metadata", "intensity"};

Json text(std::string s) { return Json::string(std::move(s)); }
Json number(double x) { return Json::number(x); }
// Integers go out as JSON numbers by way of a double.
Json integer(int64_t n) { return Json::number(static_cast<double>(n)); }
Json boolean(bool b) { return Json::boolean(b); }
Json time(RealTime t) { return Json::string(realTimeToJsonText(t)); }

// An absent hop map is written as an empty list, both in the tree and in pieces.
const std::vector<RealTime> &entriesOf(const AlignmentHopMap &map) {
    return map.hopMap ? *map.hopMap : *foundation::emptyVector<RealTime>();
}

// Builds an object's members in order.
struct Members {
    JsonMembers m;
    // Members stay in the order they were added. object() moves the list out, so the builder is
    // empty after it.
    Members &add(const char *key, Json value) {
        m.push_back({key, std::move(value)});
        return *this;
    }
    Json object() { return Json::object(std::move(m)); }
};

// The layer's members go into the region's own object, not a nested one. A layer that is none of
// the first three alternatives is read as Styling, and std::get throws if it is not.
void addLayer(Members &o, const PaneLayer &layer) {
    if (const auto *a = std::get_if<layer::AlignmentMark>(&layer)) {
        o.add("is-alignment-region", boolean(true)).add("visible", boolean(a->visible));
    } else if (const auto *t = std::get_if<layer::TimeIntervals>(&layer)) {
        if (t->minorInterval) o.add("minor-interval", time(*t->minorInterval));
        if (t->majorInterval) o.add("major-interval", time(*t->majorInterval));
    } else if (const auto *g = std::get_if<layer::SampleGrid>(&layer)) {
        o.add("hop", time(g->hop))
            .add("start", time(g->start))
            .add("stride", integer(g->stride))
            .add("prefer-log-level", boolean(g->preferLogLevel));
        // With a y range, ymin, ymax and has-log-y true are written; without one, only has-log-y
        // false.
        if (g->yRange)
            o.add("ymin", number(g->yRange->first)).add("ymax", number(g->yRange->second)).add("has-log-y", boolean(true));
        else
            o.add("has-log-y", boolean(false));
    } else {
        const auto &s = std::get<layer::Styling>(layer);
        o.add("colourmap-style", text(colourmapNames[static_cast<size_t>(s.colourmapStyle)]))
            .add("line-overlay-style", text(s.lineOverlay == LineOverlayStyle::Distinguished ? "distinguished" : "blended"))
            .add("expensive", boolean(s.expensive));
    }
}

Json regionObject(const RegionView &r, std::vector<PendingPayload> &payloads) {
    Members o;
    o.add("region-id", text(r.regionId))
        .add("centre", time(r.position.centre))
        .add("timePerUnit", time(r.position.timePerUnit))
        .add("complete", boolean(r.complete))
        .add("disposition", text(dispositionNames[static_cast<size_t>(r.disposition)]))
        .add("role", text(roleNames[static_cast<size_t>(r.role)]));
    // Rows and columns are given only for a pane that is present and not SVG.
    if (r.pane && !std::holds_alternative<SvgPane>(*r.pane)) {
        auto [rows, columns] = payloadRowsColumns(*r.pane);
        o.add("rows", integer(rows)).add("columns", integer(columns));
    }
    for (const PaneLayer &l : r.layers) addLayer(o, l);
    // The finished object and the pane go to attachPayloadData, together with the list shared by
    // every region of the response.
    return attachPayloadData(o.object(), r.pane, payloads);
}

// Playback audio always goes out row-major.
RealMatrix playbackAudio(const RealMatrix &audio) {
    // Row-major audio is returned as it is. Column-major audio is logged, must have two dimensions
    // (otherwise Fail is thrown), and is converted.
    if (audio.order == foundation::StorageOrder::RowMajor) return audio;
    foundation::Log::warning(foundation::LogCategory::App,
                             "encodePlayback: audio is in column-major format, this is a big inefficiency");
    if (audio.dims().size() != 2) throw foundation::Fail("Internal error: payload matrix is not two-dimensional");
    return RealMatrix::withOtherOrder(audio);
}

// The members every response has: its type and, when it answers a request,
// the request's id.
Members envelopeMembers(const ResponseEnvelope &envelope) {
    Members o;
    o.add("response-type", text(responseTypeName(envelope.response)));
    // Only an envelope with a request id carries request-id; otherwise the key is left out rather
    // than written as null.
    if (envelope.requestId) o.add("request-id", integer(*envelope.requestId));
    return o;
}

// The members of an arrangement other than "alignments".
void addArrangementPanes(Members &o, const response::Arrangement &a) {
    // extent and salient-moments appear only when set; panes is always written, as an empty list
    // when there are none.
    if (a.extent) o.add("extent", time(*a.extent));
    JsonArray panes;
    for (const ArrangedPane &p : a.panes) {
        JsonArray ids;
        for (const std::string &id : p.regionIds) ids.push_back(text(id));
        panes.push_back(Members()
                            .add("proportion", number(p.proportion))
                            .add("recording-id", text(p.recordingId))
                            .add("region-ids", Json::array(std::move(ids)))
                            .object());
    }
    o.add("panes", Json::array(std::move(panes)));
    if (a.salientMoments) {
        JsonArray moments;
        for (const SalientMoment &m : *a.salientMoments)
            moments.push_back(Members().add("salience", number(m.salience)).add("time", time(m.time)).object());
        o.add("salient-moments", Json::array(std::move(moments)));
    }
}

Json fileEntry(const FileLoadResult &f) {
    using namespace response;
    // A loaded file gives filename and recording-id, and a failed one gives error and filename.
    // writeLoadResult prints the same members by hand, so the two must change together.
    if (const auto *ok = std::get_if<FileLoaded>(&f))
        return Members().add("filename", text(ok->filename)).add("recording-id", text(ok->recordingId)).object();
    const auto &bad = std::get<FileLoadFailed>(f);
    return Members().add("error", text(bad.error)).add("filename", text(bad.filename)).object();
}

void addMembers(Members &o, const Response &response, std::vector<PendingPayload> &payloads) {
    using namespace response;
    // Kinds with no branch here, such as success, carry only the envelope's members.
    if (const auto *r = std::get_if<Regions>(&response)) {
        JsonArray regions;
        for (const RegionView &v : r->regions) regions.push_back(regionObject(v, payloads));
        o.add("regions", Json::array(std::move(regions)));
    } else if (const auto *l = std::get_if<LoadResult>(&response)) {
        JsonArray files;
        for (const FileLoadResult &f : l->files) files.push_back(fileEntry(f));
        o.add("files", Json::array(std::move(files)));
    } else if (const auto *t = std::get_if<EstimatedReferenceTuningFrequency>(&response)) {
        o.add("frequency", number(t->frequency));
    } else if (const auto *p = std::get_if<Progress>(&response)) {
        if (p->activity) o.add("activity", text(*p->activity));
        o.add("complete", boolean(p->complete));
        if (p->progress) o.add("progress", number(*p->progress));
    } else if (const auto *f = std::get_if<Failure>(&response)) {
        o.add("message", text(f->message));
    } else if (const auto *e = std::get_if<Error>(&response)) {
        o.add("message", text(e->message));
    } else if (const auto *pb = std::get_if<Playback>(&response)) {
        // The size and type come from the same computation as a region's.
        std::optional<RenderedPane> audio = MatrixPane{playbackAudio(pb->audio)};
        // The payload description is built on an empty object and its members are then copied in
        // between channels and frames.
        Json described = attachPayloadData(Json::object({}), audio, payloads);
        o.add("channels", integer(pb->channels));
        for (const JsonMember &m : described.asObject()) o.m.push_back(m);
        o.add("frames", integer(pb->frames)).add("rate", number(pb->rate)).add("start-time", time(pb->startTime));
    } else if (const auto *a = std::get_if<Arrangement>(&response)) {
        JsonArray alignments;
        for (const auto &entry : a->alignments) {
            // A missing alignment is written as null, so every entry keeps its position in the
            // list.
            if (!entry) {
                alignments.push_back(Json::null());
                continue;
            }
            JsonArray hopMap;
            for (RealTime t : entriesOf(*entry)) hopMap.push_back(time(t));
            alignments.push_back(Members().add("hopMap", Json::array(std::move(hopMap))).add("hopTime", time(entry->hopTime)).object());
        }
        o.add("alignments", Json::array(std::move(alignments)));
        addArrangementPanes(o, *a);
    }
}

}  // namespace

const char *responseTypeName(const Response &response) {
    // Indexed by the Response variant's alternative index, so this list must follow the variant's
    // order.
    static const char *const names[] = {"playback-complete",
                                        "request-pruned",
                                        "success",
                                        "regions",
                                        "load-result",
                                        "estimated-reference-tuning-frequency",
                                        "progress",
                                        "failure",
                                        "playback",
                                        "arrangement",
                                        "error"};
    return names[response.index()];
}

Json responseToJson(const ResponseEnvelope &envelope, std::vector<PendingPayload> &payloads) {
    Members o = envelopeMembers(envelope);
    addMembers(o, envelope.response, payloads);
    return o.object();
}

namespace {

// Two responses can be very long lines: a load-result may list millions of
// files (one request line of short names), and an arrangement carries the hop
// map of every aligned pane, one time per hop of the aligned recording (about
// 675,000 for an hour). Their long lists are printed one entry at a time into
// pieces of about `linePartBytes`, each handed to `emit` as it fills, so
// neither a tree of the entries nor the whole line is ever held. The long
// list's member ("files", "alignments") sorts before the envelope's and the
// response's other members, so it comes first; the rest is printed from the
// tree.

template <typename Emit>
void emitIfFull(std::string &piece, Emit &emit) {
    // A piece goes out only once it reaches linePartBytes, so it runs over by at most its last
    // entry. E.g. with a limit of 100 and a piece at 90, a 40-byte entry makes a 130-byte piece.
    if (piece.size() < linePartBytes) return;
    emit(piece);
    piece.clear();
}

// Closes the long list and ends the line with the object of `tail` without
// its opening brace.
void closeLongList(std::string &out, Members tail) {
    // The tail always holds response-type, so its text is never "{}" and the comma is always
    // followed by a member. Dropping the brace splices the tail's members into the open object,
    // and the tail's closing brace ends the line.
    out += "],";
    out += IndexedJson::textOf(tail.object()).substr(1);
}

template <typename Emit>
void emitTail(std::string &piece, Members tail, Emit &emit) {
    closeLongList(piece, std::move(tail));
    // The last piece goes out whatever its size.
    emit(piece);
}

template <typename Emit>
void writeLoadResult(const ResponseEnvelope &envelope, const response::LoadResult &result, Emit &&emit) {
    // With no files this gives {"files":[],...}, because closeLongList closes the bracket.
    std::string piece = "{\"files\":[";
    bool first = true;
    for (const FileLoadResult &f : result.files) {
        if (!first) piece += ',';
        first = false;
        if (const auto *ok = std::get_if<FileLoaded>(&f)) {
            piece += "{\"filename\":";
            // Names and ids are escaped by appendJsonString; the member order matches fileEntry.
            appendJsonString(piece, ok->filename);
            piece += ",\"recording-id\":";
            appendJsonString(piece, ok->recordingId);
        } else {
            const auto &bad = std::get<FileLoadFailed>(f);
            piece += "{\"error\":";
            appendJsonString(piece, bad.error);
            piece += ",\"filename\":";
            appendJsonString(piece, bad.filename);
        }
        piece += '}';
        emitIfFull(piece, emit);
    }
    // The tail has only the envelope's members, since files is the load result's only member.
    emitTail(piece, envelopeMembers(envelope), emit);
}

// A time as a JSON string (its text never needs escapes).
void appendTime(std::string &out, RealTime t) {
    out += '"';
    appendRealTimeText(out, t);
    out += '"';
}

template <typename Emit>
void writeArrangement(const ResponseEnvelope &envelope, Emit &&emit) {
    ArrangementLine line(envelope);
    std::string piece;
    // appendTo returns false while entries remain; each such piece is emitted and cleared before
    // the next call. The final piece holds the tail and is emitted after the loop.
    while (!line.appendTo(piece, linePartBytes)) {
        emit(piece);
        piece.clear();
    }
    emit(piece);
}

// Writes a response whose line is written in pieces; false for the others.
template <typename Emit>
bool writeInPieces(const ResponseEnvelope &envelope, Emit &&emit) {
    if (const auto *l = std::get_if<response::LoadResult>(&envelope.response)) {
        writeLoadResult(envelope, *l, emit);
        return true;
    }
    if (std::holds_alternative<response::Arrangement>(envelope.response)) {
        writeArrangement(envelope, emit);
        return true;
    }
    return false;
}

}  // namespace

// The envelope is taken by value and kept, so the writer does not depend on the caller's copy
// across calls. Any response but an arrangement throws.
ArrangementLine::ArrangementLine(ResponseEnvelope envelope) : envelope_(std::move(envelope)) {
    if (!std::holds_alternative<response::Arrangement>(envelope_.response))
        throw foundation::Fail("Internal error: ArrangementLine made for another response");
}

const response::Arrangement &ArrangementLine::arrangement() const {
    return std::get<response::Arrangement>(envelope_.response);
}

bool ArrangementLine::appendTo(std::string &out, size_t bytes) {
    // A limit of at least one byte makes every call progress even when bytes is 0. The limit is
    // checked only between steps, so a hop, a closing or the whole tail may run past it. E.g. with
    // bytes 100 and an empty out: 15 bytes of opener and 11 of {"hopMap":[ make 26, then each hop
    // adds 22 (20 of text plus two quotes) and a comma, giving 48, 71, 94 and 117. Four hops go in
    // before the call returns false.
    const size_t end = out.size() + std::max<size_t>(bytes, 1);
    if (stage_ == Stage::Start) {
        out += "{\"alignments\":[";
        stage_ = Stage::Alignments;
    }
    const auto &alignments = arrangement().alignments;
    while (stage_ == Stage::Alignments && out.size() < end) {
        // Past the last entry the tail is appended in the same call, whatever room is left. Later
        // calls append nothing and return true.
        if (alignment_ == alignments.size()) {
            appendTail(out);
            stage_ = Stage::Done;
            break;
        }
        const std::optional<AlignmentHopMap> &entry = alignments[alignment_];
        // A resumed entry has inMap_ set, so neither its comma nor its opener is written again.
        if (!inMap_) {
            if (alignment_ > 0) out += ',';
            if (!entry) {
                out += "null";
                ++alignment_;
                continue;
            }
            out += "{\"hopMap\":[";
            inMap_ = true;
        }
        appendHops(out, end);
        // Hops remain, so the call stops here and the next call resumes this map.
        if (hop_ < entriesOf(*entry).size()) break;
        out += "],\"hopTime\":";
        appendTime(out, entry->hopTime);
        out += '}';
        ++alignment_;
        hop_ = 0;
        inMap_ = false;
    }
    return stage_ == Stage::Done;
}

void ArrangementLine::appendHops(std::string &out, size_t end) {
    const std::vector<RealTime> &hops = entriesOf(*arrangement().alignments[alignment_]);
    for (; hop_ < hops.size() && out.size() < end; ++hop_) {
        // A comma goes before every hop but the map's first, also across calls, since hop_ carries
        // over.
        if (hop_ > 0) out += ',';
        appendTime(out, hops[hop_]);
    }
}

// The members after "alignments", whose key sorts first.
void ArrangementLine::appendTail(std::string &out) const {
    // The envelope's members, then extent, panes and salient-moments.
    Members tail = envelopeMembers(envelope_);
    addArrangementPanes(tail, arrangement());
    closeLongList(out, std::move(tail));
}

std::string responseLine(const ResponseEnvelope &envelope, std::vector<PendingPayload> &payloads) {
    std::string line;
    // Responses written in pieces never add to payloads.
    if (writeInPieces(envelope, [&](const std::string &piece) { line += piece; })) return line;
    return IndexedJson::textOf(responseToJson(envelope, payloads));
}

void sendResponse(const ResponseEnvelope &envelope, ResponseOutput &out) {
    // Each piece goes out as it is made: a long line is never buffered whole.
    const bool written = writeInPieces(envelope, [&](const std::string &piece) {
        out.text(piece);
        out.flush();
    });
    // A line written in pieces gets its newline and flush here.
    if (written) {
        out.text("\n");
        out.flush();
        return;
    }
    std::vector<PendingPayload> payloads;
    std::string line = responseLine(envelope, payloads);
    line += '\n';
    out.text(line);
    // Payloads follow their line, after its newline.
    dumpPayloads(payloads, out);
}

}  // namespace protocol
