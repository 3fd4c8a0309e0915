#!/usr/bin/env bash
# Makes the clips the test camera plays in the end-to-end tests and the
# desktop benchmarks: real photos of people from Debian packages, turned into
# short looping sequences of 640x480 JPEG frames (15 fps) in which the person
# moves up and down.
#
#   <out>/seated-upright/   astronaut.png (python3-imageio): head and shoulders,
#                           sitting up straight
#   <out>/seated-tilted/    the same person leaning 35 degrees to one side
#                           (shoulders and head tilted: a posture to nudge)
#   <out>/standing/         messi5.jpg (opencv-doc): a whole body
#   <out>/pushups/          the same whole body going down and up like the
#                           shoulders in a push-up: held at the top for 0.8 s,
#                           then 96 px down and back up in 1.6 s, every 2.4 s
#                           (some 1.5 widths of the shoulders as the landmarker
#                           finds them on this turned body; a push-up is
#                           counted from 0.22)
#
# The photos are fetched once with `apt-get download` and kept in
# build/test-data/people; the frames are made once. Prints nothing.
#
# usage: tests/desktop/e2e/make-camera-clips.sh [out folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build/test-data/camera-clips}
people=$root/build/test-data/people

# fetch_photo PACKAGE PATH-INSIDE-THE-PACKAGE
fetch_photo() {
  local name
  name=$(basename "$2")
  [ -s "$people/$name" ] && return 0
  local scratch
  scratch=$(mktemp -d)
  (cd "$scratch" && apt-get download "$1" >/dev/null 2>&1) || {
    echo "make-camera-clips: apt-get download $1 failed" >&2
    rm -rf "$scratch"
    return 1
  }
  dpkg-deb --fsys-tarfile "$scratch"/*.deb | tar -x -C "$scratch" ".$2"
  mkdir -p "$people"
  cp "$scratch$2" "$people/$name.partial"
  mv "$people/$name.partial" "$people/$name"
  rm -rf "$scratch"
}

fetch_photo python3-imageio /usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png
fetch_photo opencv-doc /usr/share/doc/opencv-doc/examples/data/messi5.jpg

# A slow sway of 16 px per 4 s: the person sits or stands still.
sway="(H-h)/2+16*sin(2*PI*t/4)"
# One push-up every 2.4 s: 0.8 s still at the top, then 96 px down and back
# up along a cosine (gentle at both ends) in 1.6 s.
pushup="(H-h)/2-48+96*(1-cos(2*PI*clip((t-0.8)/1.6,0,1)))/2"

# clip NAME PHOTO PERSON-FILTER FRAMES HEIGHT: the person (scaled and turned by
# the filter) over a plain background, FRAMES frames with the top of the
# person at HEIGHT (an expression of the frame's time t in seconds), which
# comes back to where it started, so the sequence loops without a jump.
clip() {
  local name=$1 photo=$2 person=$3 frames=$4 height=$5
  local last recipe="$photo $person $frames $height"
  last=$(printf 'frame-%03d.jpg' $((frames - 1)))
  # Made once; made again when the recipe changes.
  [ -s "$out/$name/$last" ] && [ "$(cat "$out/$name/recipe" 2>/dev/null)" = "$recipe" ] && return 0
  rm -rf "$out/$name.partial"
  mkdir -p "$out/$name.partial"
  ffmpeg -v error -nostdin -y -loop 1 -i "$people/$photo" -f lavfi -i "color=c=0x8c8c84:s=640x480:r=15" \
    -filter_complex "[0]${person}[p];[1][p]overlay=x=(W-w)/2:y='$height':shortest=1,format=yuvj420p" \
    -frames:v "$frames" -q:v 3 -start_number 0 "$out/$name.partial/frame-%03d.jpg"
  echo "$recipe" >"$out/$name.partial/recipe"
  rm -rf "${out:?}/$name"
  mv "$out/$name.partial" "$out/$name"
}

clip seated-upright astronaut.png "scale=-1:420" 60 "$sway"
clip seated-tilted astronaut.png "scale=-1:420,rotate=35*PI/180:c=0x8c8c84" 60 "$sway"
clip standing messi5.jpg "scale=600:-1" 60 "$sway"
clip pushups messi5.jpg "scale=560:-1" 36 "$pushup"
