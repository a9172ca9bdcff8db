#!/usr/bin/env bash
# Makes melody.mp3 from melody.abc: fifteen held notes from G4 to A5, one a
# second from 0 s, played by the General MIDI piano (program 0), 44.1 kHz,
# mixed to one channel, cut at 15.5 s, peak at -1 dB, 64 kbit/s MP3.
#
# Needs the Debian packages abcmidi, fluidsynth, fluid-soundfont-gm, sox and
# ffmpeg. With the same versions it gives the same file:
#   abcmidi 20230208 (abc2midi 4.84), fluidsynth 2.3.1, FluidR3_GM.sf2, sox 14.4.2, ffmpeg 5.1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
abc2midi "$here/melody.abc" -o "$work/melody.mid" >/dev/null
fluidsynth -ni -F "$work/melody.wav" -r 44100 /usr/share/sounds/sf2/FluidR3_GM.sf2 "$work/melody.mid" >/dev/null
sox -R "$work/melody.wav" -c 1 "$work/mono.wav" trim 0 15.5 fade t 0 15.5 0.2 norm -1
ffmpeg -hide_banner -loglevel error -y -i "$work/mono.wav" -c:a libmp3lame -b:a 64k "$here/melody.mp3"
