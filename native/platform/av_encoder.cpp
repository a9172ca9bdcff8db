/*
 * Writes interleaved float frames as AAC audio in an MPEG-4 audio (.m4a) container through
 * libavformat and libavcodec. create sets up the encoder, the stream and the output file.
 * setClientFormat must restate the file's rate and channel count, then initialiseWrites writes the
 * header, and only after that does write accept frames. write spreads the frames into one stage
 * array per channel and encodes as many full encoder frames as are staged; close encodes the
 * remainder, flushes the encoder and writes the trailer. The destructor calls close, so a writer
 * released without it still completes the file.
 */
#include "native/platform/av_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace kestrum::platform {

struct AvAudioFileWriter::Impl {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *enc = nullptr;
    AVStream *stream = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int channels = 0;
    int rate = 0;
    bool clientSet = false;
    bool headerWritten = false;
    bool closed = false;
    // Samples sent so far; with the 1/rate time base each frame's pts is the index of its first
    // sample.
    int64_t nextPts = 0;

    // Input frames waiting for a full encoder frame, one array per channel
    // (the encoder takes planar floats).
    std::vector<std::vector<float>> staged;
    size_t stagedStart = 0;   // first frame of the stage not yet encoded
    size_t stagedFrames = 0;  // frames from stagedStart on

    // avio_closep runs only if close has not already closed the file; the output context is
    // released with avformat_free_context.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Moves every packet the encoder has ready into the file.
    AvStatus drainPackets() {
        for (;;) {
            int r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return kAvNoErr;
            if (r < 0) return r;
            // The muxer may replace the stream's time base when it writes the header, so packet
            // times are rescaled from the encoder's 1/rate.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(fmt, packet);
            if (r < 0) return r;
        }
    }

    // Drops the frames already encoded from the front of the stage.
    void compactStage() {
        // Called once per write rather than once per encoded frame, so the stage is shifted at
        // most once a call.
        if (stagedStart == 0) return;
        for (auto &ch : staged) ch.erase(ch.begin(), ch.begin() + static_cast<ptrdiff_t>(stagedStart));
        stagedStart = 0;
    }

    // Encodes the next n staged frames.
    AvStatus encodeStaged(size_t n) {
        // Requires n <= stagedFrames. A fresh buffer is taken for each frame and unreferenced
        // after sending, since the encoder keeps its own reference to the one it was given.
        frame->nb_samples = static_cast<int>(n);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        int r = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (r >= 0) r = av_frame_get_buffer(frame, 0);
        if (r >= 0) r = av_frame_make_writable(frame);
        if (r < 0) {
            av_frame_unref(frame);
            return r;
        }
        for (int c = 0; c < channels; ++c) {
            float *dst = reinterpret_cast<float *>(frame->extended_data[c]);
            const float *src = staged[c].data() + stagedStart;
            std::copy(src, src + n, dst);
        }
        stagedStart += n;
        stagedFrames -= n;
        frame->pts = nextPts;
        nextPts += static_cast<int64_t>(n);
        r = avcodec_send_frame(enc, frame);
        av_frame_unref(frame);
        if (r < 0) return r;
        return drainPackets();
    }
};

AvAudioFileWriter::AvAudioFileWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

AvAudioFileWriter::~AvAudioFileWriter() { close(); }

AvStatus AvAudioFileWriter::create(const std::string &path, double sampleRate, uint32_t channels,
                                   std::unique_ptr<AvAudioFileWriter> &out) {
    out.reset();
    if (path.find('\0') != std::string::npos) return kAvBadPath;
    // The same range as the reader's: the rate must round to a positive int, and NaN fails the
    // negated test.
    if (!(sampleRate >= 1.0 && sampleRate <= 2147483647.0) || channels < 1 || channels > 64) return kAvBadFormat;
    quietFFmpegLog();
    auto d = std::make_unique<Impl>();
    d->channels = static_cast<int>(channels);
    d->rate = static_cast<int>(std::lround(sampleRate));

    // "ipod" is FFmpeg's name for the MPEG-4 audio (.m4a) flavour of the
    // container.
    int r = avformat_alloc_output_context2(&d->fmt, nullptr, "ipod", nullptr);
    if (r < 0 || !d->fmt) return kAvNoEncoder;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return kAvNoEncoder;
    d->enc = avcodec_alloc_context3(codec);
    if (!d->enc) return AVERROR(ENOMEM);
    d->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->enc->sample_rate = d->rate;
    av_channel_layout_default(&d->enc->ch_layout, d->channels);
    d->enc->time_base = AVRational{1, d->rate};
    // For containers that want them, the codec's headers go into the stream's extradata instead of
    // the packets.
    if (d->fmt->oformat->flags & AVFMT_GLOBALHEADER) d->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(d->enc, codec, nullptr);
    if (r < 0) return r;

    d->stream = avformat_new_stream(d->fmt, nullptr);
    if (!d->stream) return AVERROR(ENOMEM);
    d->stream->time_base = AVRational{1, d->rate};
    r = avcodec_parameters_from_context(d->stream->codecpar, d->enc);
    if (r < 0) return r;

    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return AVERROR(ENOMEM);
    // One empty stage array per channel.
    d->staged.assign(channels, {});

    // As for reading, the path is always a local file.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + path;
    // The file is opened last, so a failure in any step above creates no file.
    r = avio_open2(&d->fmt->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return r;
    out.reset(new AvAudioFileWriter(std::move(d)));
    return kAvNoErr;
}

AvStatus AvAudioFileWriter::setClientFormat(double sampleRate, uint32_t channels) {
    // The encoder's format is fixed at create; a client format is accepted only when it matches
    // after rounding, since nothing converts here.
    if (std::lround(sampleRate) != d->rate || static_cast<int>(channels) != d->channels) return kAvBadFormat;
    d->clientSet = true;
    return kAvNoErr;
}

AvStatus AvAudioFileWriter::initialiseWrites() {
    if (d->closed || !d->clientSet) return kAvWrongState;
    // Repeat calls return at once, so the header is written only once.
    if (d->headerWritten) return kAvNoErr;
    int r = avformat_write_header(d->fmt, nullptr);
    if (r < 0) return r;
    d->headerWritten = true;
    return kAvNoErr;
}

AvStatus AvAudioFileWriter::write(const float *frames, uint32_t count) {
    if (d->closed || !d->headerWritten) return kAvWrongState;
    const size_t c = static_cast<size_t>(d->channels);
    for (size_t ch = 0; ch < c; ++ch) {
        std::vector<float> &dst = d->staged[ch];
        size_t base = dst.size();
        dst.resize(base + count);
        for (size_t i = 0; i < count; ++i) dst[base + i] = frames[i * c + ch];
    }
    d->stagedFrames += count;
    // A frame_size of 0 means the encoder takes frames of any size, and then everything staged
    // goes into one frame. With 1024 and 3000 frames staged, two frames are encoded and 952 stay
    // staged.
    const size_t frameSize = d->enc->frame_size > 0 ? static_cast<size_t>(d->enc->frame_size) : d->stagedFrames;
    AvStatus status = kAvNoErr;
    // The second test stops an endless loop of empty frames when frame_size is 0 and nothing is
    // staged.
    while (d->stagedFrames >= frameSize && d->stagedFrames > 0) {
        if ((status = d->encodeStaged(frameSize)) != kAvNoErr) break;
    }
    // The stage is compacted even after a failed encode, dropping only the frames that were
    // encoded.
    d->compactStage();
    return status;
}

// closed is set first, so a second call, such as the destructor's, returns at once. The first
// error is kept and later steps still run, so the trailer and file close are attempted after a
// failed flush.
AvStatus AvAudioFileWriter::close() {
    if (d->closed) return kAvNoErr;
    d->closed = true;
    AvStatus status = kAvNoErr;
    if (d->headerWritten) {
        // The remainder, shorter than a full encoder frame, goes as the last frame before the null
        // frame starts the flush.
        if (d->stagedFrames > 0) status = d->encodeStaged(d->stagedFrames);
        int r = avcodec_send_frame(d->enc, nullptr);
        if (r < 0 && status == kAvNoErr) status = r;
        AvStatus s = d->drainPackets();
        if (status == kAvNoErr) status = s;
        r = av_write_trailer(d->fmt);
        if (r < 0 && status == kAvNoErr) status = r;
    }
    // The file is closed even when no header was written, so a writer that never started writing
    // still releases its file.
    if (d->fmt && d->fmt->pb) {
        int r = avio_closep(&d->fmt->pb);
        if (r < 0 && status == kAvNoErr) status = r;
    }
    return status;
}

}  // namespace kestrum::platform
