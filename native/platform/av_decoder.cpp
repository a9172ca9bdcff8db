/*
 * Decodes the best audio stream of a local file with libavformat and libavcodec, then converts it
 * through libswresample into interleaved floats at the client rate and channel count. open builds
 * the Impl (demuxer, decoder, packet and frame) and hands it to the reader. setClientFormat must
 * come before read, which otherwise returns kAvWrongState. read copies out of the pending buffer
 * and, once that is used up, calls decodeMore: it feeds packets of the chosen stream to the
 * decoder and passes each decoded frame to convert, which rebuilds the resampler whenever a
 * frame's format, rate or layout differs from the one it was built for. At end of input the
 * decoder and then the resampler are flushed, and finished stops further decoding.
 */
#include "native/platform/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kestrum::platform {

struct AvAudioFileReader::Impl {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    // Set by open to the index av_find_best_stream chose; decodeMore drops packets of any other
    // stream.
    int streamIndex = -1;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    // The converter to the client format, rebuilt whenever the decoded
    // frames change format, rate or channel layout.
    SwrContext *swr = nullptr;
    // The input side the current converter was built for; converterMatches compares each decoded
    // frame against these.
    int swrInFormat = -1;
    int swrInRate = 0;
    AVChannelLayout swrInLayout{};

    // read refuses to deliver anything until setClientFormat has set this.
    bool clientSet = false;
    int clientRate = 0;
    int clientChannels = 0;

    // Converted frames not yet delivered.
    std::vector<float> pending;
    // pending holds pendingFrames interleaved frames of clientChannels floats each; pendingPos
    // counts those already copied out by read.
    size_t pendingFrames = 0;
    size_t pendingPos = 0;

    bool inputDone = false;  // every packet has been sent to the decoder
    bool finished = false;   // the decoder and the converter are drained

    // Each release call takes the member's address and leaves it null, so an Impl left half built
    // by a failed open is released through the same path.
    ~Impl() {
        swr_free(&swr);
        av_channel_layout_uninit(&swrInLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // A frame whose layout is unspecified or fails the check gets the default layout for its
    // channel count. When the client has the same channel count, the output keeps that layout and
    // nothing is remixed; otherwise the output takes the default layout for clientChannels and
    // libswresample mixes. On failure swr is left null, so the next frame tries again.
    AvStatus configureConverter(const AVFrame *f) {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&f->ch_layout) == 0) {
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        } else if (int r = av_channel_layout_copy(&in, &f->ch_layout); r < 0) {
            return r;
        }
        AVChannelLayout out{};
        if (in.nb_channels == clientChannels) {
            av_channel_layout_copy(&out, &in);
        } else {
            av_channel_layout_default(&out, clientChannels);
        }
        swr_free(&swr);
        int r = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, clientRate, &in,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (r >= 0) r = swr_init(swr);
        if (r < 0) {
            av_channel_layout_uninit(&in);
            swr_free(&swr);
            return r;
        }
        swrInFormat = f->format;
        swrInRate = f->sample_rate;
        // swrInLayout takes over `in` by assignment, which is why `in` is released only on the
        // failure path.
        av_channel_layout_uninit(&swrInLayout);
        swrInLayout = in;
        return kAvNoErr;
    }

    // A frame with unspecified order matches on channel count alone, since configureConverter
    // replaced such a layout by the default for that count.
    bool converterMatches(const AVFrame *f) const {
        if (!swr || f->format != swrInFormat || f->sample_rate != swrInRate) return false;
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            return f->ch_layout.nb_channels == swrInLayout.nb_channels;
        }
        return av_channel_layout_compare(&f->ch_layout, &swrInLayout) == 0;
    }

    // Converts the decoded frame (or, with f null, what the converter still
    // holds) into the pending frames.
    AvStatus convert(const AVFrame *f) {
        // Discards what was pending; read calls decodeMore only once pendingPos has reached
        // pendingFrames, so nothing undelivered is lost.
        pendingFrames = 0;
        pendingPos = 0;
        if (f) {
            // A frame with no samples or no rate leaves nothing pending, so decodeMore just goes
            // on decoding.
            if (f->nb_samples <= 0 || f->sample_rate <= 0) return kAvNoErr;
            if (!converterMatches(f)) {
                if (AvStatus s = configureConverter(f); s != kAvNoErr) return s;
            }
        } else if (!swr) {
            return kAvNoErr;
        }
        // An upper bound on the output for this many input samples plus any the converter holds;
        // zero asks what a flush can give.
        int capacity = swr_get_out_samples(swr, f ? f->nb_samples : 0);
        if (capacity <= 0) return kAvNoErr;
        // For example a capacity of 1200 frames with 2 client channels gives 2400 floats.
        pending.resize(static_cast<size_t>(capacity) * static_cast<size_t>(clientChannels));
        uint8_t *outData = reinterpret_cast<uint8_t *>(pending.data());
        // The output is packed float, so one plane pointer suffices; extended_data supplies every
        // input plane.
        int n = f ? swr_convert(swr, &outData, capacity, const_cast<const uint8_t **>(f->extended_data), f->nb_samples)
                  : swr_convert(swr, &outData, capacity, nullptr, 0);
        // A negative count is an FFmpeg error code, returned as the status like the other FFmpeg
        // failures.
        if (n < 0) return n;
        pendingFrames = static_cast<size_t>(n);
        return kAvNoErr;
    }

    // Decodes until some frames are pending or the stream is finished.
    AvStatus decodeMore() {
        // Frames are received before the next packet is read because one packet can yield several
        // frames; only EAGAIN leads to reading more input.
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                AvStatus s = convert(frame);
                av_frame_unref(frame);
                if (s != kAvNoErr) return s;
                if (pendingFrames > 0) return kAvNoErr;
                continue;
            }
            // The decoder is drained, so the converter's delayed samples are flushed. finished is
            // set even if that flush fails.
            if (r == AVERROR_EOF) {
                AvStatus s = convert(nullptr);
                finished = true;
                return s;
            }
            if (r == AVERROR_INVALIDDATA) continue;  // a damaged frame is dropped
            if (r != AVERROR(EAGAIN)) return r;
            // Once every packet and the final null packet have been sent, EAGAIN leaves nothing
            // more to decode.
            if (inputDone) {
                finished = true;
                return kAvNoErr;
            }
            r = av_read_frame(fmt, packet);
            // End of file: the null packet puts the decoder into draining, after which receive
            // yields its held frames and then AVERROR_EOF.
            if (r == AVERROR_EOF) {
                inputDone = true;
                r = avcodec_send_packet(dec, nullptr);
                if (r < 0 && r != AVERROR_EOF) return r;
                continue;
            }
            if (r < 0) return r;
            // open marks the other streams as discarded, but their packets are still filtered out
            // here.
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR_INVALIDDATA) return r;  // a damaged packet is skipped
        }
    }
};

AvAudioFileReader::AvAudioFileReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

AvAudioFileReader::~AvAudioFileReader() = default;

// out is reset first and the Impl is destroyed on every early return, so a failure leaves out
// empty and releases whatever was built.
AvStatus AvAudioFileReader::open(const std::string &path, std::unique_ptr<AvAudioFileReader> &out) {
    out.reset();
    // An embedded NUL would silently cut the path short in c_str(), so such a path is refused.
    if (path.find('\0') != std::string::npos) return kAvBadPath;
    quietFFmpegLog();
    auto d = std::make_unique<Impl>();

    // The "file:" prefix and the protocol whitelist keep a path that looks
    // like a URL or a protocol name from being opened as one.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + path;
    int r = avformat_open_input(&d->fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        // Keeps the destructor from closing a context avformat_open_input has already released on
        // failure.
        d->fmt = nullptr;
        if (r == AVERROR(ENOENT) || r == AVERROR(ENOTDIR)) return kAvFileNotFound;
        return r;
    }
    r = avformat_find_stream_info(d->fmt, nullptr);
    if (r < 0) return r;

    const AVCodec *codec = nullptr;
    r = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r == AVERROR_STREAM_NOT_FOUND) return kAvNoAudioStream;
    if (r == AVERROR_DECODER_NOT_FOUND || (r >= 0 && !codec)) return kAvNoDecoder;
    if (r < 0) return r;
    d->streamIndex = r;
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != d->streamIndex) d->fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream *st = d->fmt->streams[d->streamIndex];
    // getLengthFrames divides by the rate, and getFileFormat reports both values, so a zero or
    // negative value is rejected here.
    if (st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0) return kAvBadFormat;

    d->dec = avcodec_alloc_context3(codec);
    if (!d->dec) return AVERROR(ENOMEM);
    r = avcodec_parameters_to_context(d->dec, st->codecpar);
    if (r < 0) return r;
    d->dec->pkt_timebase = st->time_base;
    r = avcodec_open2(d->dec, codec, nullptr);
    if (r < 0) return r;

    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return AVERROR(ENOMEM);
    out.reset(new AvAudioFileReader(std::move(d)));
    return kAvNoErr;
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so each loop walks the whole
// dictionary in order.
std::vector<std::pair<std::string, std::string>> AvAudioFileReader::info() const {
    std::vector<std::pair<std::string, std::string>> entries;
    auto add = [&entries](const AVDictionary *dict) {
        const AVDictionaryEntry *e = nullptr;
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            entries.emplace_back(e->key, e->value);
        }
    };
    add(d->fmt->streams[d->streamIndex]->metadata);
    add(d->fmt->metadata);
    return entries;
}

// Reports the stream's codec parameters, not the client format set for read.
AvStatus AvAudioFileReader::getFileFormat(AvFileFormat &format) const {
    const AVCodecParameters *par = d->fmt->streams[d->streamIndex]->codecpar;
    format.sampleRate = static_cast<double>(par->sample_rate);
    format.channelsPerFrame = static_cast<uint32_t>(par->ch_layout.nb_channels);
    return kAvNoErr;
}

AvStatus AvAudioFileReader::setClientFormat(double sampleRate, uint32_t channels) {
    // The negated range test also rejects NaN; the rate is then rounded, so 44100.4 becomes 44100.
    if (!(sampleRate >= 1.0 && sampleRate <= 2147483647.0) || channels < 1 || channels > 64) return kAvBadFormat;
    d->clientRate = static_cast<int>(std::lround(sampleRate));
    d->clientChannels = static_cast<int>(channels);
    d->clientSet = true;
    // With swr null, converterMatches fails for the next frame and the converter is rebuilt for
    // the new format.
    swr_free(&d->swr);  // rebuilt for the new client format at the next frame
    return kAvNoErr;
}

// The stream duration is in stream time-base units: a time base of 1/90000 with duration 900000 at
// 44100 Hz gives 441000 frames. The container duration is in AV_TIME_BASE units, so 10000000 gives
// the same 441000.
AvStatus AvAudioFileReader::getLengthFrames(int64_t &frames) const {
    const AVStream *st = d->fmt->streams[d->streamIndex];
    int rate = st->codecpar->sample_rate;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        frames = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
        return kAvNoErr;
    }
    if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0) {
        frames = av_rescale(d->fmt->duration, rate, AV_TIME_BASE);
        return kAvNoErr;
    }
    return kAvUnknownLength;
}

AvStatus AvAudioFileReader::read(uint32_t &frames, float *out) {
    if (!d->clientSet) {
        frames = 0;
        return kAvWrongState;
    }
    const uint32_t wanted = frames;
    const size_t c = static_cast<size_t>(d->clientChannels);
    uint32_t got = 0;
    while (got < wanted) {
        if (d->pendingPos < d->pendingFrames) {
            size_t n = std::min<size_t>(wanted - got, d->pendingFrames - d->pendingPos);
            // Offsets count floats, frames times channels: with 2 channels and got = 100 the copy
            // starts at out + 200.
            std::memcpy(out + static_cast<size_t>(got) * c, d->pending.data() + d->pendingPos * c, n * c * sizeof(float));
            d->pendingPos += n;
            got += static_cast<uint32_t>(n);
            continue;
        }
        // Once decoding is finished and the buffer is empty, the loop stops short; the next call
        // delivers 0 frames.
        if (d->finished) break;
        if (AvStatus s = d->decodeMore(); s != kAvNoErr) {
            // On an error the frames already copied are still reported.
            frames = got;
            return s;
        }
    }
    frames = got;
    return kAvNoErr;
}

}  // namespace kestrum::platform
