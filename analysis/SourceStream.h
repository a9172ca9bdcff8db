// A random-access source read in order as a sample stream, for the stream
// analyses (constant-Q) that the alignment and the tuning estimate build over
// a recording's analysis source. The stream ends where the source delivers
// nothing more; it can seek anywhere from the source's start.
#pragma once

#include "streams/RandomAccess.h"
#include "streams/SampleStream.h"

#include <memory>

namespace analysis {

class SourceStream : public streams::SampleStream {
public:
    explicit SourceStream(streams::RandomAccess source) : source_(std::move(source)) {}

    std::unique_ptr<streams::SampleStream> clone() const override { return std::make_unique<SourceStream>(*this); }
    int64_t channels() const override { return source_.height; }
    double rate() const override { return source_.rate; }
    streams::RealTime startTime() const override { return source_.startTime; }
    std::optional<streams::RealTime> durationHint() const override { return std::nullopt; }
    streams::RealTime time() const override { return source_.timeOfIndex(position_); }
    foundation::RealMatrix read(int64_t n) override;
    streams::RealTime seek(streams::RealTime t) override;
    streams::RealTime seekableFrom() const override { return source_.startTime; }

private:
    streams::RandomAccess source_;
    int64_t position_ = 0;
};

}  // namespace analysis
