#!/usr/bin/env bash
# Makes the clips the test camera plays in the end-to-end tests and the
# desktop benchmarks: real photos of people from Debian packages, turned into
# short looping sequences of 640x480 JPEG frames (15 fps) in which the person
# moves slowly up and down.
#
#   <out>/seated-upright/   astronaut.png (python3-imageio): head and shoulders,
#                           sitting up straight
#   <out>/seated-tilted/    the same person leaning 35 degrees to one side
#                           (shoulders and head tilted: a posture to nudge)
#   <out>/standing/         messi5.jpg (opencv-doc): a whole body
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

# clip NAME PHOTO PERSON-FILTER: the person (scaled and turned by the filter)
# over a plain background, 60 frames, one slow up-and-down movement of
# 16 px per 4 s, so the sequence loops without a jump.
clip() {
  local name=$1 photo=$2 person=$3
  # Made once; made again when the recipe changes.
  [ -s "$out/$name/frame-059.jpg" ] && [ "$(cat "$out/$name/recipe" 2>/dev/null)" = "$photo $person" ] && return 0
  rm -rf "$out/$name.partial"
  mkdir -p "$out/$name.partial"
  ffmpeg -v error -nostdin -y -loop 1 -i "$people/$photo" -f lavfi -i "color=c=0x8c8c84:s=640x480:r=15" \
    -filter_complex "[0]$person[p];[1][p]overlay=x=(W-w)/2:y=(H-h)/2+16*sin(2*PI*t/4):shortest=1,format=yuvj420p" \
    -frames:v 60 -q:v 3 -start_number 0 "$out/$name.partial/frame-%03d.jpg"
  echo "$photo $person" >"$out/$name.partial/recipe"
  rm -rf "${out:?}/$name"
  mv "$out/$name.partial" "$out/$name"
}

clip seated-upright astronaut.png "scale=-1:420"
clip seated-tilted astronaut.png "scale=-1:420,rotate=35*PI/180:c=0x8c8c84"
clip standing messi5.jpg "scale=600:-1"
