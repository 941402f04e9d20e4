# shellcheck shell=bash
# The stories of the USB test bed, sourced by guest.sh inside the test machine. Every device is a
# configfs gadget on one of dummy_hcd's controllers (dummy_udc.N plugs into the host's bus N+1,
# port N+1-1); loaders are played by padwright-gadget.

gadget_root=/sys/kernel/config/usb_gadget
gadget_bin=${build}/tests/vm/padwright-gadget
cli=${build}/cli/padwright-cli

# A balanced report descriptor (hid-generic binds nothing else): vendor page 0xFF00, one
# application collection, 64 bytes in and 64 bytes out, no report IDs.
loader_descriptor='\x06\x00\xff\x09\x01\xa1\x01\x09\x02\x15\x00\x26\xff\x00\x75\x08\x95\x40\x81\x02\x09\x03\x15\x00\x26\xff\x00\x75\x08\x95\x40\x91\x02\xc0'
# A boot mouse: three buttons, x, y and wheel.
mouse_descriptor='\x05\x01\x09\x02\xa1\x01\x09\x01\xa1\x00\x05\x09\x19\x01\x29\x03\x15\x00\x25\x01\x95\x03\x75\x01\x81\x02\x95\x01\x75\x05\x81\x03\x05\x01\x09\x30\x09\x31\x09\x38\x15\x81\x25\x7f\x75\x08\x95\x03\x81\x06\xc0\xc0'

# make_gadget NAME VID PID loader|mouse: the gadget, unbound; prints its HID function's node.
make_gadget() {
  local g=${gadget_root}/$1
  mkdir -p "${g}/strings/0x409" "${g}/configs/c.1/strings/0x409" "${g}/functions/hid.usb0"
  echo "$2" >"${g}/idVendor"
  echo "$3" >"${g}/idProduct"
  echo 0x0100 >"${g}/bcdDevice"
  echo 0x0200 >"${g}/bcdUSB"
  echo "Padwright test bed" >"${g}/strings/0x409/manufacturer"
  echo "$1" >"${g}/strings/0x409/product"
  echo "$1" >"${g}/strings/0x409/serialnumber"
  echo 100 >"${g}/configs/c.1/MaxPower"
  echo "$4" >"${g}/configs/c.1/strings/0x409/configuration"
  local f=${g}/functions/hid.usb0
  if [ "$4" = mouse ]; then
    echo 1 >"${f}/subclass"
    echo 2 >"${f}/protocol"
    echo 4 >"${f}/report_length"
    printf '%b' "${mouse_descriptor}" >"${f}/report_desc"
  else
    echo 0 >"${f}/subclass"
    echo 0 >"${f}/protocol"
    echo 64 >"${f}/report_length"
    printf '%b' "${loader_descriptor}" >"${f}/report_desc"
  fi
  ln -s "${f}" "${g}/configs/c.1/"
  echo "/dev/hidg$(cut -d: -f2 "${f}/dev")"
}

remove_gadget() {
  local g=${gadget_root}/$1
  [ -d "${g}" ] || return 0
  echo "" >"${g}/UDC" 2>/dev/null
  rm -f "${g}/configs/c.1/hid.usb0"
  rmdir "${g}/configs/c.1/strings/0x409" "${g}/configs/c.1" "${g}/functions/hid.usb0" \
        "${g}/strings/0x409" "${g}" 2>/dev/null
}

# The hidraw node's sysfs path of the device VID:PID (lower-case hex), waiting for it at most
# $2 seconds.
sysfs_of() {
  local id=$1 until=$(($(date +%s) + $2)) node
  while [ "$(date +%s)" -le "${until}" ]; do
    for node in /sys/class/hidraw/hidraw*; do
      [ -e "${node}" ] || continue
      case "$(readlink -f "${node}/device")" in
        *":${id^^}."*) readlink -f "${node}"; return 0 ;;
      esac
    done
    udevadm settle --timeout=5
    sleep 0.2
  done
  return 1
}

# serve_loader NAME UDC [padwright-gadget serve options]: plays a loader on a new gadget, in the
# background (its pid in ${gadget_pid[NAME]}); flash and log go to the story's files.
declare -A gadget_pid gadget_start
serve_loader() {
  local name=$1 udc=$2
  shift 2
  local node
  node=$(make_gadget "${name}" 0x0416 0xa316 loader) || return 1
  "${gadget_bin}" serve --gadget "${gadget_root}/${name}" --udc "${udc}" --hidg "${node}" \
    --flash "${story_dir}/${name}.flash" --log "${story_dir}/${name}.requests" --limit 600 "$@" \
    >"${story_dir}/${name}.gadget" 2>&1 &
  gadget_pid[${name}]=$!
  gadget_start[${name}]=$(now_ms)
}

# loader_span NAME: what the loader saw of the update: its requests, and the time from the first
# to the last (the last being RunAprom on success).
loader_span() {
  awk -v name="$1" '$2 == "request" {n++; if (n == 1) first = $1; last = $1}
    END {printf "loader %s: %d requests, first to last %.3f s\n", name, n, (last - first) / 1e6}' \
    "${story_dir}/$1.requests"
}

# last_request_ms NAME: when (now_ms) the loader received its last request.
last_request_ms() {
  echo $((gadget_start[$1] + $(awk '$2 == "request" {last = $1} END {print int(last / 1000)}' \
    "${story_dir}/$1.requests")))
}

# Waits for the loader's program to end, at most $2 seconds; prints what it said.
gadget_result() {
  local name=$1 limit=$2 pid=${gadget_pid[$1]} i=0
  while kill -0 "${pid}" 2>/dev/null && [ "${i}" -lt $((limit * 10)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -0 "${pid}" 2>/dev/null && kill "${pid}"
  wait "${pid}"
  cat "${story_dir}/${name}.gadget"
}

# gadget_ended NAME ENDING: the loader's program ended so (pad-returned, unplugged, ...).
gadget_ended() {
  grep -q "^gadget: $2 " "${story_dir}/$1.gadget" ||
    { echo "FAILED: the gadget $1 did not end with $2"; story_ok=false; }
}

# check_flash NAME [EDITION]: the loader's flash holds the edition's image.
check_flash() {
  local verdict
  verdict=$("${gadget_bin}" check --edition "${2:-second}" "${story_dir}/$1.flash")
  local ok=$?
  echo "flash of $1: ${verdict}"
  [ "${ok}" -eq 0 ] || story_ok=false
}

expect() {
  if [ "$1" != "$2" ]; then
    echo "FAILED: $3 (got \"$1\", expected \"$2\")"
    story_ok=false
  fi
}

# ---- the stories --------------------------------------------------------------------------

# update_succeeds LOADER [padwright-cli update options]: the update ends with success, the loader
# was told to start the firmware and came back as the pad, and its flash holds the image.
update_succeeds() {
  local name=$1 t0
  shift
  t0=$(now_ms)
  "${cli}" update --wait=60 --settle 10 "$@"
  expect "$?" 0 "padwright-cli update's exit code"
  echo "padwright-cli update took $(($(now_ms) - t0)) ms"
  gadget_result "${name}" 30
  gadget_ended "${name}" pad-returned
  loader_span "${name}"
  check_flash "${name}"
}

story_cli_update() {
  serve_loader pad dummy_udc.0
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  update_succeeds pad
  echo "pad back: $(sysfs_of "$(gamepad_id)" 10)"
}

# plug_mouse NAME UDC: a mouse gadget, bound.
plug_mouse() {
  make_gadget "$1" 0x046d 0xc077 mouse >/dev/null
  echo "$2" >"${gadget_root}/$1/UDC"
}

# wait_for_devices VID:PID N SECONDS: N hidraw nodes of that identity are there.
wait_for_devices() {
  local until=$(($(date +%s) + $3)) count
  while [ "$(date +%s)" -le "${until}" ]; do
    count=0
    for node in /sys/class/hidraw/hidraw*; do
      case "$(readlink -f "${node}/device")" in *":${1^^}."*) count=$((count + 1)) ;; esac
    done
    [ "${count}" -ge "$2" ] && { udevadm settle --timeout=10; return 0; }
    sleep 0.2
  done
  echo "FAILED: ${count} of $2 devices $1 came"
  story_ok=false
  return 1
}

print_sysfs() {
  local node
  for node in /sys/class/hidraw/hidraw*; do
    [ -e "${node}" ] && echo "sysfs: $(readlink -f "${node}")"
  done
}

# expect_in TEXT WORD WHAT
expect_in() {
  grep -qF -- "$2" <<<"$1" || { echo "FAILED: $3 (no \"$2\")"; story_ok=false; }
}

story_cli_unplug() {
  serve_loader pad dummy_udc.0 --scenario unplug
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  "${cli}" update --wait=60 &
  local update=$!
  gadget_result pad 120
  local unplugged
  unplugged=$(now_ms)
  gadget_ended pad unplugged
  wait "${update}"
  local code=$? ended
  ended=$(now_ms)
  expect "${code}" 5 "padwright-cli update's exit code"
  echo "the update ended $((ended - unplugged)) ms after the loader was pulled"
  # At once: well before the reply's 5 s time-out, with room for a busy emulated machine.
  [ $((ended - unplugged)) -lt 3000 ] || { echo "FAILED: the update did not end at once"; story_ok=false; }
}

story_cli_mouse_removed() {
  plug_mouse mouse dummy_udc.1
  wait_for_devices 046d:c077 1 30
  echo "mouse sysfs: $(sysfs_of 046d:c077 5)"
  # The mouse is pulled halfway through the programming (request 600 of 1249).
  serve_loader pad dummy_udc.0 --unplug-other "600@${gadget_root}/mouse@dummy_udc.1"
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  update_succeeds pad
  [ -z "$(sysfs_of 046d:c077 0)" ] || { echo "FAILED: the mouse is still there"; story_ok=false; }
}

story_list_info() {
  serve_loader first dummy_udc.0
  serve_loader second dummy_udc.1
  plug_mouse mouse dummy_udc.2
  wait_for_devices 0416:a316 2 30
  wait_for_devices 046d:c077 1 30
  print_sysfs
  local t0 listed info
  t0=$(now_ms)
  listed=$("${cli}" list)
  echo "list took $(($(now_ms) - t0)) ms:"
  echo "${listed}"
  expect_in "${listed}" "1-1" "list shows port 1-1"
  expect_in "${listed}" "2-1" "list shows port 2-1"
  expect_in "${listed}" "3-1" "list shows the mouse on port 3-1"
  info=$("${cli}" info --device 2-1 --json)
  expect "$?" 0 "padwright-cli info's exit code"
  echo "${info}"
  expect_in "${info}" '"port": "2-1"' "info shows the port"
  info=$("${cli}" info 2>&1)
  expect "$?" 2 "padwright-cli info with two loaders and no --device"
  echo "${info}"
}

story_update_device() {
  serve_loader first dummy_udc.0
  serve_loader second dummy_udc.1
  wait_for_devices 0416:a316 2 30
  print_sysfs
  update_succeeds second --device 2-1
  kill "${gadget_pid[first]}"
  gadget_result first 10
  expect "$(wc -l <"${story_dir}/first.requests")" 0 "requests the other loader received"
}

story_station_three() {
  serve_loader first dummy_udc.0
  serve_loader second dummy_udc.1
  serve_loader third dummy_udc.2
  wait_for_devices 0416:a316 3 30
  print_sysfs
  timeout 240 "${cli}" station --count 3 --log "${story_dir}/station.jsonl"
  expect "$?" 0 "padwright-cli station's exit code"
  local name
  for name in first second third; do
    gadget_result "${name}" 30
    gadget_ended "${name}" pad-returned
    loader_span "${name}"
    check_flash "${name}"
  done
}

# ---- figures: the kernel's stack beside umockdev's, on the same machine ---------------------
story_figures() {
  # A report's round trip: hidraw to the gadget, which echoes it, and back.
  local node
  node=$(make_gadget echo 0x0416 0xa316 loader)
  "${gadget_bin}" echo --gadget "${gadget_root}/echo" --udc dummy_udc.0 --hidg "${node}" \
    --limit 120 >"${story_dir}/echo.gadget" 2>&1 &
  gadget_pid[echo]=$!
  local hidraw
  hidraw=$(sysfs_of 0416:a316 30)
  echo "sysfs: ${hidraw}"
  "${gadget_bin}" ping --node "/dev/$(basename "${hidraw}")" --count 1000 ||
    { echo "FAILED: no round trips"; story_ok=false; }
  kill "${gadget_pid[echo]}"
  wait "${gadget_pid[echo]}"
  remove_gadget echo

  # Discovery among 127 of umockdev's emulated nodes on this same emulated machine, before any
  # gadget is plugged in: what the emulated processor costs the same scan.
  local preload figures
  preload="$(pkg-config --variable=libdir umockdev-1.0)/libumockdev-preload.so.0"
  figures=$(LD_PRELOAD="${preload}" "${build}/bench/padwright_hidraw_bench" \
    --benchmark_filter='BM_HidrawDiscovery/sysfs:1' --benchmark_min_time=0.5 2>&1)
  grep "^BM_" <<<"${figures}"
  grep -q "^BM_HidrawDiscovery.*opens_per_scan=1" <<<"${figures}" ||
    { echo "${figures}"; echo "FAILED: the umockdev discovery benchmark failed"; story_ok=false; }

  # Discovery among the devices present: two loaders and a mouse, each on a port of its own.
  serve_loader first dummy_udc.0
  serve_loader second dummy_udc.1
  plug_mouse mouse dummy_udc.2
  wait_for_devices 0416:a316 2 30
  wait_for_devices 046d:c077 1 30
  # The process's start and end alone, against the list: the difference is the discovery.
  local i t0 starts=() lists=()
  for i in 1 2 3 4 5; do
    t0=$(date +%s%N)
    "${cli}" --version >/dev/null
    starts+=($((($(date +%s%N) - t0) / 1000)))
    t0=$(date +%s%N)
    "${cli}" list >/dev/null
    lists+=($((($(date +%s%N) - t0) / 1000)))
  done
  echo "padwright-cli --version, 5 runs, µs: ${starts[*]}"
  echo "padwright-cli list among 3 HID devices, 5 runs, µs: ${lists[*]}"
}

# ---- the Qt window under Xvfb --------------------------------------------------------------
story_qt_window() {
  serve_loader pad dummy_udc.0
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  PADWRIGHT_VM_STORY_DIR=${story_dir} timeout 300 "${build}/tests/vm/padwright_vm_qt_story"
  expect "$?" 0 "the window's story"
  gadget_result pad 30
  gadget_ended pad pad-returned
  loader_span pad
  check_flash pad
}

# ---- the page in Chromium over WebHID ------------------------------------------------------
story_web_update() {
  serve_loader pad dummy_udc.0
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  timeout 400 "${build}/tests/vm/padwright_vm_web_story"
  expect "$?" 0 "the page's story"
  gadget_result pad 30
  gadget_ended pad pad-returned
  loader_span pad
  check_flash pad
}

# ---- the 32-bit Windows program under wine ------------------------------------------------
# Wine sees the gadget through winebus on hidraw. The prefix was made on the host (run.sh); here
# its changes go to the overlay's upper layer.
pwdrive=${win_build}/tests/win32/pwdrive.exe
wine_exe=${win_build}/app/win32/second/Padwright.exe

wine_start() {
  export WINEPREFIX=${wine_prefix} WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export DISPLAY=:5
  Xvfb :5 -screen 0 1280x1024x24 -nolisten tcp >"${story_dir}/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local i
  for i in $(seq 100); do [ -e /tmp/.X11-unix/X5 ] && break; sleep 0.1; done
  # A server of its own that outlives every program, and one program that keeps wine's own
  # processes up, so the program and the helper do not bring them up together.
  wineserver -p
  for i in 1 2 3; do timeout 120 wine "${pwdrive}" state >/dev/null 2>&1 && break; done
  wine "${pwdrive}" sleep 3600 >/dev/null 2>&1 &
}

wine_stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  kill "${xvfb_pid}" 2>/dev/null
  wait "${xvfb_pid}" 2>/dev/null
}

drive() { timeout 60 wine "${pwdrive}" "$@" 2>/dev/null | tr -d '\r'; }

# shows STATE KEY=VALUE...: the window's state (pwdrive state) has every KEY at VALUE.
shows() {
  local state=$1 pair
  shift
  for pair in "$@"; do grep -qx "${pair%%=*} ${pair#*=}" <<<"${state}" || return 1; done
}

# wait_state SECONDS PAUSE ALTERNATIVE...: waits until the window's state shows one of the
# alternatives (each "KEY=VALUE,KEY=VALUE"), looking every PAUSE seconds; prints the state.
wait_state() {
  local until=$(($(date +%s) + $1)) pause=$2 state alternative
  shift 2
  while :; do
    state=$(drive state)
    for alternative in "$@"; do
      # shellcheck disable=SC2086
      if shows "${state}" ${alternative//,/ }; then
        echo "${state}"
        return 0
      fi
    done
    if [ "$(date +%s)" -ge "${until}" ]; then
      echo "FAILED: the window showed none of $* within the time; its state:" >&2
      echo "${state}" >&2
      story_ok=false
      return 1
    fi
    sleep "${pause}"
  done
}

# wine_update SCENARIO: the loader with SCENARIO, the program started, Update pressed; prints the
# result screen's state.
wine_update() {
  serve_loader pad dummy_udc.0 --scenario "$1"
  echo "sysfs: $(sysfs_of 0416:a316 30)"
  wine_start
  local t0
  t0=$(now_ms)
  wine "${wine_exe}" >"${story_dir}/program.log" 2>&1 &
  wine_program=$!
  wait_state 120 1 visible31=1 >/dev/null || return 1
  echo "the ready screen showed $(($(now_ms) - t0)) ms after the start"
  t0=$(now_ms)
  drive click 31 || { echo "FAILED: Update could not be pressed"; story_ok=false; return 1; }
  # The window is looked at only once the loader's side is over (started or pulled): each look
  # starts a wine program, which would take the processors from the update.
  gadget_result pad 600
  result_state=$(wait_state 120 1 visible30=0,visible32=1 visible30=0,visible33=1)
  result_ms=$(now_ms)
  [ -n "${result_state}" ] || { echo "FAILED: no result screen"; story_ok=false; }
  echo "result screen, visible:$(awk '$1 ~ /^visible/ && $2 == 1 {printf " %s", substr($1, 8)}' <<<"${result_state}")"
  echo "the result screen showed $(($(now_ms) - t0)) ms after Update was pressed"
}

wine_finish() {
  drive click "$1"
  local i
  for i in $(seq 60); do kill -0 "${wine_program}" 2>/dev/null || break; sleep 0.5; done
  kill -0 "${wine_program}" 2>/dev/null && { echo "FAILED: the program did not end"; story_ok=false; }
  wine_stop
}

story_wine_update() {
  wine_update success
  # The success screen is the one with "Finished"; the pictures are no controls of their own.
  shows "${result_state}" visible32=1 visible33=0 ||
    { echo "FAILED: not the success screen"; story_ok=false; }
  gadget_result pad 30
  gadget_ended pad pad-returned
  loader_span pad
  check_flash pad
  wine_finish 32
}

story_wine_unplug() {
  wine_update unplug
  shows "${result_state}" visible33=1 visible32=0 ||
    { echo "FAILED: not the failure screen"; story_ok=false; }
  gadget_result pad 30
  gadget_ended pad unplugged
  loader_span pad
  echo "the failure screen was seen $((result_ms - $(last_request_ms pad))) ms after the loader was pulled (looks 1 s apart)"
  wine_finish 33
}

run_stories() {
  local story start ms
  for story in "$@"; do
    story_dir=${out}/${story}
    mkdir -p "${story_dir}"
    story_ok=true
    start=$(now_ms)
    echo "== ${story}"
    "story_${story//-/_}" >"${story_dir}/output" 2>&1 || true
    ms=$(($(now_ms) - start))
    # What still runs once the story is over, busiest first: a story's leftover takes the
    # processors from the next one.
    ps -eo pid,pcpu,etime,args --sort=-pcpu | head -8 >"${story_dir}/processes"
    for name in "${!gadget_pid[@]}"; do kill "${gadget_pid[${name}]}" 2>/dev/null; done
    wait
    gadget_pid=()
    for g in "${gadget_root}"/*; do [ -d "${g}" ] && remove_gadget "$(basename "${g}")"; done
    udevadm settle --timeout=10
    cat "${story_dir}/output"
    echo "${story} $([ "${story_ok}" = true ] && echo passed || echo failed) ${ms}" >>"${out}/results"
    echo "== ${story}: $([ "${story_ok}" = true ] && echo passed || echo failed) in ${ms} ms"
  done
}

gamepad_id() {
  "${cli}" --version | sed -n 's/.*pad after the update: USB \([0-9a-f:]*\).*/\1/p'

}
