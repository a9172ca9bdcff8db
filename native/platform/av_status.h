// Status codes of the audio file layer over FFmpeg (av_decoder.h and
// av_encoder.h). 0 is success. Other values are either the layer's own codes
// below (four-character codes, so that their text says what went wrong) or
// FFmpeg's negative error codes passed through unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace kestrum::platform {

using AvStatus = int32_t;

constexpr AvStatus fourCharCode(const char (&c)[5]) {
    return static_cast<AvStatus>((static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(c[3])));
}

constexpr AvStatus kAvNoErr = 0;
// The file does not exist.
constexpr AvStatus kAvFileNotFound = -43;
// The path holds a NUL byte, so no file system name can stand for it.
constexpr AvStatus kAvBadPath = fourCharCode("pth?");
// The container holds no audio stream.
constexpr AvStatus kAvNoAudioStream = fourCharCode("aud?");
// No decoder for the audio stream's codec (unknown or encrypted data).
constexpr AvStatus kAvNoDecoder = fourCharCode("dec?");
// No AAC encoder or MPEG-4 muxer in the FFmpeg build.
constexpr AvStatus kAvNoEncoder = fourCharCode("enc?");
// The stream's sample rate or channel count is missing or unusable, or a
// client format was asked for that the layer cannot deliver.
constexpr AvStatus kAvBadFormat = fourCharCode("fmt?");
// The file's length is not known.
constexpr AvStatus kAvUnknownLength = fourCharCode("len?");
// An operation was asked for in the wrong order (before the client format
// was set, or after the file was closed).
constexpr AvStatus kAvWrongState = fourCharCode("stt?");

// The status as its signed decimal value followed by " (", the four bytes of
// the value from the most significant on when all four are printable ASCII,
// and ")". FFmpeg's codes are negative and their bytes are not printable, so
// no raw bytes ever reach a message or a log line.
std::string codestr(AvStatus status);

// Turns FFmpeg's own diagnostics down to fatal messages (once per process).
void quietFFmpegLog();

}  // namespace kestrum::platform
