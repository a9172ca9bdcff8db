#!/usr/bin/env bash
# Starts or stops the JACK dummy server of the device tests.
#   jack_dummy.sh start DIR NAME   starts "jackd -n NAME" (no real-time, dummy
#                                  driver at 48000 Hz) and writes DIR/status:
#                                  "ok" once it runs, otherwise why not (the
#                                  tests then skip with that reason).
#   jack_dummy.sh stop DIR         stops the server that start left running.
# Always exits 0: a missing server is a reason to skip, not a failure.
set -u
cmd=$1 dir=$2
mkdir -p "$dir"
case "$cmd" in
start)
  name=$3
  rm -f "$dir/status" "$dir/jackd.pid"
  if ! command -v jackd >/dev/null 2>&1; then
    echo "jackd is not installed" >"$dir/status"
    exit 0
  fi
  jackd -n "$name" --no-realtime -d dummy -r 48000 >"$dir/jackd.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/jackd.pid"
  # The server is up once its driver's client exists.
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "jackd exited at start: $(tail -n 1 "$dir/jackd.log")" >"$dir/status"
      rm -f "$dir/jackd.pid"
      exit 0
    fi
    if ls /dev/shm/jack_sem.*_"${name}"_system >/dev/null 2>&1; then
      echo ok >"$dir/status"
      exit 0
    fi
    sleep 0.1
  done
  echo ok >"$dir/status"
  ;;
stop)
  if [ -f "$dir/jackd.pid" ]; then
    pid=$(cat "$dir/jackd.pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    rm -f "$dir/jackd.pid"
  fi
  ;;
esac
exit 0
