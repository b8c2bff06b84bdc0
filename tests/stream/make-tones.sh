#!/bin/sh
# make-tones.sh DIR: the test tones of the Windows decoders, encoded by ffmpeg.
# Seven seconds: a quiet tone, the same tone 22 dB louder from 1 s to 5 s
# (starting at a zero crossing), quiet again; the right channel is the left
# one inverted, so that a swap or a mix of the channels shows.
set -eu
dir=$1
mkdir -p "$dir"
tone() { # codec rate channels file
  if [ "$3" = 1 ]; then
    exprs="if(between(t\\,1\\,5)\\,0.25\\,0.02)*sin(2*PI*440*t)"
  else
    exprs="if(between(t\\,1\\,5)\\,0.25\\,0.02)*sin(2*PI*440*t)|-if(between(t\\,1\\,5)\\,0.25\\,0.02)*sin(2*PI*440*t)"
  fi
  case $1 in
    aac) enc="-c:a aac -b:a 128k -f adts" ;;
    mp3) enc="-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3" ;;
  esac
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "aevalsrc=exprs=$exprs:s=$2:d=7" $enc "$dir/$4.tmp"
  mv "$dir/$4.tmp" "$dir/$4"
}
# Side by side: twelve encodings one after another take most of a minute.
pids=
for codec in aac mp3; do
  for rate in 44100 48000 22050; do
    for channels in 1 2; do
      tone $codec $rate $channels "$codec-$rate-$channels" &
      pids="$pids $!"
    done
  done
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
exit $status
