// Values built once at start-up and shared by the whole process: the
// platform flags, the font family of rendered text, the note-name tables and
// the symbol texts. Header-only, so that any library can read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace foundation {

struct PlatformFlags {
    int32_t windowsIsh = 0;
    int32_t macIsh = 0;
    int32_t stdinFunctionsImplemented = 0;
};

// The platform this program is built for. The native C surface answers its
// platform questions (is_windows_ish, ...) from these.
constexpr PlatformFlags buildPlatformFlags() {
    PlatformFlags f;
#ifdef __APPLE__
    f.macIsh = 1;
#endif
    return f;
}

// The flags of this process, read at the first call (start-up makes it).
inline const PlatformFlags &platformFlags() {
    static const PlatformFlags flags = buildPlatformFlags();
    return flags;
}

// The platform's preparation before the request loop reads its first line:
// nothing on the platforms this program is built for (rrloop_system_init is
// its C surface).
inline void requestLoopSystemInit() {}

// "Windows", "Mac" or "Generic".
inline std::string platformName(const PlatformFlags &f) {
    if (f.windowsIsh) return "Windows";
    if (f.macIsh) return "Mac";
    return "Generic";
}

// The font family of all text in rendered panes, one name long.
inline std::vector<std::string> fontFamilyFor(const PlatformFlags &f) {
    if (f.windowsIsh) return {"Segoe UI"};
    if (f.macIsh) return {"SF Pro Text"};
    return {"sans-serif"};
}

inline const std::vector<std::string> &fontFamily() {
    static const std::vector<std::string> family = fontFamilyFor(platformFlags());
    return family;
}

// U+266F, U+266D and U+03B2 in UTF-8.
inline const std::string sharpSign = "\xE2\x99\xAF";
inline const std::string flatSign = "\xE2\x99\xAD";
inline const std::string greekSmallBeta = "\xCE\xB2";

// Note names by pitch class (0 is C, 11 is B).
using NoteNames = std::array<std::string, 12>;
inline const NoteNames noteNamesSharps{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
inline const NoteNames noteNamesFlats{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
inline const NoteNames noteNamesSharpSigns{
    "C", "C" + sharpSign, "D", "D" + sharpSign, "E", "F", "F" + sharpSign, "G", "G" + sharpSign, "A",
    "A" + sharpSign, "B"};
inline const NoteNames noteNamesFlatSigns{
    "C", "D" + flatSign, "D", "E" + flatSign, "E", "F", "G" + flatSign, "G", "A" + flatSign, "A",
    "B" + flatSign, "B"};

}  // namespace foundation
