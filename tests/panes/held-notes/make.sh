#!/usr/bin/env bash
# Makes the held-note recordings from their .abc files, played through a
# General MIDI soundfont at 44.1 kHz and mixed to one channel; NAMEs given
# make only those (all three by default):
#   melody.mp3    fifteen held notes from G4 to A5, one a second from 0 s,
#                 piano (program 0), cut at 15.5 s;
#   organ.mp3     twenty held notes from G3 to C6, one a second, church organ
#                 (program 19), cut at 20.5 s;
#   clarinet.wav  from the clarinet's (program 71) thirteen held notes, the
#                 six seconds from 2 s: E4, G4, C5 for three seconds, E5;
#                 at the level played, 22.05 kHz, 16 bits, without dither.
# The MP3s are faded out over their last 0.2 s, peak at -1 dB, 64 kbit/s.
# The clarinet's C5 is loudest at its third harmonic; whether its cepstrum
# peaks at three times its period in a frame hangs on small things (the
# level, the coding), and this file is one where it does, as an MP3 of it
# at 64 kbit/s is not.
#
# Needs the Debian packages abcmidi, fluidsynth, fluid-soundfont-gm, sox and
# ffmpeg. With the same versions it gives the same file:
#   abcmidi 20230208 (abc2midi 4.84), fluidsynth 2.3.1, FluidR3_GM.sf2, sox 14.4.2, ffmpeg 5.1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A length=([melody]=15.5 [organ]=20.5)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(melody organ clarinet)
for n in "${names[@]}"; do
  abc2midi "$here/$n.abc" -o "$work/$n.mid" >/dev/null
  fluidsynth -ni -F "$work/$n.wav" -r 44100 /usr/share/sounds/sf2/FluidR3_GM.sf2 "$work/$n.mid" >/dev/null
  if [ "$n" = clarinet ]; then
    sox -R "$work/$n.wav" -c 1 -r 22050 -b 16 "$here/$n.wav" trim 2 6
    continue
  fi
  sox -R "$work/$n.wav" -c 1 "$work/mono.wav" trim 0 "${length[$n]}" fade t 0 "${length[$n]}" 0.2 norm -1
  ffmpeg -hide_banner -loglevel error -y -i "$work/mono.wav" -c:a libmp3lame -b:a 64k "$here/$n.mp3"
done
