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
  bitrate=128k
  [ "$2" -le 32000 ] && bitrate=64k
  [ "$2" -le 16000 ] && bitrate=32k
  case $1 in
    aac) enc="-c:a aac -b:a $bitrate -f adts" ;;
    mp3) enc="-c:a libmp3lame -b:a $bitrate -write_xing 0 -id3v2_version 0 -f mp3" ;;
  esac
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "aevalsrc=exprs=$exprs:s=$2:d=7" $enc "$dir/$4.tmp"
  mv "$dir/$4.tmp" "$dir/$4"
}
# Side by side: the encodings one after another take most of a minute.
pids=
for name in aac-44100-1 aac-44100-2 aac-48000-1 aac-48000-2 aac-22050-1 aac-22050-2 \
  aac-32000-1 aac-11025-2 mp3-44100-1 mp3-44100-2 mp3-48000-1 mp3-48000-2 mp3-22050-1 \
  mp3-22050-2 mp3-32000-1 mp3-11025-2 mp3-8000-1; do
  IFS=- read -r codec rate channels <<EOT
$name
EOT
  tone "$codec" "$rate" "$channels" "$name" &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
exit $status
